#pragma once
// The prompt shown under the tray icon after a capture that did not go to the editor: the
// space key, typed anywhere, or a click on the prompt opens the capture in the editor (it
// posts "enterintoeditnotification"). The tray places, shows and closes it; the capture
// coordinator decides what happens with the image. Main thread.
#include <QObject>
#include <QPointer>
#include <QWidget>
#include <memory>

namespace platform::x11 {
class GlobalKeyMonitor;
}

class SpaceToEditWindowController;

// The prompt's window: its text on a dark rounded background. It never takes the keyboard
// focus: typing goes on reaching the program that has it.
class SpaceToEditWindow : public QWidget {
 public:
  explicit SpaceToEditWindow(SpaceToEditWindowController* controller);
  static constexpr int kWidth = 148;
  static constexpr int kHeight = 44;

 protected:
  void paintEvent(QPaintEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;

 private:
  QPointer<SpaceToEditWindowController> controller_;
};

class SpaceToEditWindowController : public QObject {
  Q_OBJECT
 public:
  // Loads the window (hidden) and starts watching the space key.
  SpaceToEditWindowController();
  ~SpaceToEditWindowController() override;

  QWidget* window() const { return window_.data(); }
  // Virtual key codes; space (49) means "edit", other keys are ignored.
  void keyDown(quint16 keyCode);
  void mouseDown();
  void handelSpaceKeyEvent();
  // Closes the window and stops watching the keyboard.
  void closeAndReleaseWindow();
  void removeMonitor();
  bool isMonitoring() const { return globalSpaceEvent_ != nullptr; }

 private:
  void windowDidLoad();

  QPointer<QWidget> window_;
  std::unique_ptr<platform::x11::GlobalKeyMonitor> globalSpaceEvent_;
};
