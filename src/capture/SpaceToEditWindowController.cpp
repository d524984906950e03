#include "capture/SpaceToEditWindowController.h"

#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>

#include "platform/foundation/NotificationCenter.h"
#include "platform/ui/KeyCodes.h"
#include "platform/ui/WindowShape.h"
#include "platform/x11/GlobalKeyMonitor.h"
#include "platform/foundation/AppInfo.h"

namespace {

constexpr quint16 kSpaceKeyCode = platform::KeyCode::Space;

// The body's dark grey, opaque on every desktop: a translucent black would show as that grey
// only over a light window, and near black over a dark desktop where a compositing manager
// blends it. Only the rounded corners are soft (with a compositor) or cut (without).
constexpr QRgb kPromptFill = 0xff4d4d4d;

QPainterPath promptShape(QSize size) {
  QPainterPath path;
  path.addRoundedRect(QRectF(QPointF(0, 0), size).adjusted(0.5, 0.5, -0.5, -0.5), 8, 8);
  return path;
}

}  // namespace

SpaceToEditWindow::SpaceToEditWindow(SpaceToEditWindowController* controller)
    : QWidget(nullptr, Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint | Qt::NoDropShadowWindowHint |
                           Qt::WindowDoesNotAcceptFocus | Qt::X11BypassWindowManagerHint),
      controller_(controller) {
  setWindowTitle(platform::appinfo::localizedDisplayName());
  // Placed by the tray and never focused, the prompt needs no window manager. Managed, it would
  // be framed and unframed for a few seconds' life, and a compositing manager that draws
  // shadows may keep the shadow it drew for the frame after both have gone.
  setAttribute(Qt::WA_TranslucentBackground);
  // The prompt hears space through the global monitor; taking the focus would swallow what
  // the user types into the program they work in.
  setAttribute(Qt::WA_ShowWithoutActivating);
  setFocusPolicy(Qt::NoFocus);
  resize(kWidth, kHeight);
  platform::keepShapeWithoutCompositor(this, promptShape);
}

void SpaceToEditWindow::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.fillPath(promptShape(size()), QColor::fromRgba(kPromptFill));
  QFont font = painter.font();
  font.setPixelSize(14);
  // Light hinting runs FreeType's auto-hinter, whose first use on a CJK face loads a few
  // dozen reference glyphs from all over the font to measure it: 1.5 MiB of the font held
  // from the first shot on, for strokes that at this size look the same without it.
  font.setHintingPreference(QFont::PreferNoHinting);
  painter.setFont(font);
  painter.setPen(Qt::white);
  painter.drawText(rect(), Qt::AlignCenter, QStringLiteral("按空格键编辑截图"));
}

void SpaceToEditWindow::keyPressEvent(QKeyEvent* event) {
  if (controller_) controller_->keyDown(platform::keyCodeForQtKey(event->key()));
}

void SpaceToEditWindow::mousePressEvent(QMouseEvent*) {
  if (controller_) controller_->mouseDown();
}

SpaceToEditWindowController::SpaceToEditWindowController() {
  window_ = new SpaceToEditWindow(this);
  windowDidLoad();
}

SpaceToEditWindowController::~SpaceToEditWindowController() {
  removeMonitor();
  delete window_.data();
}

void SpaceToEditWindowController::windowDidLoad() {
  QPointer<SpaceToEditWindowController> self(this);
  globalSpaceEvent_ = platform::x11::GlobalKeyMonitor::create([self](const platform::x11::GlobalKeyEvent& e) {
    if (self) self->keyDown(platform::keyCodeForKeysym(e.keysym));
  });
}

void SpaceToEditWindowController::keyDown(quint16 keyCode) {
  if (keyCode == kSpaceKeyCode) handelSpaceKeyEvent();
}

void SpaceToEditWindowController::mouseDown() { handelSpaceKeyEvent(); }

void SpaceToEditWindowController::handelSpaceKeyEvent() {
  platform::NotificationCenter::defaultCenter()->post(QStringLiteral("enterintoeditnotification"));
}

void SpaceToEditWindowController::closeAndReleaseWindow() {
  if (window_) window_->close();
  removeMonitor();
}

void SpaceToEditWindowController::removeMonitor() { globalSpaceEvent_.reset(); }
