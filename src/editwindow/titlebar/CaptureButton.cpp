#include "editwindow/titlebar/CaptureButton.h"

#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QWidgetAction>

#include "capture/CaptureTypes.h"
#include "editwindow/EditWindowController.h"
#include "editwindow/EditWindowEnds.h"
#include "editwindow/titlebar/TitlebarImages.h"
#include "editwindow/widgets/EditAnalytics.h"
#include "platform/foundation/Scheduler.h"
#include "settings/Setting.h"

namespace {

QColor hex(const char* rgb) { return QColor(QString::fromLatin1(rgb)); }

QFont systemFont12() {
  QFont font;
  font.setPixelSize(12);
  return font;
}

void popupEvent(const QString& label) {
  EditAnalytics::event(EditAnalytics::kTitlebarPrefix, QStringLiteral("popup"), label);
}

}  // namespace

// --- CaptureToolbarItem ----------------------------------------------------------------------------------

CaptureToolbarItem::CaptureToolbarItem(const QString& identifier, QWidget* control, const QString& toolTip)
    : identifier_(identifier), control_(control) {
  setToolTip(toolTip);
  if (control) {
    control->setParent(this);
    control->show();
  }
  setMinimumSize(minSize());
}

QSize CaptureToolbarItem::sizeHint() const {
  const QSize c = control_ ? control_->size() : QSize();
  return c.expandedTo(minSize());
}

void CaptureToolbarItem::resizeEvent(QResizeEvent*) {
  if (!control_) return;
  const QSize c = control_->size();
  control_->move((width() - c.width()) / 2, (height() - c.height()) / 2);
}

// --- AreaCaptureButton ---------------------------------------------------------------------------------------

AreaCaptureButton::AreaCaptureButton(QWidget* parent) : QWidget(parent) {}

void AreaCaptureButton::setEnable(bool enable) {
  enable_ = enable;
  update();
}

QString AreaCaptureButton::backgroundImageName() const {
  if (!enable_) return QStringLiteral("left_disable");
  return isPressed_ ? QStringLiteral("left_active") : QStringLiteral("left_normal");
}

QString AreaCaptureButton::iconImageName() const {
  if (!enable_) return QStringLiteral("popmenu_areaCapture_disable");
  return isPressed_ ? QStringLiteral("popmenu_areaCapture_active") : QStringLiteral("popmenu_areaCapture_normal");
}

QColor AreaCaptureButton::textColor() const {
  if (!enable_) return hex("#d2d2d2");
  return isPressed_ ? hex("#202020") : hex("#4e4e4e");
}

void AreaCaptureButton::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  const platform::Image background = TitlebarImages::named(backgroundImageName());
  if (!background.isNull()) painter.drawImage(QRectF(0, 0, width(), height()), background.qimage());
  const QString iconName = iconImageName();
  const QSizeF icon = TitlebarImages::named(iconName).size();
  const double iconTop = (height() - icon.height()) / 2;
  TitlebarImages::draw(painter, iconName, QPointF(8, iconTop));
  // The title's box starts one point below the icon's (y up), at the icon's height.
  painter.setFont(systemFont12());
  painter.setPen(textColor());
  painter.drawText(QRectF(8 + icon.width() + 8, iconTop + 1, width(), icon.height()),
                   Qt::AlignLeft | Qt::AlignVCenter, QStringLiteral("区域截图"));
}

void AreaCaptureButton::mousePressEvent(QMouseEvent* event) {
  if (!enable_ || event->button() != Qt::LeftButton) return;
  isPressed_ = true;
  update();
}

void AreaCaptureButton::mouseReleaseEvent(QMouseEvent* event) {
  if (!enable_ || event->button() != Qt::LeftButton || !isPressed_) return;
  isPressed_ = false;
  update();
  EditWindowController::hideWindowWithAnimate(false);
  QPointer<AreaCaptureButton> self(this);
  platform::Scheduler::current().schedule(0, [self] {
    if (self) self->capture();
  });
}

void AreaCaptureButton::capture() {
  EditAnalytics::event(EditAnalytics::kTitlebarPrefix, QStringLiteral("areacap"));
  EditWindowController::captureFromHiddenEditor(CaptureTypeArea);
}

