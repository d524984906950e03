#include "settings/PreferencesWindowController.h"

#include <QApplication>
#include <QEvent>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QMessageBox>
#include <QRadioButton>
#include <QScreen>
#include <QShortcut>
#include <QVBoxLayout>
#include <algorithm>
#include <mutex>

#include "platform/ui/Screen.h"
#include "platform/foundation/Analytics.h"
#include "platform/foundation/Dispatch.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/ui/KeyCodes.h"
#include "settings/PreferencesHost.h"
#include "settings/Setting.h"

namespace {

std::mutex g_mutex;
PreferencesWindowController* g_instance = nullptr;

constexpr int kWidth = 420;
constexpr int kRowHeight = 30;
constexpr int kMargin = 16;

// HotkeyMenuType numbers of the six controls.
enum : int { kArea = 0, kWindow = 1, kDesktop = 2, kTiming = 3, kScroll = 4, kRecord = 5 };

QVariantMap keyCombo(qint64 keyCode, qint64 flags) {
  return {{QStringLiteral("keyCode"), keyCode}, {QStringLiteral("modifierFlags"), flags}};
}

// A row of fixed height: a label of fixed width on the left, then the given widgets.
QWidget* row(QWidget* parent, const QString& title, std::initializer_list<QWidget*> widgets, int height = kRowHeight) {
  auto* w = new QWidget(parent);
  w->setFixedHeight(height);
  auto* h = new QHBoxLayout(w);
  h->setContentsMargins(0, 0, 0, 0);
  auto* label = new QLabel(title, w);
  label->setFixedWidth(110);
  label->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
  h->addWidget(label);
  h->addSpacing(8);
  for (QWidget* x : widgets) {
    x->setParent(w);
    h->addWidget(x);
  }
  h->addStretch(1);
  return w;
}

}  // namespace

// --- the window singleton -----------------------------------------------------------------

PreferencesWindowController* PreferencesWindowController::sharedInstance() {
  std::lock_guard l(g_mutex);
  if (!g_instance) {
    g_instance = new PreferencesWindowController;
    g_instance->awakeFromNib();
  }
  return g_instance;
}

bool PreferencesWindowController::exist() {
  std::lock_guard l(g_mutex);
  return g_instance != nullptr;
}

void PreferencesWindowController::releaseSharedInstance() {
  PreferencesWindowController* old = nullptr;
  {
    std::lock_guard l(g_mutex);
    old = g_instance;
    g_instance = nullptr;
  }
  if (old) old->deleteLater();
}

void PreferencesWindowController::show() {
  PreferencesWindowController* c = sharedInstance();
  c->resetData();
  QWidget* w = c->window();
  platform::showCentredInFront(w);
}

PreferencesWindowController::PreferencesWindowController() : window_(new QWidget) {}

PreferencesWindowController::~PreferencesWindowController() {
  platform::NotificationCenter::defaultCenter()->removeObservers(this);
  if (hotKeysSuspended_)
    if (PreferencesHost* host = PreferencesHost::current()) host->setHotKeysSuspended(false);
  if (window_) window_->removeEventFilter(this);
  delete conflictAlert_.data();
}

// --- set-up ---------------------------------------------------------------------------------

