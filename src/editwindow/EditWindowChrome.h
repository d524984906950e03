#pragma once
// The edit window's own pieces of chrome, used only by
// EditWindowController.
#include <QPointer>

#include "editwindow/EditWindowController.h"
#include "platform/ui/View.h"

class QMenuBar;

namespace editwindow_detail {

// The title bar: a plain band with a hairline at its foot; the row of items (plain widgets)
// fills it under the size label's row.
class TitlebarPlace : public platform::View {
 public:
  using View::View;
  void setItemsView(QWidget* items, double labelRowHeight);
  void drawRect(QPainter& painter, const QRectF& dirty) override;
  void resizeSubviewsWithOldSize(const QSizeF& old) override;

 private:
  void layoutItems();
  QPointer<QWidget> items_;
  double labelRowHeight_ = 0;
};

// Holds the main menu bar, a plain widget, across its width.
class MenuBarHost : public platform::View {
 public:
  MenuBarHost(const QRectF& frame, QMenuBar* bar);
  QMenuBar* bar() const { return bar_; }
  void resizeSubviewsWithOldSize(const QSizeF& old) override;

 private:
  // From the bounds: the widget itself takes the new size only after its subviews are told.
  void layoutBar();
  QMenuBar* bar_;
};

}  // namespace editwindow_detail

// The window title over the picture's size, centred in the title bar.
class EditWindowController::SizeLabel : public platform::View {
 public:
  using View::View;

  void setContent(const QString& title, const QString& size, bool active);
  QString title() const { return title_; }
  QString sizeText() const { return size_; }
  QColor titleColor() const;
  QColor sizeColor() const;
  void drawRect(QPainter& painter, const QRectF&) override;

 private:
  static QColor grey(float white) { return QColor::fromRgbF(white, white, white); }
  QString title_, size_;
  bool active_ = false;
};
