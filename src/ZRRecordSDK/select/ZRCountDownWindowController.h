#pragma once
// The 3-2-1 countdown between a confirmed recording selection and the start of writing: a
// clear window centred on the selection whose content is a dark disc with the seconds left.
// One tick sound per number (when the "playSound" setting is on); one second after the 1 it
// posts ZRNotificationSelectCountDownFinish and closes. Keys typed while it is in front do
// nothing. A singleton while it shows. Main thread.
#include <QFont>
#include <QObject>
#include <QPointer>
#include <QRectF>
#include <QString>
#include <memory>

#include "platform/ui/View.h"
#include "platform/ui/Window.h"

namespace platform {
class Timer;
}  // namespace platform

class ZRCountDownView : public platform::View {
 public:
  using View::View;
  QString timeString() const { return timeString_; }
  // Null is ignored; otherwise shows the string and redraws.
  void setTimeString(const QString& string);
  // "Helvetica Neue" at 72, or the application's font at 72 where there is none.
  QFont timeFont() const;
  void drawRect(QPainter& painter, const QRectF& dirtyRect) override;

 private:
  QString timeString_;
};

class ZRCountDownWindowController : public QObject {
  Q_OBJECT
 public:
  // The window's side, in points.
  static constexpr double kSide = 160;
  static const char* const kSoundPath;  // the library's "countdown.wav"

  // Shows the countdown centred on the rectangle (screen coordinates) and starts counting;
  // nothing while one shows.
  static void showWithContentRect(const QRectF& rect);
  // Closes the window and stops the count; the controller goes on the next loop turn.
  static void close();
  // The countdown that shows, or null.
  static ZRCountDownWindowController* existingInstance();

  platform::Window* window() const { return window_.data(); }
  ZRCountDownView* view() const { return view_; }
  quint64 timeLeft() const { return timeLeft_; }

  void startTimer();
  void resetTimer();
  void timeFired();
  // Ticks, then shows the number.
  void setTime(quint64 seconds);
  void playSound();

  ~ZRCountDownWindowController() override;

 private:
  ZRCountDownWindowController();

  QPointer<platform::Window> window_;
  ZRCountDownView* view_ = nullptr;
  std::shared_ptr<platform::Timer> timer_;
  quint64 timeLeft_ = 0;
};