void PreferencesWindowController::buildWindow() {
  QWidget* w = window_.get();
  w->setWindowTitle(QStringLiteral("偏好设置"));
  w->setObjectName(QStringLiteral("kavroPreferences"));
  auto* v = new QVBoxLayout(w);
  v->setContentsMargins(kMargin, kMargin, kMargin, kMargin);
  v->setSpacing(0);

  auto recorder = [&](QPointer<ShortcutRecorderControl>& slot, const QString& title) {
    slot = new ShortcutRecorderControl;
    slot->setFixedSize(180, 24);
    slot->setDelegate(this);
    v->addWidget(row(w, title, {slot.data()}));
  };
  recorder(areaShortcutControl_, QStringLiteral("区域截图"));
  recorder(windowShortcutControl_, QStringLiteral("窗口截图"));
  recorder(desktopShortcutControl_, QStringLiteral("全屏截图"));
  recorder(timingShortcutControl_, QStringLiteral("定时截图"));
  recorder(scrollShortcutControl_, QStringLiteral("滚动截图"));
  recorder(recordShortcutControl_, QStringLiteral("录制屏幕"));

  scrollCaptureEnabledButton_ = new QCheckBox(QStringLiteral("启用滚动截图"));
  scrollCapureView_ = row(w, QString(), {scrollCaptureEnabledButton_.data()}, kScrollSectionHeight);
  v->addWidget(scrollCapureView_);

  alertToneCheckbox_ = new QCheckBox(QStringLiteral("截图时播放提示音"));
  v->addWidget(row(w, QStringLiteral("声音"), {alertToneCheckbox_.data()}));

  imageResolutionView_ = new QWidget(w);
  imageResolutionView_->setFixedHeight(kResolutionSectionHeight);
  {
    auto* g = new QVBoxLayout(imageResolutionView_);
    g->setContentsMargins(0, 0, 0, 0);
    g->setSpacing(0);
    auto* asDisplay = new QRadioButton(QStringLiteral("与屏幕一致"));
    auto* oneX = new QRadioButton(QStringLiteral("普通分辨率（1倍）"));
    imageResolutionsRadioButton_ = new QButtonGroup(imageResolutionView_);
    imageResolutionsRadioButton_->addButton(asDisplay, 0);
    imageResolutionsRadioButton_->addButton(oneX, 1);
    g->addWidget(row(imageResolutionView_, QStringLiteral("截图分辨率"), {asDisplay}, 36));
    g->addWidget(row(imageResolutionView_, QString(), {oneX}, kResolutionSectionHeight - 36));
  }
  v->addWidget(imageResolutionView_);

  {
    auto* jpeg = new QRadioButton(QStringLiteral("JPG"));
    auto* png = new QRadioButton(QStringLiteral("PNG"));
    imageTypeRadioButton_ = new QButtonGroup(w);
    imageTypeRadioButton_->addButton(jpeg, 0);
    imageTypeRadioButton_->addButton(png, 1);
    v->addWidget(row(w, QStringLiteral("图片格式"), {jpeg, png}));
  }

  auto* clipboard = new QCheckBox(QStringLiteral("复制到剪贴板"));
  clipboard->setChecked(true);
  clipboard->setEnabled(false);  // every capture goes to the clipboard
  saveToFileCheckbox_ = new QCheckBox(QStringLiteral("保存到文件"));
  editCheckbox_ = new QCheckBox(QStringLiteral("打开编辑窗口"));
  v->addWidget(row(w, QStringLiteral("截图后"), {clipboard, saveToFileCheckbox_.data(), editCheckbox_.data()}));

  savePathPopupBtn_ = new SavePathPopupButton;
  savePathPopupBtn_->setMinimumWidth(140);
  v->addWidget(row(w, QStringLiteral("保存位置"), {savePathPopupBtn_.data()}));

  timeTextField_ = new QLineEdit;
  timeTextField_->setFixedWidth(40);
  timeTextField_->setAlignment(Qt::AlignCenter);
  timeTextField_->setFocusPolicy(Qt::ClickFocus);  // never focused by opening the window
  auto* seconds = new QLabel(QStringLiteral("秒后截图"));
  v->addWidget(row(w, QStringLiteral("定时截图"), {timeTextField_.data(), seconds}));

  launchOnStartupCheckbox_ = new QCheckBox(QStringLiteral("登录时自动启动"));
  v->addWidget(row(w, QStringLiteral("启动"), {launchOnStartupCheckbox_.data()}));
  retainStatusIconCheckbox_ = new QCheckBox(QStringLiteral("退出后保留状态栏图标"));
  v->addWidget(row(w, QString(), {retainStatusIconCheckbox_.data()}));

  restoreDefaultButton_ = new QPushButton(QStringLiteral("恢复默认设置"));
  restoreDefaultButton_->setAutoDefault(false);
  v->addWidget(row(w, QString(), {restoreDefaultButton_.data()}, 40));

  int height = 2 * kMargin;
  for (int i = 0; i < v->count(); ++i)
    if (QWidget* x = v->itemAt(i)->widget()) height += x->maximumHeight();
  // As wide as the widest row needs with the fonts at hand: a squeezed row draws its check
  // boxes over its label.
  w->setFixedSize(std::max(kWidth, v->totalMinimumSize().width()), height);

  // Esc and Ctrl+W close the window, as any dialog of the desktop; a shortcut control that is
  // recording takes them for itself.
  for (const QKeySequence& keys : {QKeySequence(Qt::Key_Escape), QKeySequence(Qt::CTRL | Qt::Key_W)}) {
    auto* shortcut = new QShortcut(keys, w);
    shortcut->setContext(Qt::WindowShortcut);
    connect(shortcut, &QShortcut::activated, w, &QWidget::close);
  }

  connect(alertToneCheckbox_, &QCheckBox::clicked, this, &PreferencesWindowController::alertToneAction);
  connect(imageResolutionsRadioButton_, &QButtonGroup::idClicked, this,
          &PreferencesWindowController::imageResolutionAction);
  connect(imageTypeRadioButton_, &QButtonGroup::idClicked, this, &PreferencesWindowController::imageTypeAction);
  connect(saveToFileCheckbox_, &QCheckBox::clicked, this, &PreferencesWindowController::saveTypeAction);
  connect(editCheckbox_, &QCheckBox::clicked, this, &PreferencesWindowController::saveTypeAction);
  connect(launchOnStartupCheckbox_, &QCheckBox::clicked, this, &PreferencesWindowController::launchOnStartupAction);
  connect(retainStatusIconCheckbox_, &QCheckBox::clicked, this, &PreferencesWindowController::retainStatusIconAction);
  connect(scrollCaptureEnabledButton_, &QCheckBox::clicked, this, &PreferencesWindowController::enableScrollCapture);
  connect(restoreDefaultButton_, &QPushButton::clicked, this, &PreferencesWindowController::restoreDefaultSetting);
  connect(timeTextField_, &QLineEdit::textEdited, this, &PreferencesWindowController::controlTextDidChange);
  connect(timeTextField_, &QLineEdit::editingFinished, this, &PreferencesWindowController::controlTextDidEndEditing);
}

