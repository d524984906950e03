#pragma once
// A disk that fills up, for recordings: files that may grow only so far, and a window whose
// movie grows fast.
#include <sys/resource.h>

#include <QImage>
#include <QPainter>
#include <QWidget>
#include <csignal>

namespace zrtest {

// Files of this process may grow only so far while it lives, as on a full disk: writes past
// the limit fail (SIGXFSZ ignored) with EFBIG.
class FileSizeLimit {
 public:
  explicit FileSizeLimit(rlim_t bytes) {
    oldHandler_ = std::signal(SIGXFSZ, SIG_IGN);
    getrlimit(RLIMIT_FSIZE, &old_);
    rlimit limited = old_;
    limited.rlim_cur = bytes;
    ok_ = setrlimit(RLIMIT_FSIZE, &limited) == 0;
  }
  ~FileSizeLimit() {
    setrlimit(RLIMIT_FSIZE, &old_);
    std::signal(SIGXFSZ, oldHandler_);
  }
  bool ok() const { return ok_; }

 private:
  rlimit old_{};
  void (*oldHandler_)(int) = nullptr;
  bool ok_ = false;
};

// Fresh noise over an area every 30 ms: no frame of it compresses to much less than its
// pixels, so a movie of it grows quickly.
class NoiseWindow : public QWidget {
 public:
  explicit NoiseWindow(const QRect& geometry) : image_(geometry.size(), QImage::Format_RGB32) {
    setWindowFlags(Qt::FramelessWindowHint | Qt::X11BypassWindowManagerHint);
    setGeometry(geometry);
    startTimer(30);
  }

 protected:
  void timerEvent(QTimerEvent*) override {
    for (int y = 0; y < image_.height(); ++y) {
      auto* line = reinterpret_cast<quint32*>(image_.scanLine(y));
      for (int x = 0; x < image_.width(); ++x) line[x] = (seed_ = seed_ * 1664525u + 1013904223u) >> 8;
    }
    update();
  }
  void paintEvent(QPaintEvent*) override { QPainter(this).drawImage(0, 0, image_); }

 private:
  QImage image_;
  quint32 seed_ = 1;
};

}  // namespace zrtest
