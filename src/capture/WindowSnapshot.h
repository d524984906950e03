#pragma once
// The window list frozen when a capture starts: entries front to back, ending with the
// desktop pseudo-entry; and the frozen image of every display.
#include <QList>
#include <functional>
#include <QPointF>
#include <QRectF>
#include <QString>
#include <memory>

#include "capture/CCompatibleHighQualityImage.h"
#include "capture/WindowInfo.h"

class WindowSnapshot {
 public:
  // Takes the window list at once.
  WindowSnapshot();
  // Takes the window list on a worker, so that the overlay need not wait for it (nor for the
  // front window's image). The name of the front application is read here, before an overlay
  // of ours takes the focus. Every question below waits for the list; isReady() and
  // whenReady() do not.
  static std::shared_ptr<WindowSnapshot> takeInBackground();
  // The same, but the worker begins at start() (main thread; once), so that its requests
  // (the window list, the front window's image) do not compete with the overlay's first
  // paint for the X server. A question asked before start() builds the list itself.
  static std::shared_ptr<WindowSnapshot> takeWhenStarted();
  void start();
  // Waits for a list still being taken by its worker.
  ~WindowSnapshot();
  WindowSnapshot(const WindowSnapshot&) = delete;
  WindowSnapshot& operator=(const WindowSnapshot&) = delete;

  bool isReady() const;
  // Runs `then` on the main queue once the list is there (on the next turn when it is).
  void whenReady(std::function<void()> then);

  // Union of the screens' frames, in logic coordinates.
  static QRectF desktopFrame();
  // Union of the displays' bounds, in window-list coordinates.
  static QRectF getDisplayBounds();
  // One piece per display; never null: empty when nothing could be grabbed.
  static CCompatibleHighQualityImage desktopWindowImage();

  // The first entry, front to back, whose frame holds the logic point (and, with
  // enableScroll, that has a scroll area there); else the desktop pseudo-entry. Null when
  // the window list could not be read.
  std::shared_ptr<WindowInfo> windowInfoAtPosition(const QPointF& point, bool enableScroll) const;
  // Whether any entry under the point has a scroll area there.
  bool canScrollCatpure(const QPointF& point) const;
  // The last entry (the desktop pseudo-entry); null without a window list.
  std::shared_ptr<WindowInfo> desktopInfo() const;
  // Name of the application that owns the active window; empty when none.
  QString getFirstActiveWindowName() const;

  // Empty and invalid (hasInfoArray() false) when the desktop could not be read.
  const QList<std::shared_ptr<WindowInfo>>& infoArray() const;
  bool hasInfoArray() const;

 private:
  struct Taking;
  struct Deferred {};
  explicit WindowSnapshot(Deferred);
  void createWindowInfoArray(const QString& frontName);
  // Builds the list here unless its worker has begun, then waits for the worker.
  void wait() const;
  QList<std::shared_ptr<WindowInfo>> infoArray_;
  bool hasInfoArray_ = false;
  std::shared_ptr<Taking> taking_;  // null when taken at once
  bool started_ = false;
};
