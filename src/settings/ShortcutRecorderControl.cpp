/*
 * Records a hot key: a click or a key starts recording, and the next acceptable key press becomes
 * the value. Key presses are turned into a platform key code and modifier flags, packed by
 * comboForKey() and passed to offer(), which asks the delegate and then ends the recording. The
 * recording flag decides how key events are treated and what is painted. Lost focus and disabling
 * also end a recording, through the same endRecording().
 */
#include "settings/ShortcutRecorderControl.h"

#include <QApplication>
#include <QKeyEvent>
#include <QPainter>
#include <QPainterPath>

#include "platform/ui/KeyCodes.h"
#include "settings/Setting.h"

namespace {

constexpr quint64 kRecordedModifiers =
    platform::Modifier::Shift | platform::Modifier::Control | platform::Modifier::Option | platform::Modifier::Command;
// A global hot key needs one of these, or it would take plain typing away from every program.
constexpr quint64 kCommandModifiers =
    platform::Modifier::Control | platform::Modifier::Option | platform::Modifier::Command;

}  // namespace

ShortcutRecorderControl::ShortcutRecorderControl(QWidget* parent) : QWidget(parent) {
  setFocusPolicy(Qt::StrongFocus);
  // Keys must arrive as plain key events, not be taken up by an input method composing text.
  setAttribute(Qt::WA_InputMethodEnabled, false);
  setCursor(Qt::PointingHandCursor);
}

QSize ShortcutRecorderControl::sizeHint() const { return QSize(160, 24); }

void ShortcutRecorderControl::setObjectValue(const QVariantMap& combo) {
  value_ = combo;
  update();
}

QString ShortcutRecorderControl::stringValue() const { return Setting::glyphStringForHotKey(value_); }

QString ShortcutRecorderControl::displayText() const {
  if (recording_) {
    const QString held = platform::modifierLinuxDisplayString(heldModifiers_);
    return held.isEmpty() ? QStringLiteral("请按下快捷键") : held;
  }
  const QString text = Setting::displayStringForHotKey(value_);
  return text.isEmpty() ? QStringLiteral("点击录制快捷键") : text;
}

void ShortcutRecorderControl::setDelegate(ShortcutRecorderControlDelegate* delegate) {
  delegate_ = delegate;
  // delegate() answers by this pointer, so a delegate that is not also a QObject counts as none.
  delegateObject_ = dynamic_cast<QObject*>(delegate);
}

ShortcutRecorderControlDelegate* ShortcutRecorderControl::delegate() const {
  return delegateObject_ ? delegate_ : nullptr;
}

bool ShortcutRecorderControl::beginRecording() {
  if (recording_ || !isEnabled()) return false;
  recording_ = true;
  heldModifiers_ = 0;
  // Key events go to the focused widget, and losing focus is what ends an abandoned recording.
  setFocus(Qt::OtherFocusReason);
  update();
  if (auto* d = delegate()) d->shortcutRecorderDidBeginRecording(this);
  return true;
}

void ShortcutRecorderControl::endRecording() {
  if (!recording_) return;
  // Cleared before the delegate is told: if its handler moves the focus or disables the control,
  // the nested call returns at the guard and the delegate hears of one end only.
  recording_ = false;
  heldModifiers_ = 0;
  update();
  if (auto* d = delegate()) d->shortcutRecorderDidEndRecording(this);
}

QVariantMap ShortcutRecorderControl::comboForKey(quint16 keyCode, quint64 modifierFlags, const QString& typed) {
  const quint64 flags = modifierFlags & kRecordedModifiers;
  return {
      {QStringLiteral("characters"), typed},
      {QStringLiteral("charactersIgnoringModifiers"),
       platform::charactersForKeyCode(keyCode, (flags & platform::Modifier::Shift) != 0)},
      {QStringLiteral("keyCode"), qint64(keyCode)},
      {QStringLiteral("modifierFlags"), qint64(flags)},
  };
}

void ShortcutRecorderControl::offer(const QVariantMap& combo) {
  auto* d = delegate();
  // The delegate may delete this control while it answers; the guarded pointer then turns null and
  // no member is touched.
  const QPointer<ShortcutRecorderControl> self(this);
  const bool accepted = !d || d->shortcutRecorderCanRecordShortcut(this, combo);
  if (!self) return;
  // A refused combo leaves the old value, but the recording ends either way.
  if (accepted) value_ = combo;
  endRecording();
}