void PreferencesWindowController::hideSection(QWidget* section, int height) {
  section->hide();
  window_->setFixedHeight(window_->height() - height);
}

void PreferencesWindowController::awakeFromNib() {
  buildWindow();
  window_->installEventFilter(this);
  if (Setting::sharedInstance()->storeEdition()) hideSection(scrollCapureView_, kScrollSectionHeight);
  PreferencesHost* host = PreferencesHost::current();
  if (!host || !host->hasRetinaScreen()) hideSection(imageResolutionView_, kResolutionSectionHeight);
  areaShortcutControl_->setFocus();
  resetData();
  // Other windows change settings too (a save in the editor stores its format): the open
  // window shows them as they are. Hot keys and the timer field being edited are left alone.
  platform::NotificationCenter::defaultCenter()->addObserver(
      this, QString::fromLatin1(Setting::kDidChangeNotification), [this](const platform::Notification&) {
        QPointer<PreferencesWindowController> self(this);
        platform::dispatch::async([self] {
          if (self && self->window_) self->showStoredChoices();
        });
      });
}

void PreferencesWindowController::resetData() {
  Setting* s = Setting::sharedInstance();
  const std::pair<ShortcutRecorderControl*, QVariantMap> stored[] = {
      {areaShortcutControl_, s->areaCaptureHotKey()},     {desktopShortcutControl_, s->desktopCaptureHotKey()},
      {windowShortcutControl_, s->windowCaptureHotKey()}, {timingShortcutControl_, s->timingCaptureHotKey()},
      {scrollShortcutControl_, s->scrollCaptureHotKey()}, {recordShortcutControl_, s->recordCaptureHotKey()}};
  for (const auto& [control, combo] : stored)
    if (!combo.isEmpty()) control->setObjectValue(combo);

  timeTextField_->setText(QString::number(s->timeToCapture()));
  savePathPopupBtn_->showMenu();
  if (PreferencesHost* host = PreferencesHost::current()) host->updateCaptureHotkeyEquivalent();
  showStoredChoices();
}

