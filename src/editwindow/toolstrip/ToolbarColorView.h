#pragma once
// The colour strip: swatches six to a row over a more-colours button. It slides out to the
// left of the tool strip (60 points wide at its superview's right edge) and back; a ring
// follows the pointer over the swatches, and a release on a swatch while the strip is out
// picks that colour. Main thread only.
#include <QColor>
#include <QList>

#include "editwindow/toolstrip/SlideOutView.h"
#include "editwindow/toolstrip/ToolbarButton.h"
#include "editwindow/toolstrip/WeakObject.h"
#include "platform/ui/View.h"

class ToolbarColorViewDelegate {
 public:
  virtual ~ToolbarColorViewDelegate() = default;
  virtual void switchStrokeColor() {}
};

// One swatch.
class ToolbarColorItem : public platform::View {
  Q_OBJECT
 public:
  explicit ToolbarColorItem(const QRectF& frame);
  QColor color() const { return color_; }
  void setColor(const QColor& color);
  void drawRect(QPainter& painter, const QRectF& dirtyRect) override;

 private:
  QColor color_ = Qt::white;
};

// The ring over the swatch under the pointer.
class ToolbarColorSelectItem : public platform::View {
  Q_OBJECT
 public:
  using View::View;
  void drawRect(QPainter& painter, const QRectF& dirtyRect) override;
};

// "更多颜色…": pressed look while the mouse is down; the release acts wherever it happens.
class MoreColorButton : public ToolbarButton {
  Q_OBJECT
 public:
  explicit MoreColorButton(const QRectF& frame);
  QString title() const { return QStringLiteral("更多颜色…"); }
  void drawRect(QPainter& painter, const QRectF& dirtyRect) override;
  void mouseDown(const platform::Event& event) override;
  void mouseUp(const platform::Event& event) override;
};

class ToolbarColorView : public SlideOutView {
  Q_OBJECT
 public:
  // Null for an empty palette.
  static ToolbarColorView* createWithColorArray(const QList<QColor>& colors);

  bool isShown() const { return isOut(); }
  MoreColorButton* showPanelButton() const { return showPanelButton_; }
  QColor selectedColor() const { return selectedColor_; }
  void setSelectedColor(const QColor& color) { selectedColor_ = color; }
  void setDelegate(ToolbarColorViewDelegate* delegate) { delegate_.set(delegate); }
  const QList<ToolbarColorItem*>& itemArray() const { return itemArray_; }
  ToolbarColorSelectItem* selectView() const { return selectView_; }

  void updateColorViewState();
  void hideColorView();
  // The first swatch whose frame holds the event's location, or null.
  ToolbarColorItem* selectItem(const platform::Event& event) const;
  void hideSelectView();

  void drawRect(QPainter& painter, const QRectF& dirtyRect) override;
  void viewDidMoveToWindow() override;
  void mouseMoved(const platform::Event& event) override;
  void mouseDown(const platform::Event& event) override;
  void mouseUp(const platform::Event& event) override;

 private:
  explicit ToolbarColorView(const QList<QColor>& colors);

  MoreColorButton* showPanelButton_ = nullptr;
  QColor selectedColor_;
  WeakObject<ToolbarColorViewDelegate> delegate_;
  QList<ToolbarColorItem*> itemArray_;
  ToolbarColorSelectItem* selectView_ = nullptr;
};