// --- PopMenuButton -----------------------------------------------------------------------------------------------

PopMenuButton::PopMenuButton(const QString& iconName, const QString& title, std::function<void()> action,
                             QWidget* parent)
    : QPushButton(parent), iconName_(iconName), titleText_(title), action_(std::move(action)) {
  setFixedSize(149, 28);
  setFlat(true);
  setFocusPolicy(Qt::NoFocus);
}

void PopMenuButton::paintEvent(QPaintEvent*) {
  if (iconName_.isEmpty() || titleText_.isEmpty()) return;
  QPainter painter(this);
  if (isPressed_) painter.fillRect(rect(), QColor(0, 0, 0, 18));
  const QSizeF icon = TitlebarImages::named(iconName_).size();
  // (25, 6) and (49, 5) from the bottom left.
  TitlebarImages::draw(painter, iconName_, QPointF(25, height() - 6 - icon.height()));
  painter.setFont(systemFont12());
  painter.setPen(isPressed_ ? hex("#202020") : hex("#4e4e4e"));
  const double lineHeight = QFontMetricsF(painter.font()).height();
  painter.drawText(QRectF(49, height() - 5 - lineHeight, width() - 49, lineHeight), Qt::AlignLeft | Qt::AlignBottom,
                   titleText_);
}

void PopMenuButton::mousePressEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton) return;
  isPressed_ = true;
  update();
}

void PopMenuButton::mouseReleaseEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton || !isPressed_) return;
  isPressed_ = false;
  update();
  QPointer<QMenu> menu;
  for (QWidget* w = parentWidget(); w; w = w->parentWidget())
    if (auto* m = qobject_cast<QMenu*>(w)) {
      menu = m;
      break;
    }
  if (action_) action_();
  if (menu) menu->hide();
}

// --- PopDownButton ---------------------------------------------------------------------------------------------------

PopDownButton::PopDownButton(QWidget* parent) : QWidget(parent), popMenu_(new QMenu(this)) {
  popMenu_->setObjectName(QStringLiteral("kavroCaptureMenu"));
  addEntry(QStringLiteral("popmenu_open"), QStringLiteral("打开..."), &PopDownButton::openImageFileAction);
  addEntry(QStringLiteral("popmenu_new"), QStringLiteral("新建画板"), &PopDownButton::creatNewAction);
  popMenu_->addSeparator();
  addEntry(QStringLiteral("popmenu_windowCapture"), QStringLiteral("窗口截图..."), &PopDownButton::windowCaptureAction);
  addEntry(QStringLiteral("popmenu_desktopCapture"), QStringLiteral("全屏截图..."), &PopDownButton::desktopCaptureAction);
  addEntry(QStringLiteral("popmenu_TimingCapture"), QStringLiteral("定时截图..."), &PopDownButton::timeCaptureAction);
  addEntry(QStringLiteral("popmenu_Record"), QStringLiteral("录制屏幕..."), &PopDownButton::recordAction);
  if (Setting::sharedInstance()->isScrollCaptureEnabled())
    addEntry(QStringLiteral("popmenu_Scroll"), QStringLiteral("滚动截图..."), &PopDownButton::scrollAction);
  connect(popMenu_, &QMenu::aboutToShow, this, [this] { menuIsShow_ = true; });
  connect(popMenu_, &QMenu::aboutToHide, this, [this] {
    menuIsShow_ = false;
    isPressed_ = false;
    update();
  });
}

void PopDownButton::addEntry(const QString& icon, const QString& title, void (PopDownButton::*action)()) {
  auto* entry = new QWidgetAction(popMenu_);
  entry->setDefaultWidget(new PopMenuButton(icon, title, [this, action] { (this->*action)(); }));
  popMenu_->addAction(entry);
}

void PopDownButton::setEnable(bool enable) {
  enable_ = enable;
  update();
}

QString PopDownButton::backgroundImageName() const {
  if (!enable_) return QStringLiteral("right_disable");
  return isPressed_ ? QStringLiteral("right_active") : QStringLiteral("right_normal");
}

