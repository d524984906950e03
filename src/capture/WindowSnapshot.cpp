/*
 * Freezes the list of on-screen windows for a capture, finds the entry under a point, and grabs
 * the displays as one image. The list is built by createWindowInfoArray(), either in the
 * constructor or once through a shared Taking, where worker, first question and destructor compete
 * for a single claim. The questions about the list go through wait() first, so the entries are
 * read only after the build has finished. After that the list no longer changes, which is why it
 * is read without a lock.
 */
#include "capture/WindowSnapshot.h"

#include <unistd.h>

#include <condition_variable>
#include <mutex>
#include <optional>
#include <vector>

#include "capture/CLogicCoordinate.h"
#include "capture/SpecialWindowInfo.h"
#include "platform/a11y/AXElement.h"
#include "platform/foundation/AppInfo.h"
#include "platform/foundation/Dispatch.h"
#include "platform/x11/Desktop.h"

namespace {

// Half-open on the right and bottom: a rectangle at x 0 with width 100 holds 0 but not 100, so two
// windows sharing an edge never both claim a point on it.
bool pointInRect(const QPointF& p, const QRectF& r) {
  return p.x() >= r.x() && p.x() < r.x() + r.width() && p.y() >= r.y() && p.y() < r.y() + r.height();
}

// A default QRectF is null, so a loop can start from one and the first rectangle comes back
// unchanged instead of being stretched to the origin.
QRectF unite(const QRectF& a, const QRectF& b) { return a.isNull() ? b : a.united(b); }

}  // namespace

// Who builds a list taken in the background: its worker, or the first question asked before
// the worker began (a busy pool must not hold the overlay), or nobody when the snapshot goes
// first. Whoever claims it builds it; the others wait until it is done.
struct WindowSnapshot::Taking {
  std::mutex mutex;
  std::condition_variable doneCondition;
  bool claimed = false;
  bool done = false;
  QString frontName;
  std::vector<std::function<void()>> waiting;

  // The exchange under the lock hands back the old value, so exactly one caller gets true. That
  // caller must go on to call finish(), or those in waitUntilDone() block forever.
  bool claim() {
    std::lock_guard lock(mutex);
    return !std::exchange(claimed, true);
  }
  // The callbacks are swapped out under the lock and posted after it is released, so none is lost
  // or posted twice. They are also posted when the destructor claims a list that was never built,
  // so a callback cannot take the list's existence for granted.
  void finish() {
    std::vector<std::function<void()>> then;
    {
      std::lock_guard lock(mutex);
      done = true;
      then.swap(waiting);
    }
    doneCondition.notify_all();
    for (auto& f : then) platform::dispatch::async(std::move(f));
  }
  void waitUntilDone() {
    std::unique_lock lock(mutex);
    doneCondition.wait(lock, [this] { return done; });
  }
};

WindowSnapshot::WindowSnapshot() { createWindowInfoArray(platform::Desktop::current().frontProcessName()); }

// Builds nothing; a non-null taking_ is what makes the other methods go through the claim.
WindowSnapshot::WindowSnapshot(Deferred) : taking_(std::make_shared<Taking>()) {}

std::shared_ptr<WindowSnapshot> WindowSnapshot::takeInBackground() {
  std::shared_ptr<WindowSnapshot> snapshot = takeWhenStarted();
  snapshot->start();
  return snapshot;
}

std::shared_ptr<WindowSnapshot> WindowSnapshot::takeWhenStarted() {
  // The constructor is private, so std::make_shared could not reach it.
  std::shared_ptr<WindowSnapshot> snapshot(new WindowSnapshot(Deferred{}));
  // Written before any worker can exist, which is why it is read later without the lock.
  snapshot->taking_->frontName = platform::Desktop::current().frontProcessName();
  return snapshot;
}

