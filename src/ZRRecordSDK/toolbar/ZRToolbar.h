#pragma once
// The recording toolbar: a small floating panel beside a confirmed selection with one button
// that starts, then finishes, the recording, and the elapsed time as "mm:ss". It joins the
// flow only through the library's notifications: it posts ZRNotificationStartRecord and
// ZRNotificationEndRecord and listens for ZRNotificationRecordDidStarted and for any capture
// session that stops running (which ends the count). Main thread.
#include <QFont>
#include <QObject>
#include <QPointer>
#include <QString>
#include <functional>
#include <memory>

#include "platform/graphics/Image.h"
#include "platform/ui/View.h"
#include "platform/ui/Window.h"

namespace platform {
class Timer;
}

// An image button with normal, hover and pressed images and a centred white title. It acts on
// the mouse-up that follows a press in it, wherever the pointer is released.
class ZRToolbarButton : public platform::View {
  Q_OBJECT
 public:
  explicit ZRToolbarButton(const QRectF& frame);
  ~ZRToolbarButton() override;

  bool isHover() const { return isHover_; }
  void setIsHover(bool hover);
  bool isPressed() const { return isPressed_; }
  void setIsPressed(bool pressed);
  platform::Image normalImage() const { return normalImage_; }
  void setNormalImage(const platform::Image& image);
  platform::Image hoverImage() const { return hoverImage_; }
  void setHoverImage(const platform::Image& image);
  platform::Image pressedImage() const { return pressedImage_; }
  void setPressedImage(const platform::Image& image);
  QString stringText() const { return stringText_; }
  // An equal string changes nothing (no redraw).
  void setStringText(const QString& text);
  // The image the button shows in its state.
  platform::Image currentImage() const;
  static QFont titleFont();

  void setAction(std::function<void(ZRToolbarButton*)> action) { action_ = std::move(action); }

  void mouseEntered(const platform::Event& event) override;
  void mouseExited(const platform::Event& event) override;
  void mouseDown(const platform::Event& event) override;
  void mouseUp(const platform::Event& event) override;
  void drawRect(QPainter& painter, const QRectF& dirtyRect) override;

  // Redraw requests since creation (tests see that an equal title redraws nothing).
  int redrawCount() const { return redraws_; }

 private:
  void redraw();
  bool isHover_ = false, isPressed_ = false;
  platform::Image normalImage_, hoverImage_, pressedImage_;
  QString stringText_;
  quint64 trackingArea_ = 0;
  std::function<void(ZRToolbarButton*)> action_;
  int redraws_ = 0;
};

class ZRToolbarView : public platform::View {
  Q_OBJECT
 public:
  explicit ZRToolbarView(const QRectF& frame);
  ~ZRToolbarView() override;

  bool isRecording() const { return isRecording_; }
  ZRToolbarButton* button() const { return button_; }
  QString timeText() const { return timeText_; }
  void setTimeText(const QString& text);
  QColor backgroundColor() const;
  QColor timeFontColor() const;
  static QFont timeFont();

  void controlRecord(ZRToolbarButton* sender);
  void recordDidStart();
  void recordDidFinish();
  void clean();
  void setupTimer();
  void startTimer();
  void stopTimer();
  void updateSeconds();
  void updateTimerTextWithSecond(int second, int minute);
  bool hasTimer() const { return timer_ != nullptr; }

  // The one counter all toolbar views share: the seconds shown at the next tick.
  static int seconds();
  static void setSecondsForTesting(int seconds);

  void drawRect(QPainter& painter, const QRectF& dirtyRect) override;

 private:
  void setupButtons();
  bool isRecording_ = false;
  ZRToolbarButton* button_ = nullptr;
  std::shared_ptr<platform::Timer> timer_;
  QString timeText_;
};

class ZRToolbarWindowController : public QObject, public platform::WindowDelegate {
  Q_OBJECT
 public:
  static constexpr double kWidth = 210;
  static constexpr double kHeight = 46;
  explicit ZRToolbarWindowController(const QPointF& origin);
  ~ZRToolbarWindowController() override;

  platform::Window* window() const { return window_.data(); }
  ZRToolbarView* toolbarView() const { return toolbarView_; }
  // Moves the panel (screen coordinates); nothing is kept.
  void setPosition(const QPointF& origin);

  void windowWillClose(platform::Window* window) override;

 private:
  QPointer<platform::Window> window_;
  QPointer<ZRToolbarView> toolbarView_;
};
