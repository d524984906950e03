#pragma once
// The window that says scroll capture needs the desktop's accessibility support and opens the
// desktop's accessibility settings where it has them. One at a time; it lives until its window
// closes. Main thread.
#include <QLabel>
#include <QObject>
#include <QPointer>
#include <QPushButton>
#include <QStringList>
#include <memory>

class WyWindowButton;

class EnableScrollCaptureIntroWindowController : public QObject {
  Q_OBJECT
 public:
  static EnableScrollCaptureIntroWindowController* sharedInstance();
  // Brings the window up, centred and active.
  static void show();
  static bool exist();
  static void releaseSharedInstance();

  QWidget* window() const { return window_.get(); }
  WyWindowButton* closeButton() const { return closeButton_; }
  QPushButton* openPreferenceButton() const { return openPreferenceButton_; }
  QLabel* messageLabel() const { return messageLabel_; }

  // The desktop's accessibility settings: a program on PATH and its arguments, the first of the
  // known desktops' that is installed. Empty when there is none.
  static QStringList accessibilitySettingsCommand();
  // Opens them; without any, the window says where to turn accessibility on instead.
  void openPreference();

  ~EnableScrollCaptureIntroWindowController() override;

 private:
  EnableScrollCaptureIntroWindowController();
  void windowDidLoad();
  void setupOpenPreferenceButton();
  bool eventFilter(QObject* watched, QEvent* event) override;

  std::unique_ptr<QWidget> window_;
  WyWindowButton* closeButton_ = nullptr;  // a child of the window
  QPointer<QPushButton> openPreferenceButton_;
  QPointer<QLabel> messageLabel_;
};