void PreferencesWindowController::showStoredChoices() {
  Setting* s = Setting::sharedInstance();
  alertToneCheckbox_->setChecked(s->isPlaySound());
  imageResolutionsRadioButton_->button(s->isInterceptTo1X() ? 1 : 0)->setChecked(true);
  imageTypeRadioButton_->button(s->saveImageType() == 4 ? 1 : 0)->setChecked(true);
  editCheckbox_->setChecked(s->saveType() & SaveTypeOpenEditor);
  saveToFileCheckbox_->setChecked(s->saveType() & SaveTypeSaveToFile);
  launchOnStartupCheckbox_->setChecked(s->isAutoStart());
  retainStatusIconCheckbox_->setChecked(s->retainStatusIcon());
  scrollCaptureEnabledButton_->setChecked(s->isScrollCaptureEnabled());
  updateScrollShortcutControlStatus();
}

void PreferencesWindowController::updateScrollShortcutControlStatus() {
  scrollShortcutControl_->setEnabled(Setting::sharedInstance()->isScrollCaptureEnabled());
}

// --- actions ----------------------------------------------------------------------------------

void PreferencesWindowController::alertToneAction() {
  Setting::sharedInstance()->setPlaySound(alertToneCheckbox_->isChecked());
  resignTextFieldFirstResponder();
}

void PreferencesWindowController::imageResolutionAction() {
  Setting::sharedInstance()->setInterceptTo1X(imageResolutionsRadioButton_->checkedId() == 1);
  resignTextFieldFirstResponder();
}

void PreferencesWindowController::imageTypeAction() {
  Setting::sharedInstance()->setSaveImageType(imageTypeRadioButton_->checkedId() == 1 ? 4 : 3);
  resignTextFieldFirstResponder();
}

void PreferencesWindowController::saveTypeAction() {
  unsigned type = SaveTypeCopyToClipboard;
  if (saveToFileCheckbox_->isChecked()) type |= SaveTypeSaveToFile;
  if (editCheckbox_->isChecked()) type |= SaveTypeOpenEditor;
  Setting::sharedInstance()->setSaveType(type);
  resignTextFieldFirstResponder();
}

void PreferencesWindowController::launchOnStartupAction() {
  const bool on = launchOnStartupCheckbox_->isChecked();
  Setting::sharedInstance()->setAutoStart(on);
  if (PreferencesHost* host = PreferencesHost::current()) {
    if (on)
      host->addLoginItem();
    else
      host->removeLoginItem();
    host->appIsPresentInLoginItems();
  }
  resignTextFieldFirstResponder();
}

void PreferencesWindowController::retainStatusIconAction() {
  Setting::sharedInstance()->setRetainStatusIcon(retainStatusIconCheckbox_->isChecked());
}

void PreferencesWindowController::restoreDefaultSetting() {
  platform::analytics::event(QStringLiteral("click_restoredefaultsetting"));
  Setting* s = Setting::sharedInstance();
  // The login item stays as it is: the next start brings it in line with the setting.
  s->restoreDefaultSetting();
  resetData();
  resignTextFieldFirstResponder();
}

void PreferencesWindowController::enableScrollCapture() {
  Setting* s = Setting::sharedInstance();
  if (!scrollCaptureEnabledButton_->isChecked()) {
    s->setScrollCaptureEnabled(false);
  } else if (Setting::isAppAXSupported()) {
    s->setScrollCaptureEnabled(true);
  } else {
    scrollCaptureEnabledButton_->setChecked(false);
    if (!Setting::isAppAXSupported())
      if (PreferencesHost* host = PreferencesHost::current()) host->showScrollCaptureIntro();
  }
  updateScrollShortcutControlStatus();
}

// --- shortcuts --------------------------------------------------------------------------------

QString PreferencesWindowController::conflictReason() { return QStringLiteral("快捷键冲突，请更换其它快捷键组合"); }

