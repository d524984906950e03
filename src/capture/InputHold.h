#pragma once
// The pointer and the keyboard, taken the moment a capture is asked for: a full-display
// input-only window of ours, mapped above everything, grabs both. An input-only window draws
// nothing, so the desktop image taken after it is the desktop as it was. Presses, moves and
// keys that reach it before the overlay is ready are kept, in order, for the overlay to take
// over. On Qt's connection, so the overlay's own grabs (the same client's) replace these
// without a moment in which the pointer is free. Main thread.
#include <QAbstractNativeEventFilter>
#include <QPoint>
#include <functional>
#include <memory>
#include <vector>

class InputHold : public QAbstractNativeEventFilter {
 public:
  struct Input {
    enum Kind { Press, Move, Release, Key };
    Kind kind;
    QPoint root;           // pixels of the root window (pointer input)
    bool leftHeld = false; // the left button was down at a move
    quint16 keyCode = 0;   // virtual key code (Key)
  };

  // Maps the window and grabs; null off X11 (no window can be made). A grab another program
  // holds is not waited for: the overlay tries again itself.
  static std::unique_ptr<InputHold> take();
  // Lets go of whatever it still holds.
  ~InputHold() override;
  InputHold(const InputHold&) = delete;
  InputHold& operator=(const InputHold&) = delete;

  bool hasPointer() const { return pointer_; }
  bool hasKeyboard() const { return keyboard_; }
  bool isHandedOver() const { return handedOver_; }

  // From now on every input goes to `sink` as it comes, after those kept so far (at once).
  void deliverTo(std::function<void(const Input&)> sink);
  // The overlay has taken the grabs (the same client's grabs replace ours): the window goes
  // without letting go of them. Input still on its way to the window keeps reaching the sink.
  void handOver();
  // Lets go of the pointer and the keyboard and takes the window away. Safe more than once.
  void release();

  // Tests: input the window received, as the event filter sees it.
  const std::vector<Input>& kept() const { return kept_; }

  bool nativeEventFilter(const QByteArray& eventType, void* message, qintptr* result) override;

 private:
  InputHold() = default;
  void grab();
  void retry(int attemptsLeft);
  void destroyWindow();

  quint32 window_ = 0;
  bool pointer_ = false, keyboard_ = false, handedOver_ = false, filtering_ = false;
  quint8 xinputOpcode_ = 0;
  bool dragging_ = false;  // a press came here and its release has not
  std::vector<Input> kept_;
  std::function<void(const Input&)> sink_;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);  // for delayed calls
};
