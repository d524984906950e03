#pragma once
// A desktop for tests of the capture code: several displays with frames, scales and
// images, windows with ids, owners, frames and content, the pointer and the front
// application. Install it with platform::Desktop::setCurrent (FakeDesktop::Installed does
// it for a scope). Header-only: tests that use it link platform_x11.
#include <QColor>
#include <QImage>
#include <QList>
#include <QPainter>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <utility>

#include "platform/x11/Desktop.h"

namespace kavro::testing {

class FakeDesktop : public platform::Desktop {
 public:
  struct Window {
    platform::WindowDescription description;
    QImage content;  // pixels at the first display's scale; null: no image
  };

  // Adds a display. bounds: window-list points (y down, the first display's top left is
  // (0, 0)). The display image is filled with fill unless an image is given.
  platform::DisplayInfo& addDisplay(const QRectF& bounds, double scale, QColor fill = Qt::gray,
                                    const QImage& image = QImage()) {
    platform::DisplayInfo d;
    d.displayID = quint32(displays_.size() + 1);
    d.name = QStringLiteral("FAKE-%1").arg(displays_.size() + 1);
    d.scale = scale;
    d.nativeGeometry = QRect(int(bounds.x() * scale), int(bounds.y() * scale), int(bounds.width() * scale),
                             int(bounds.height() * scale));
    displays_.append(d);
    QImage pixels = image;
    if (pixels.isNull()) {
      pixels = QImage(QSize(int(bounds.width() * scale), int(bounds.height() * scale)), QImage::Format_RGB32);
      pixels.fill(fill);
    }
    images_.append(pixels);
    relayout(bounds);
    return displays_.last();
  }

  // Adds a window behind those added before (the list runs front to back).
  Window& addWindow(quint32 id, const QRectF& bounds, const QString& owner, QColor fill = Qt::white,
                    qint32 pid = 4242, int layer = platform::WindowLayer::Normal) {
    Window w;
    w.description.windowID = id;
    w.description.pid = pid;
    w.description.ownerName = owner;
    w.description.title = owner;
    w.description.layer = layer;
    w.description.bounds = bounds;
    const double s = displays_.isEmpty() ? 1.0 : displays_.first().scale;
    w.content = QImage(QSize(int(bounds.width() * s), int(bounds.height() * s)), QImage::Format_RGB32);
    w.content.fill(fill);
    windows_.append(w);
    return windows_.last();
  }

  void setAvailable(bool available, const QString& error = QString()) {
    available_ = available;
    error_ = error;
  }
  void setMouseLocation(const QPointF& p) { mouse_ = p; }
  void setFrontProcessName(const QString& name) { front_ = name; }
  void failDisplayImage(int index) { failing_.append(index); }
  int windowImageRequests() const { return windowImageRequests_; }
  int windowListRequests() const { return windowListRequests_; }
  // While held, a window list asked for (on a worker) is answered only once released.
  void holdWindowList() {
    std::lock_guard lock(holdMutex_);
    held_ = true;
  }
  void releaseWindowList() {
    {
      std::lock_guard lock(holdMutex_);
      held_ = false;
    }
    holdChanged_.notify_all();
  }
  // While held, a window image asked for (on a worker) is answered only once released.
  void holdWindowImages() {
    std::lock_guard lock(holdMutex_);
    imagesHeld_ = true;
  }
  void releaseWindowImages() {
    {
      std::lock_guard lock(holdMutex_);
      imagesHeld_ = false;
    }
    holdChanged_.notify_all();
  }
  QImage& displayPixels(int index) { return images_[index]; }

  bool isAvailable() const override { return available_; }
  QString errorString() const override { return error_; }
  QList<platform::DisplayInfo> displays() override {
    return available_ ? displays_ : QList<platform::DisplayInfo>();
  }
  platform::Image displayImage(const platform::DisplayInfo& display) override {
    if (!available_) return {};
    for (int i = 0; i < displays_.size(); ++i)
      if (displays_[i].displayID == display.displayID && !failing_.contains(i))
        return platform::Image(images_[i], displays_[i].frame.size());
    return {};
  }
  QList<platform::WindowDescription> windowList() override {
    ++windowListRequests_;  // counted when asked, so a test can see a worker waiting on a held list
    {
      std::unique_lock lock(holdMutex_);
      holdChanged_.wait(lock, [this] { return !held_; });
    }
    QList<platform::WindowDescription> list;
    if (!available_) return list;
    for (const Window& w : std::as_const(windows_)) list.append(w.description);
    return list;
  }
  platform::Image windowImage(quint32 windowID) override {
    ++windowImageRequests_;
    {
      std::unique_lock lock(holdMutex_);
      holdChanged_.wait(lock, [this] { return !imagesHeld_; });
    }
    for (const Window& w : std::as_const(windows_))
      if (w.description.windowID == windowID && !w.content.isNull())
        return platform::Image(w.content, w.description.bounds.size());
    return {};
  }
  QPointF mouseLocation() override { return mouse_; }
  QString frontProcessName() override { return front_; }
  void releaseDisplayImageMemory() override { ++displayImageReleases_; }
  int displayImageReleases() const { return displayImageReleases_; }

  // Installs the fake for the life of the object.
  struct Installed {
    explicit Installed(FakeDesktop& d) { platform::Desktop::setCurrent(&d); }
    ~Installed() { platform::Desktop::setCurrent(nullptr); }
  };

 private:
  // Screen frames flip window-list bounds on the first display's height.
  void relayout(const QRectF&) {
    const double h = displays_.first().nativeGeometry.height() / displays_.first().scale;
    for (auto& d : displays_) {
      const QRectF b(d.nativeGeometry.x() / d.scale, d.nativeGeometry.y() / d.scale,
                     d.nativeGeometry.width() / d.scale, d.nativeGeometry.height() / d.scale);
      d.setBounds(b, h);
    }
  }

  QList<platform::DisplayInfo> displays_;
  QList<QImage> images_;
  QList<Window> windows_;
  QList<int> failing_;
  bool available_ = true;
  QString error_;
  QPointF mouse_;
  QString front_;
  // Asked on the capture's worker as well.
  std::atomic<int> windowImageRequests_{0};
  int displayImageReleases_ = 0;
  std::atomic<int> windowListRequests_{0};
  std::mutex holdMutex_;
  std::condition_variable holdChanged_;
  bool held_ = false;
  bool imagesHeld_ = false;
};

}  // namespace kavro::testing