QString PopDownButton::arrowImageName() const {
  if (!enable_) return QStringLiteral("popmenu_poparrow_disable");
  return isPressed_ ? QStringLiteral("popmenu_poparrow_active") : QStringLiteral("popmenu_poparrow_normal");
}

void PopDownButton::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  const platform::Image background = TitlebarImages::named(backgroundImageName());
  if (!background.isNull()) painter.drawImage(QRectF(0, 0, width(), height()), background.qimage());
  const QString arrow = arrowImageName();
  const QSizeF a = TitlebarImages::named(arrow).size();
  TitlebarImages::draw(painter, arrow, QPointF((width() - a.width()) / 2, (height() - a.height()) / 2));
}

void PopDownButton::mousePressEvent(QMouseEvent* event) {
  if (!enable_ || event->button() != Qt::LeftButton) return;
  isPressed_ = true;
  update();
  QPointer<PopDownButton> self(this);
  platform::Scheduler::current().schedule(kPopupDelay, [self] {
    if (self) self->popupMenu();
  });
}

void PopDownButton::mouseReleaseEvent(QMouseEvent* event) {
  if (!enable_ || event->button() != Qt::LeftButton) return;
  isPressed_ = false;
  update();
}

void PopDownButton::popupMenu() {
  if (menuIsShow_) {
    popMenu_->hide();
    return;
  }
  // Hangs below the button from the drop-down half's lower-left corner.
  popMenu_->popup(mapToGlobal(QPoint(0, height())));
}

void PopDownButton::openImageFileAction() {
  popupEvent(QStringLiteral("open"));
  if (EditWindowEnds* ends = EditWindowEnds::current()) ends->openImageFile();
}

void PopDownButton::creatNewAction() {
  popupEvent(QStringLiteral("new"));
  EditWindowController::sharedInstance()->editImageWithSaveCheck(platform::Image(), QString());
}

void PopDownButton::captureLater(int index) {
  EditWindowController::hideWindowWithAnimate(false);
  QPointer<PopDownButton> self(this);
  platform::Scheduler::current().schedule(0, [self, index] {
    if (self) self->capture(index);
  });
}

void PopDownButton::capture(int index) {
  static const char* const labels[] = {"windowcap", "fullscreencap", "timercap", "record", "scrollcap"};
  if (index < 0 || index > ScrollIndex) return;
  popupEvent(QString::fromLatin1(labels[index]));
  switch (index) {
    case WindowIndex:
      EditWindowController::captureFromHiddenEditor(CaptureTypeWindow);
      break;
    case DesktopIndex:
      EditWindowController::captureFromHiddenEditor(CaptureTypeFullScreen);
      break;
    case TimingIndex:
      EditWindowController::captureFromHiddenEditor(CaptureTypeTimed);
      break;
    case RecordIndex:
      EditWindowController::recordFromHiddenEditor();
      break;
    case ScrollIndex:
      if (Setting::sharedInstance()->isScrollCaptureEnabled())
        EditWindowController::captureFromHiddenEditor(CaptureTypeScroll);
      else
        EditWindowController::showHiddenEditor();
      break;
  }
}

// --- CaptureButton ------------------------------------------------------------------------------------------------------

CaptureButton::CaptureButton(const QRect& frame, QWidget* parent) : QWidget(parent) {
  setGeometry(frame);
  areaCaptureButton_ = new AreaCaptureButton(this);
  areaCaptureButton_->setGeometry(0, height() - 24, 90, 24);
  popButton_ = new PopDownButton(this);
  popButton_->setGeometry(89, height() - 24, 24, 24);
  auto* seperator = new QLabel(this);
  const QString name = QStringLiteral("popmenu_seperator");
  const QSizeF s = TitlebarImages::named(name).size();
  seperator->setPixmap(TitlebarImages::icon(name).pixmap(s.toSize()));
  seperator->setGeometry(89, int((height() - s.height()) / 2), int(s.width()), int(s.height()));
  seperator->setAttribute(Qt::WA_TransparentForMouseEvents);
  seperatorImageView_ = seperator;
  seperatorImageView_->raise();
}

void CaptureButton::setEnabled(bool enabled) {
  areaCaptureButton_->setEnable(enabled);
  popButton_->setEnable(enabled);
}
