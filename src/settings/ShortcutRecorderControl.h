#pragma once
// A control that shows one global hot key and records a new one from the keyboard.
//
// Its value is a key combo ("characters", "charactersIgnoringModifiers", "keyCode",
// "modifierFlags"; empty: no hot key). It shows the combo the way Linux desktops do
// ("Ctrl+Shift+A"); stringValue() is the glyph form stored beside it ("⌃⇧A").
//
// A click, Space or Return starts recording. While recording, a key with Ctrl, Alt or Super
// (Shift may come on top) is offered to the delegate and taken when it agrees; Esc or a click
// elsewhere ends recording without a change; Backspace or Delete clears the hot key.
#include <QPointer>
#include <QVariantMap>
#include <QWidget>

class ShortcutRecorderControl;

class ShortcutRecorderControlDelegate {
 public:
  virtual ~ShortcutRecorderControlDelegate() = default;
  // Asked before a combo is taken; false keeps the previous value.
  virtual bool shortcutRecorderCanRecordShortcut(ShortcutRecorderControl*, const QVariantMap&) { return true; }
  virtual void shortcutRecorderDidBeginRecording(ShortcutRecorderControl*) {}
  // After every recording, whether or not the value changed.
  virtual void shortcutRecorderDidEndRecording(ShortcutRecorderControl*) {}
};

class ShortcutRecorderControl : public QWidget {
  Q_OBJECT
 public:
  explicit ShortcutRecorderControl(QWidget* parent = nullptr);

  QVariantMap objectValue() const { return value_; }
  void setObjectValue(const QVariantMap& combo);
  // "⌃⇧A"; empty without a hot key.
  QString stringValue() const;
  // What the control shows: "Ctrl+Shift+A", a prompt while recording, a hint when empty.
  QString displayText() const;

  // The delegate is held weakly; it must be a QObject.
  void setDelegate(ShortcutRecorderControlDelegate* delegate);

  bool isRecording() const { return recording_; }
  // False when disabled or already recording.
  bool beginRecording();
  void endRecording();

  // The combo a key press makes: the key's code, its modifiers among Shift, Ctrl (Control),
  // Alt (Option) and Super (Command), what it typed and what it types with Shift alone.
  static QVariantMap comboForKey(quint16 keyCode, quint64 modifierFlags, const QString& typed);

  QSize sizeHint() const override;

 protected:
  bool event(QEvent* e) override;
  void paintEvent(QPaintEvent*) override;
  void mousePressEvent(QMouseEvent* e) override;
  void keyPressEvent(QKeyEvent* e) override;
  void keyReleaseEvent(QKeyEvent* e) override;
  void focusOutEvent(QFocusEvent* e) override;
  void changeEvent(QEvent* e) override;

 private:
  ShortcutRecorderControlDelegate* delegate() const;
  void offer(const QVariantMap& combo);

  QVariantMap value_;
  bool recording_ = false;
  quint64 heldModifiers_ = 0;
  QPointer<QObject> delegateObject_;
  ShortcutRecorderControlDelegate* delegate_ = nullptr;
};