QList<QVariantMap> PreferencesWindowController::reservedShortcuts() {
  using platform::KeyCode::C, platform::KeyCode::V, platform::KeyCode::Z;
  const qint64 ctrl = qint64(platform::Modifier::Control), shift = qint64(platform::Modifier::Shift);
  return {keyCombo(C, ctrl), keyCombo(V, ctrl), keyCombo(Z, ctrl), keyCombo(Z, ctrl | shift)};
}

bool PreferencesWindowController::combosEqual(const QVariantMap& a, const QVariantMap& b) {
  if (a.isEmpty() || b.isEmpty()) return a.isEmpty() && b.isEmpty();
  return a.value(QStringLiteral("keyCode")).toLongLong() == b.value(QStringLiteral("keyCode")).toLongLong() &&
         a.value(QStringLiteral("modifierFlags")).toLongLong() == b.value(QStringLiteral("modifierFlags")).toLongLong();
}

QList<ShortcutRecorderControl*> PreferencesWindowController::controlsInConflictOrder() const {
  return {areaShortcutControl_,   windowShortcutControl_, desktopShortcutControl_,
          scrollShortcutControl_, recordShortcutControl_, timingShortcutControl_};
}

int PreferencesWindowController::hotkeyMenuTypeOf(const ShortcutRecorderControl* control) const {
  if (!control) return -1;
  if (control == areaShortcutControl_) return kArea;
  if (control == windowShortcutControl_) return kWindow;
  if (control == desktopShortcutControl_) return kDesktop;
  if (control == timingShortcutControl_) return kTiming;
  if (control == scrollShortcutControl_) return kScroll;
  if (control == recordShortcutControl_) return kRecord;
  return -1;
}

bool PreferencesWindowController::isKeyCodeAndFlagsTaken(quint16 keyCode, quint64 flags, QString* reason) {
  if (reason) reason->clear();
  ShortcutRecorderControl* recording = recordingControl_;
  if (hotkeyMenuTypeOf(recording) < 0) return false;
  const QVariantMap candidate = keyCombo(keyCode, qint64(flags));
  bool taken = false;
  for (ShortcutRecorderControl* other : controlsInConflictOrder())
    if (other != recording && combosEqual(candidate, other->objectValue())) taken = true;
  for (const QVariantMap& reserved : reservedShortcuts())
    if (!taken && combosEqual(candidate, reserved)) taken = true;
  // The control's own hot key is held by us, not by another program: recording it again is no
  // conflict.
  if (!taken && !combosEqual(candidate, recording->objectValue()))
    if (PreferencesHost* host = PreferencesHost::current()) taken = !host->assureRegisterHotKey(candidate);
  if (taken && reason) *reason = conflictReason();
  return taken;
}

bool PreferencesWindowController::shortcutRecorderCanRecordShortcut(ShortcutRecorderControl*,
                                                                    const QVariantMap& combo) {
  const quint16 keyCode = quint16(combo.value(QStringLiteral("keyCode")).toUInt());
  const quint64 flags = combo.value(QStringLiteral("modifierFlags")).toULongLong();
  QString reason;
  if (!isKeyCodeAndFlagsTaken(keyCode, flags, &reason)) return true;
  QApplication::beep();
  showConflict(reason);
  return false;
}

void PreferencesWindowController::showConflict(const QString& reason) {
  delete conflictAlert_.data();
  auto* alert = new QMessageBox(QMessageBox::Warning, QStringLiteral("偏好设置"), reason, QMessageBox::Ok, window_.get());
  alert->setObjectName(QStringLiteral("kavroShortcutConflict"));
  alert->setAttribute(Qt::WA_DeleteOnClose);
  alert->setWindowModality(Qt::WindowModal);
  conflictAlert_ = alert;
  alert->open();
}

void PreferencesWindowController::shortcutRecorderDidBeginRecording(ShortcutRecorderControl* control) {
  recordingControl_ = control;
  if (hotKeysSuspended_) return;
  hotKeysSuspended_ = true;
  if (PreferencesHost* host = PreferencesHost::current()) host->setHotKeysSuspended(true);
}