bool ShortcutRecorderControl::event(QEvent* e) {
  // While recording every key is ours: no menu or window shortcut may take it first.
  if (e->type() == QEvent::ShortcutOverride && recording_) {
    e->accept();
    return true;
  }
  return QWidget::event(e);
}

void ShortcutRecorderControl::keyPressEvent(QKeyEvent* e) {
  if (!recording_) {
    if (e->modifiers() == Qt::NoModifier &&
        (e->key() == Qt::Key_Space || e->key() == Qt::Key_Return || e->key() == Qt::Key_Enter)) {
      beginRecording();
      return;
    }
    QWidget::keyPressEvent(e);
    return;
  }
  const quint16 code = platform::keyCodeForKeyEvent(e->key(), e->modifiers(), e->nativeVirtualKey());
  const quint64 flags = platform::modifierFlagsFromQt(e->modifiers()) & kRecordedModifiers;
  if (platform::isModifierKeyCode(code)) {
    // The event's modifiers may not yet include the key being pressed, so its own flag is added.
    heldModifiers_ = flags | (platform::modifierFlagForKeyCode(code) & kRecordedModifiers);
    update();
    return;
  }
  // Only a bare Escape cancels; with Control held it goes on and can be recorded.
  if (flags == 0 && code == platform::KeyCode::Escape) {
    endRecording();
    return;
  }
  if (flags == 0 && (code == platform::KeyCode::Delete || code == platform::KeyCode::ForwardDelete)) {
    // Clearing does not ask the delegate for permission; it learns of it from the end of the
    // recording.
    value_.clear();
    endRecording();
    return;
  }
  // Shift+A has no command modifier, so it beeps and the recording goes on.
  if (code == platform::KeyCode::Unknown || !(flags & kCommandModifiers)) {
    QApplication::beep();
    return;
  }
  offer(comboForKey(code, flags, e->text()));
}

void ShortcutRecorderControl::keyReleaseEvent(QKeyEvent* e) {
  if (!recording_) return QWidget::keyReleaseEvent(e);
  const quint16 code = platform::keyCodeForKeyEvent(e->key(), e->modifiers(), e->nativeVirtualKey());
  if (platform::isModifierKeyCode(code)) {
    // The reverse of a press: the modifiers may still include the released key, so its flag is
    // taken out.
    heldModifiers_ = platform::modifierFlagsFromQt(e->modifiers()) & kRecordedModifiers &
                     ~platform::modifierFlagForKeyCode(code);
    update();
  }
}

void ShortcutRecorderControl::mousePressEvent(QMouseEvent* e) {
  if (e->button() != Qt::LeftButton) return QWidget::mousePressEvent(e);
  if (!recording_) beginRecording();
}

void ShortcutRecorderControl::focusOutEvent(QFocusEvent* e) {
  QWidget::focusOutEvent(e);
  endRecording();
}

void ShortcutRecorderControl::changeEvent(QEvent* e) {
  QWidget::changeEvent(e);
  if (e->type() == QEvent::EnabledChange && !isEnabled()) endRecording();
  if (e->type() == QEvent::EnabledChange) update();
}

void ShortcutRecorderControl::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  // Half a pixel inwards centres the one-pixel outline on whole pixels. At 160 by 24 the frame is
  // 159 by 23, with a corner radius of 11.5.
  const QRectF r = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
  QPainterPath frame;
  frame.addRoundedRect(r, r.height() / 2, r.height() / 2);
  const QPalette& pal = palette();
  p.fillPath(frame, recording_ ? pal.color(QPalette::Highlight).lighter(190) : pal.color(QPalette::Base));
  p.setPen(QPen(hasFocus() ? pal.color(QPalette::Highlight) : pal.color(QPalette::Mid), 1));
  p.drawPath(frame);
  // The prompt to start recording is drawn in the disabled colour, so it does not look like a
  // recorded key.
  const bool hint = !recording_ && Setting::displayStringForHotKey(value_).isEmpty();
  p.setPen(isEnabled() && !hint ? pal.color(QPalette::Text) : pal.color(QPalette::Disabled, QPalette::Text));
  p.drawText(rect(), Qt::AlignCenter, displayText());
}
