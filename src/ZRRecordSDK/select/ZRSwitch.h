#pragma once
// The record/capture switch of a flow started with it: one small floating panel near the top
// of every display holding one button. Its first press takes every selection view out of the
// recording, plays a short sprite animation (25 ms a frame, last frame first) and, when that
// ends, hands over to screenshot capture. The panels go as soon as a selection begins. The
// selection coordinator owns the switch manager and is its delegate. Main thread.
#include <QObject>
#include <QPointer>
#include <QRectF>
#include <functional>
#include <memory>
#include <vector>

#include "platform/graphics/Image.h"
#include "platform/ui/Screen.h"
#include "platform/ui/View.h"
#include "platform/ui/Window.h"

namespace platform {
class Timer;
}

class ZRSwitchButton : public platform::View {
  Q_OBJECT
 public:
  static constexpr double kFrameWidth = 436;
  static constexpr double kFrameSeconds = 0.025;
  explicit ZRSwitchButton(const QRectF& frame);
  ~ZRSwitchButton() override;

  bool postedAction() const { return postedAction_; }
  void setMouseDownAction(std::function<void()> action) { mouseDownAction_ = std::move(action); }
  void setAnimateFinishAction(std::function<void()> action) { animateFinishAction_ = std::move(action); }
  platform::Image firstImage();
  platform::Image throbberImage();
  // Frames in the sprite sheet: whole 436-point frames, at least one.
  int frameCount();
  // The frame showing: -1 before the animation, then n-1 down to 0.
  int currentFrame() const { return currentFrame_; }
  bool isAnimating() const { return timer_ != nullptr; }

  void mouseDown(const platform::Event& event) override;
  void mouseMoved(const platform::Event& event) override;
  void setupThrobberImageAnimation();
  void drawRect(QPainter& painter, const QRectF& dirtyRect) override;

 private:
  void step();
  bool postedAction_ = false;
  std::function<void()> mouseDownAction_, animateFinishAction_;
  platform::Image firstImage_, throbberImage_;
  int currentFrame_ = -1;
  std::shared_ptr<platform::Timer> timer_;
};

class ZRSwitchPanelDelegate {
 public:
  virtual ~ZRSwitchPanelDelegate() = default;
  virtual void prepareToRecord() {}
  virtual void changeToRecord() {}
};

class ZRSwitchPanel : public platform::Window {
  Q_OBJECT
 public:
  static constexpr double kWidth = 436;
  static constexpr double kHeight = 72;
  // Null for a null screen; the rectangle is relative to the screen.
  static ZRSwitchPanel* initWithFrame(const QRectF& frame, const platform::Screen& screen);
  void setPanelDelegate(ZRSwitchPanelDelegate* delegate);
  ZRSwitchButton* button() const { return button_; }

 private:
  explicit ZRSwitchPanel(const QRectF& contentRect);
  ZRSwitchButton* button_ = nullptr;
  QPointer<QObject> delegateObject_;
  ZRSwitchPanelDelegate* delegate_ = nullptr;
};

class ZRSwitchMangagerDelegate {
 public:
  virtual ~ZRSwitchMangagerDelegate() = default;
  virtual void prepareToCapture() {}
  virtual void changeToCapture() {}
};

class ZRSwitchMangager : public QObject, public ZRSwitchPanelDelegate {
  Q_OBJECT
 public:
  // One panel per screen, centred, its top 40 points below the screen's top.
  ZRSwitchMangager();
  ~ZRSwitchMangager() override;

  template <class Delegate>
  void setDelegate(Delegate* delegate) {
    delegateObject_ = delegate;
    prepare_ = [delegate] { delegate->prepareToCapture(); };
    change_ = [delegate] { delegate->changeToCapture(); };
  }
  QList<ZRSwitchPanel*> panels() const;
  static QRectF panelFrameOnScreen(const QSizeF& screenSize);

  void show();
  // Closes the panels on the next loop turn and forgets them; a second call does nothing.
  void hide();
  // Closes them now (the flow is over).
  void closePanels();

  void prepareToRecord() override;
  void changeToRecord() override;

 private:
  QPointer<QObject> delegateObject_;
  std::function<void()> prepare_, change_;
  QList<QPointer<ZRSwitchPanel>> panels_;
};