void WindowSnapshot::start() {
  if (!taking_ || std::exchange(started_, true)) return;
  // The worker holds its own reference, so it can still call claim() after the snapshot is gone.
  // It then gets false and returns without touching target.
  std::shared_ptr<Taking> taking = taking_;
  // The worker fills the snapshot only while it exists: its destructor waits for a claimed
  // list, so the raw pointer cannot dangle.
  platform::dispatch::globalQueue(platform::dispatch::Priority::High).async([taking, target = this] {
    if (!taking->claim()) return;
    target->createWindowInfoArray(taking->frontName);
    taking->finish();
  });
}

WindowSnapshot::~WindowSnapshot() {
  if (!taking_) return;
  if (taking_->claim())
    taking_->finish();  // never begun: nothing to wait for
  else
    taking_->waitUntilDone();
}

// done is set under this same lock after the list is filled, so a true answer also means the
// entries are visible to the calling thread.
bool WindowSnapshot::isReady() const {
  if (!taking_) return true;
  std::lock_guard lock(taking_->mutex);
  return taking_->done;
}

// Testing done and queueing happen under one lock, so finish() cannot slip in between and leave
// the callback stranded. Calling this does not begin the build.
void WindowSnapshot::whenReady(std::function<void()> then) {
  if (taking_) {
    std::lock_guard lock(taking_->mutex);
    if (!taking_->done) {
      taking_->waiting.push_back(std::move(then));
      return;
    }
  }
  platform::dispatch::async(std::move(then));
}

// createWindowInfoArray() must not call any method that waits: the claim is already taken at that
// point, so it would block on itself.
void WindowSnapshot::wait() const {
  if (!taking_) return;
  if (taking_->claim()) {
    const_cast<WindowSnapshot*>(this)->createWindowInfoArray(taking_->frontName);
    taking_->finish();
    return;
  }
  taking_->waitUntilDone();
}

const QList<std::shared_ptr<WindowInfo>>& WindowSnapshot::infoArray() const {
  wait();
  return infoArray_;
}

bool WindowSnapshot::hasInfoArray() const {
  wait();
  return hasInfoArray_;
}

QRectF WindowSnapshot::desktopFrame() {
  QRectF frame;
  for (const auto& d : platform::Desktop::current().displays()) frame = unite(frame, d.frame);
  return CLogicCoordinate::convertRectToLogicRect(frame);
}

QRectF WindowSnapshot::getDisplayBounds() {
  QRectF bounds;
  for (const auto& d : platform::Desktop::current().displays()) bounds = unite(bounds, d.bounds);
  return bounds;
}

CCompatibleHighQualityImage WindowSnapshot::desktopWindowImage() {
  platform::Desktop& desktop = platform::Desktop::current();
  const QRectF bounds = getDisplayBounds();
  QList<platform::DisplayInfo> displays;
  // intersects() is false for a rectangle without area, so a display with empty bounds is dropped
  // here.
  for (const auto& d : desktop.displays())
    if (d.bounds.intersects(bounds)) displays.append(d);
  if (displays.isEmpty()) return {};

  if (displays.size() == 1) {
    const platform::Image image = desktop.displayImage(displays.first());
    if (!image.hasRepresentation()) return {};
    return CCompatibleHighQualityImage(image, displays.first().bounds.size());
  }
  CCompatibleHighQualityImage composite;
  const double bottom = bounds.y() + bounds.height();
  for (int i = 0; i < displays.size(); ++i) {
    const platform::DisplayInfo& d = displays[i];
    const platform::Image image = desktop.displayImage(d);
    if (!image.hasRepresentation()) {
      // A failed first display gives up the whole image, while a later one only leaves its place
      // without a piece.
      if (i == 0) return {};
      continue;
    }
    // Top-left display coordinates flipped into the composite's bottom-left ones.
    composite.addNSImage(image, QRectF(d.bounds.x() - bounds.x(), bottom - (d.bounds.y() + d.bounds.height()),
                                       d.bounds.width(), d.bounds.height()));
  }
  return composite;
}