void PreferencesWindowController::shortcutRecorderDidEndRecording(ShortcutRecorderControl* control) {
  if (control == recordingControl_) recordingControl_ = nullptr;
  PreferencesHost* host = PreferencesHost::current();
  if (hotKeysSuspended_ && !recordingControl_) {
    hotKeysSuspended_ = false;
    if (host) host->setHotKeysSuspended(false);
  }
  const int type = hotkeyMenuTypeOf(control);
  if (type < 0) return;
  Setting* s = Setting::sharedInstance();
  const QVariantMap combo = control->objectValue();
  const QString text = control->stringValue();
  switch (type) {
    case kArea:
      s->setAreaCaptureHotKey(combo), s->setAreaHotKeyString(text);
      break;
    case kWindow:
      s->setWindowCaptureHotKey(combo), s->setWindowHotKeyString(text);
      break;
    case kDesktop:
      s->setDesktopCaptureHotKey(combo), s->setDesktopHotKeyString(text);
      break;
    case kTiming:
      s->setTimingCaptureHotKey(combo), s->setTimingHotKeyString(text);
      break;
    case kScroll:
      s->setScrollCaptureHotKey(combo), s->setScrollHotKeyString(text);
      break;
    case kRecord:
      s->setRecordCaptureHotKey(combo), s->setRecordHotKeyString(text);
      break;
  }
  if (host) host->updateSpecifiedMenuItem(unsigned(type));
}

// --- timer field --------------------------------------------------------------------------------

bool PreferencesWindowController::isValidTimerText(const QString& text) {
  if (text.isEmpty()) return true;
  if (text.front() < QLatin1Char('1') || text.front() > QLatin1Char('9')) return false;
  for (QChar c : text)
    if (c < QLatin1Char('0') || c > QLatin1Char('9')) return false;
  return true;
}

void PreferencesWindowController::controlTextDidChange() {
  QString text = timeTextField_->text();
  if (!isValidTimerText(text)) text = QString::number(Setting::sharedInstance()->timeToCapture());
  if (text.size() > 2) text.truncate(2);
  if (text != timeTextField_->text()) timeTextField_->setText(text);
}

void PreferencesWindowController::controlTextDidEndEditing() {
  const QString text = timeTextField_->text();
  Setting* s = Setting::sharedInstance();
  // An emptied field keeps the stored seconds: 0 would start the timed capture at once.
  if (text.isEmpty() || !isValidTimerText(text)) {
    timeTextField_->setText(QString::number(s->timeToCapture()));
    return;
  }
  s->setTimeToCapture(text.toUInt());
}

void PreferencesWindowController::resignTextFieldFirstResponder() {
  const QString text = timeTextField_->text();
  Setting* s = Setting::sharedInstance();
  if (!text.isEmpty() && isValidTimerText(text))
    s->setTimeToCapture(text.toUInt());
  else
    timeTextField_->setText(QString::number(s->timeToCapture()));
  if (QWidget* focused = window_->focusWidget()) focused->clearFocus();
}

// --- window events -------------------------------------------------------------------------------

void PreferencesWindowController::windowDidBecomeKey() { updateScrollShortcutControlStatus(); }

void PreferencesWindowController::windowDidResignKey() {
  // A refusal sheet of our own takes the focus while a shortcut is being recorded.
  if (conflictAlert_) return;
  resignTextFieldFirstResponder();
}

void PreferencesWindowController::windowWillClose() {
  if (closing_) return;
  closing_ = true;
  resignTextFieldFirstResponder();
  releaseSharedInstance();
}

bool PreferencesWindowController::eventFilter(QObject* watched, QEvent* event) {
  if (watched == window_.get()) {
    switch (event->type()) {
      case QEvent::MouseButtonPress:
        resignTextFieldFirstResponder();
        break;
      case QEvent::WindowActivate:
        windowDidBecomeKey();
        break;
      case QEvent::WindowDeactivate:
        windowDidResignKey();
        break;
      case QEvent::Close:
        windowWillClose();
        break;
      default:
        break;
    }
  }
  return QObject::eventFilter(watched, event);
}
