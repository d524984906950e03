#include "editwindow/EditWindowChrome.h"

#include <QFontMetricsF>
#include <QMenuBar>
#include <algorithm>

#include "platform/graphics/Drawing.h"

namespace editwindow_detail {

void TitlebarPlace::drawRect(QPainter& painter, const QRectF& dirty) {
  platform::fillRect(painter, dirty, QColor(240, 240, 240));
  platform::fillRect(painter, QRectF(0, 0, bounds().width(), 1), QColor(0, 0, 0, 40));
}

void TitlebarPlace::setItemsView(QWidget* items, double labelRowHeight) {
  items_ = items;
  labelRowHeight_ = labelRowHeight;
  if (items) {
    items->setParent(this);
    items->show();
  }
  layoutItems();
}

void TitlebarPlace::resizeSubviewsWithOldSize(const QSizeF& old) {
  View::resizeSubviewsWithOldSize(old);
  layoutItems();
}

void TitlebarPlace::layoutItems() {
  if (!items_) return;
  const QSizeF size = bounds().size();
  items_->setGeometry(0, qRound(labelRowHeight_), std::max(0, qRound(size.width())),
                      std::max(0, qRound(size.height() - labelRowHeight_)));
}

MenuBarHost::MenuBarHost(const QRectF& frame, QMenuBar* bar) : View(frame), bar_(bar) {
  bar_->setParent(this);
  layoutBar();
}

void MenuBarHost::resizeSubviewsWithOldSize(const QSizeF& old) {
  View::resizeSubviewsWithOldSize(old);
  layoutBar();
}

void MenuBarHost::layoutBar() {
  bar_->setGeometry(0, 0, std::max(0, qRound(bounds().width())), std::max(0, qRound(bounds().height())));
}

}  // namespace editwindow_detail

void EditWindowController::SizeLabel::setContent(const QString& title, const QString& size, bool active) {
  title_ = title;
  size_ = size;
  active_ = active;
  setNeedsDisplay();
}

QColor EditWindowController::SizeLabel::titleColor() const {
  return active_ ? QColor::fromRgbF(0.23046875f, 0.21875f, 0.23046875f) : grey(0.671875f);
}

QColor EditWindowController::SizeLabel::sizeColor() const { return active_ ? grey(0.453125f) : grey(0.671875f); }

void EditWindowController::SizeLabel::drawRect(QPainter& painter, const QRectF&) {
  QFont titleFont;
  titleFont.setPixelSize(12);
  QFont sizeFont;
  sizeFont.setPixelSize(9);
  const QFontMetricsF tm(titleFont), sm(sizeFont);
  const double lineSpacing = 3;
  const double total = tm.height() + lineSpacing + sm.height();
  const double top = (bounds().height() + total) / 2;  // y up: the first line's top
  const QString shown = tm.elidedText(title_, Qt::ElideMiddle, bounds().width());
  platform::drawText(painter, shown, QRectF(0, top - tm.height(), bounds().width(), tm.height()), titleFont,
                     titleColor(), Qt::AlignHCenter | Qt::AlignTop);
  platform::drawText(painter, size_, QRectF(0, top - total, bounds().width(), sm.height()), sizeFont, sizeColor(),
                     Qt::AlignHCenter | Qt::AlignTop);
}