// Runs once per snapshot, on whichever thread holds the claim, and appends straight to infoArray_.
void WindowSnapshot::createWindowInfoArray(const QString& frontName) {
  platform::Desktop& desktop = platform::Desktop::current();
  if (!desktop.isAvailable()) return;  // no list at all, not even the desktop entry
  const QList<platform::WindowDescription> windows = desktop.windowList();
  const QString ownName = platform::appinfo::displayName();
  const QList<platform::DisplayInfo> displays = desktop.displays();
  // Window bounds count y downwards from the top, while frames count upwards from the bottom of
  // the first display. With a height of 1080, a window at y 100 that is 300 high gets the frame y
  // 1080 - 100 - 300 = 680.
  const double firstHeight = displays.isEmpty() ? 0.0 : displays.first().frame.height();
  const qint32 ownPid = qint32(getpid());

  hasInfoArray_ = true;
  bool frontGrabbed = false;
  for (const platform::WindowDescription& w : windows) {
    if (w.ownerName == QLatin1String("Dock")) continue;
    // Our own overlays and prompts.
    if ((w.ownerName == ownName || w.pid == ownPid) && w.layer > platform::WindowLayer::Status) continue;
    std::shared_ptr<WindowInfo> info = SpecialWindowInfo::isSpecialOwner(w.ownerName)
                                           ? std::make_shared<SpecialWindowInfo>()
                                           : std::make_shared<WindowInfo>();
    info->setWindowFrame(QRectF(w.bounds.x(), firstHeight - w.bounds.y() - w.bounds.height(),
                                w.bounds.width(), w.bounds.height()));
    info->setWindowUIElement(platform::a11y::Element::application(w.pid));
    info->setWindowID(w.windowID);
    info->setPid(w.pid);
    info->setName(w.ownerName);
    // The list runs front to back, so the first match is that application's frontmost window; the
    // flag keeps its other windows from being grabbed as well.
    if (!frontGrabbed && !frontName.isEmpty() && w.ownerName == frontName) {
      frontGrabbed = true;
      info->windowImage();
    }
    infoArray_.append(info);
  }
  // Must stay the last append: desktopInfo() and the hit test recognise the desktop entry by its
  // position alone.
  infoArray_.append(WindowInfo::makeDesktopInfo(desktopFrame()));
}

namespace {
constexpr int kScrollHitTestBudgetMs = 600;
}  // namespace

std::shared_ptr<WindowInfo> WindowSnapshot::windowInfoAtPosition(const QPointF& point, bool enableScroll) const {
  wait();
  // Each window behind is asked too: however many there are, a hover or a click waits this long
  // at most for the programs' answers.
  std::optional<platform::a11y::CallBudget> budget;
  if (enableScroll) budget.emplace(kScrollHitTestBudgetMs);
  for (const auto& info : infoArray_) {
    // The desktop entry is the fallback below, so it is not tested for the point or for a scroll
    // area.
    if (info == infoArray_.last()) break;
    if (!pointInRect(point, info->windowFrame())) continue;
    if (enableScroll && !info->updateAreaUIElementAtPosition(point)) continue;
    return info;
  }
  return desktopInfo();
}

bool WindowSnapshot::canScrollCatpure(const QPointF& point) const {
  wait();
  platform::a11y::CallBudget budget(kScrollHitTestBudgetMs);
  for (const auto& info : infoArray_)
    if (pointInRect(point, info->windowFrame()) && info->updateAreaUIElementAtPosition(point)) return true;
  return false;
}

std::shared_ptr<WindowInfo> WindowSnapshot::desktopInfo() const {
  wait();
  return infoArray_.isEmpty() ? nullptr : infoArray_.last();
}

// Asks the desktop at the time of the call, so the answer can differ from the name stored when the
// snapshot was taken.
QString WindowSnapshot::getFirstActiveWindowName() const {
  return platform::Desktop::current().frontProcessName();
}
