#pragma once
// The toast: a small dark rounded window with a result image and a one-line message that
// shows for a few seconds, fades out over 0.4 s and closes. One toast at a time: a call
// while one shows is dropped. Main thread.
#include <QImage>
#include <QObject>
#include <QPointer>
#include <QString>
#include <memory>

class QLabel;
class QWidget;
namespace platform {
class Timer;
}

// The image of a toast: 0 by the success flag, 1 no network, anything else none.
enum AlertImageType : qint64 { AlertImageTypeResult = 0, AlertImageTypeNetwork = 1 };

class AlertWindowController : public QObject {
  Q_OBJECT
 public:
  // Created on first use; exists exactly while a toast is on screen.
  static AlertWindowController* sharedInstance();
  // The current toast's controller without creating one; null when no toast shows.
  static AlertWindowController* existingInstance();
  static void releaseSharedInstance();

  // Shows text for showSeconds centred on window (a top-level widget, kept above it), or on
  // the main screen when window is null. Nothing shows for empty text or 0 seconds, or while
  // another toast is on screen. The fade starts one second before the time is up.
  static void popUpInWindow(QWidget* window, const QString& text, unsigned showSeconds, bool success,
                            qint64 type);

  // Null for types without an image.
  static QImage alertImageWithType(qint64 type, bool isSuccess);

  // Starts the 0.4-second fade; the window closes when it ends.
  void fadeOut();
  void animationDidEnd();
  void windowWillClose();

  QWidget* window() const;
  QLabel* labelField() const { return labelField_; }
  // What the label draws: its text, or for a message too long for the toast, the text with
  // its middle left out.
  QString shownText() const;
  QLabel* imageView() const { return imageView_; }
  QImage image() const { return image_; }

  ~AlertWindowController() override;

 private:
  AlertWindowController();
  void show(QWidget* parentWindow, const QString& text, unsigned seconds, bool success, qint64 type);

  QPointer<QWidget> window_;  // ours; a parent window given to a toast may delete it first
  QLabel* imageView_ = nullptr;
  QLabel* labelField_ = nullptr;
  QImage image_;
  std::shared_ptr<platform::Timer> fadeDelay_, fadeTimer_, fadeEnd_;
  double fadeStart_ = 0;
  bool closed_ = false;
};
