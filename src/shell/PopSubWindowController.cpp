#include "shell/PopSubWindowController.h"

#include <QPainter>
#include <QPainterPath>
#include <algorithm>

#include "settings/Setting.h"
#include "platform/ui/WindowShape.h"
#include "shell/MenuButton.h"

namespace {

constexpr int kWidth = 149, kRowHeight = 19;

QPainterPath roundedShape(const QSize& size) {
  QPainterPath path;
  path.addRoundedRect(QRectF(QPointF(0, 0), size), 6, 6);
  return path;
}

// The sub-menu's window: a light rounded panel.
class SubMenuWindow : public QWidget {
 public:
  SubMenuWindow() : QWidget(nullptr, Qt::ToolTip | Qt::FramelessWindowHint | Qt::WindowDoesNotAcceptFocus) {
    setAttribute(Qt::WA_TranslucentBackground);
    setAttribute(Qt::WA_ShowWithoutActivating);
    platform::keepShapeWithoutCompositor(this, roundedShape, platform::lightPanelEdge());
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.fillPath(roundedShape(size()), QColor(244, 244, 244, 245));
  }
};

}  // namespace

PopSubWindowController::PopSubWindowController(PopSubWindowControllerDelegate* delegate)
    : delegate_(delegate), window_(new SubMenuWindow) {
  const bool scroll = Setting::sharedInstance()->isScrollCaptureEnabled();
  const int height = scroll ? 86 : 67;
  window_->resize(kWidth, height);

  auto makeRow = [&](const QString& title, void (PopSubWindowController::*action)()) {
    auto* row = new MenuButton(QRect(0, 0, kWidth, kRowHeight), window_.get());
    row->setText(title);
    connect(row, &QAbstractButton::clicked, this, action);
    return row;
  };
  windowButton_ = makeRow(QStringLiteral("窗口截图"), &PopSubWindowController::windowButtonClick);
  desktopButton_ = makeRow(QStringLiteral("全屏截图"), &PopSubWindowController::desktopButtonClick);
  scrollButton_ = makeRow(QStringLiteral("滚动截图"), &PopSubWindowController::scrollButtonClick);
  timeButton_ = makeRow(QStringLiteral("定时截图"), &PopSubWindowController::timeButtonClick);

  // Rows stand 19 points apart above a bottom margin of 5 (origins measured from the bottom).
  auto place = [&](MenuButton* row, int originY) { row->move(0, height - originY - kRowHeight); };
  if (scroll) {
    place(windowButton_, 62);
    place(desktopButton_, 43);
    place(scrollButton_, 24);
  } else {
    place(windowButton_, 43);
    place(desktopButton_, 24);
    scrollButton_->hide();
  }
  place(timeButton_, 5);
  reloadHotkey();
}

void PopSubWindowController::fitToTexts() {
  // At least the usual width, wider when a title and its hot key need more with this font.
  int width = kWidth;
  for (MenuButton* row : {windowButton_, desktopButton_, scrollButton_, timeButton_})
    if (row && !row->isHidden()) width = std::max(width, row->widthToFit());
  window_->resize(width, window_->height());
  for (MenuButton* row : {windowButton_, desktopButton_, scrollButton_, timeButton_})
    if (row) row->resize(width, row->height());
}

PopSubWindowController::~PopSubWindowController() = default;

PopSubWindowControllerDelegate* PopSubWindowController::delegate() const { return delegate_.get(); }

void PopSubWindowController::popAtLocation(const QPoint& topLeft) {
  window_->move(topLeft);
  window_->show();
  window_->raise();
}

void PopSubWindowController::reloadHotkey() {
  Setting* s = Setting::sharedInstance();
  windowButton_->setHotkeyString(s->windowHotKeyString());
  desktopButton_->setHotkeyString(s->desktopHotKeyString());
  scrollButton_->setHotkeyString(s->scrollHotKeyString());
  timeButton_->setHotkeyString(s->timingHotKeyString());
  fitToTexts();
}

void PopSubWindowController::cancelTracking() {
  if (window_) window_->hide();
}

void PopSubWindowController::windowButtonClick() {
  if (auto* d = delegate()) d->windowCaptureButtonDidClick();
}
void PopSubWindowController::desktopButtonClick() {
  if (auto* d = delegate()) d->desktopCaptureButtonDidClick();
}
void PopSubWindowController::scrollButtonClick() {
  if (auto* d = delegate()) d->scrollCaptureButtonDidClick();
}
void PopSubWindowController::timeButtonClick() {
  if (auto* d = delegate()) d->timeCaptureButtonDidClick();
}
