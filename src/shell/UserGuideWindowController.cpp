#include "shell/UserGuideWindowController.h"

#include <QPainter>
#include <QPainterPath>

#include "Base/Util/ColorHexColorAddition.h"
#include "platform/ui/KeyCodes.h"
#include "platform/ui/WindowShape.h"
#include "settings/Setting.h"
#include "shell/NamedImages.h"

UserGuideWindow::UserGuideWindow() : QWidget(nullptr, Qt::Tool | Qt::FramelessWindowHint) {
  resize(kWidth, kHeight);
}

QPainterPath UserGuideWindow::shape(const QSize& size) {
  // A bubble whose arrow points up at the status icon, above the window's middle.
  QPainterPath bubble;
  bubble.addRoundedRect(QRectF(1, 12, size.width() - 2, size.height() - 13), 8, 8);
  const double cx = size.width() / 2.0;
  QPainterPath arrow;
  arrow.moveTo(cx, 1);
  arrow.lineTo(cx + 11, 13);
  arrow.lineTo(cx - 11, 13);
  arrow.closeSubpath();
  return bubble.united(arrow);
}

void UserGuideWindow::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  p.setRenderHint(QPainter::TextAntialiasing);
  p.fillPath(shape(size()), ColorHexColorAddition::hx_colorWithHexString("1a7bef"));

  shell::drawNamedImage(p, "capture", QRectF(24, 44, 48, 48));
  QFont title = font();
  title.setPixelSize(17);
  title.setBold(true);
  p.setFont(title);
  p.setPen(Qt::white);
  p.drawText(QRectF(88, 40, width() - 104, 26), Qt::AlignLeft | Qt::AlignVCenter, QStringLiteral("卡沃在这里"));
  QFont body = font();
  body.setPixelSize(13);
  p.setFont(body);
  const QString hotkey = platform::shortcutText(Setting::sharedInstance()->areaHotKeyString());
  const QString text = hotkey.isEmpty()
                           ? QStringLiteral("点击托盘中的图标开始截图、录制屏幕或修改偏好设置。")
                           : QStringLiteral("按 %1 开始区域截图，或点击托盘中的图标使用更多功能。").arg(hotkey);
  p.drawText(QRectF(88, 70, width() - 104, height() - 86), Qt::AlignLeft | Qt::AlignTop | Qt::TextWordWrap, text);
}

UserGuideWindowController::UserGuideWindowController() : window_(new UserGuideWindow) { windowDidLoad(); }

UserGuideWindowController::~UserGuideWindowController() = default;

void UserGuideWindowController::windowDidLoad() {
  // Only the drawn bubble shows.
  window_->setAttribute(Qt::WA_TranslucentBackground);
  platform::keepShapeWithoutCompositor(window_.get(), &UserGuideWindow::shape);
}
