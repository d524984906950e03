#pragma once
// A flash on the screen and a beep in the sound server's input at the same moment, and the
// judge that finds both in a movie: the recording tests and the recording bench measure how
// far apart a recorder puts them.
#include <fcntl.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <QList>
#include <QRect>
#include <QString>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <optional>
#include <thread>
#include <vector>

#include "support/RunProgram.h"

namespace kavro::testing {

// Sound written into the server's input pipe at the pace it is heard, and a window of the
// test's own that the same thread flashes white at the moment its beep starts, so picture and
// sound of a flash start together. With `busy`, the display server serves only us for that
// long before each flash, as a server busy with other clients keeps a recorder's grab waiting.
class FlashAndBeep {
 public:
  FlashAndBeep(const QString& pipe, const QRect& area, std::vector<double> beeps,
               std::chrono::milliseconds busy = std::chrono::milliseconds(0))
      : beeps_(std::move(beeps)), busy_(busy) {
    // Never blocking: a server that stops reading loses the sound, not the test.
    fd_ = ::open(pipe.toLocal8Bit().constData(), O_WRONLY | O_NONBLOCK);
    x_ = xcb_connect(nullptr, nullptr);
    xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(x_)).data;
    black_ = screen->black_pixel;
    white_ = screen->white_pixel;
    window_ = xcb_generate_id(x_);
    const uint32_t values[] = {black_, 1};
    xcb_create_window(x_, XCB_COPY_FROM_PARENT, window_, screen->root, int16_t(area.x()), int16_t(area.y()),
                      uint16_t(area.width()), uint16_t(area.height()), 0, XCB_WINDOW_CLASS_INPUT_OUTPUT,
                      screen->root_visual, XCB_CW_BACK_PIXEL | XCB_CW_OVERRIDE_REDIRECT, values);
    xcb_map_window(x_, window_);
    // On the screen once the server has answered: it is not managed, so mapped is shown.
    free(xcb_get_input_focus_reply(x_, xcb_get_input_focus(x_), nullptr));
    thread_ = std::thread([this] { run(); });
  }
  ~FlashAndBeep() {
    stop_ = true;
    thread_.join();
    xcb_destroy_window(x_, window_);
    xcb_disconnect(x_);
    if (fd_ >= 0) ::close(fd_);
  }
  bool ok() const { return fd_ >= 0 && !xcb_connection_has_error(x_); }
  // The sound has been flowing into the server for a tenth of a second.
  bool flowing() const { return blocks_ >= 10; }
  // Starts the beeps' clock: each beep comes that many seconds after this.
  void start() { started_ = true; }

 private:
  void paint(uint32_t pixel) {
    xcb_change_window_attributes(x_, window_, XCB_CW_BACK_PIXEL, &pixel);
    xcb_clear_area(x_, 0, window_, 0, 0, 0, 0);
    xcb_flush(x_);
  }
  void run() {
    using namespace std::chrono;
    constexpr int kRate = 48000, kBlock = 480;  // 10 ms
    const auto t0 = steady_clock::now();
    auto next = t0;
    std::optional<steady_clock::time_point> origin;
    qint64 phase = 0;
    size_t beep = 0;
    qint64 beepLeft = 0;
    steady_clock::time_point beepAt;
    bool lit = false, held = false;
    std::vector<int16_t> block(kBlock * 2);
    while (!stop_) {
      if (started_ && !origin) origin = steady_clock::now();
      // A flash comes only with a block written on time: after a delay the thread catches up
      // with blocks whose sound is due earlier than the flash would show.
      const auto now = steady_clock::now();
      if (origin && beep < beeps_.size() && !held && busy_.count() > 0 &&
          now >= *origin + duration<double>(beeps_[beep]) - busy_) {
        xcb_grab_server(x_);
        xcb_flush(x_);
        held = true;
      }
      if (origin && beep < beeps_.size() && now >= *origin + duration<double>(beeps_[beep]) &&
          now - next < milliseconds(3)) {
        ++beep;
        paint(white_);
        // The beep starts when the flash is on the screen: once the server has drawn it, which
        // a busy server does late.
        free(xcb_get_input_focus_reply(x_, xcb_get_input_focus(x_), nullptr));
        beepAt = steady_clock::now();
        beepLeft = kRate / 5;  // 200 ms
        if (held) {
          xcb_ungrab_server(x_);
          xcb_flush(x_);
          held = false;
        }
        lit = true;
      } else if (beepLeft == 0 && lit) {
        paint(black_);
        lit = false;
      }
      // A block holds the 10 ms just heard, as a microphone hands over its sound.
      const auto heard = next - microseconds(1000000 * kBlock / kRate);
      for (int i = 0; i < kBlock; ++i, ++phase) {
        const bool on = beepLeft > 0 && heard + nanoseconds(1000000000LL * i / kRate) >= beepAt;
        const int16_t v = on ? int16_t(12000 * std::sin(2 * M_PI * 1000 * double(phase) / kRate)) : 0;
        if (on) --beepLeft;
        block[size_t(i) * 2] = block[size_t(i) * 2 + 1] = v;
      }
      if (::write(fd_, block.data(), block.size() * sizeof(int16_t)) >= 0) ++blocks_;
      else if (errno != EAGAIN) return;
      next += microseconds(1000000 * kBlock / kRate);
      std::this_thread::sleep_until(next);
    }
  }

  std::vector<double> beeps_;
  const std::chrono::milliseconds busy_;
  int fd_ = -1;
  xcb_connection_t* x_ = nullptr;
  xcb_window_t window_ = 0;
  uint32_t black_ = 0, white_ = 0;
  std::atomic_bool stop_{false}, started_{false};
  std::atomic_int blocks_{0};
  std::thread thread_;
};

// When the area `crop` of the movie's frames turns white (each frame's time) and when its sound
// starts after a stretch of silence, in seconds of the movie. Empty, or why the movie could
// not be read.
inline QString flashesAndBeeps(const QString& path, const QRect& crop, QList<double>* flashes, QList<double>* onsets) {
  QByteArray times, gray, sound;
  QString why = runProgram("ffprobe", {"-v", "error", "-select_streams", "v:0", "-show_entries", "frame=pts_time",
                                       "-of", "csv=p=0", path},
                           &times);
  if (why.isEmpty())
    why = runProgram("ffmpeg", {"-v", "error", "-i", path, "-vf",
                                QString("crop=%1:%2:%3:%4,scale=1:1").arg(crop.width()).arg(crop.height()).arg(crop.x()).arg(crop.y()),
                                "-vsync", "passthrough", "-f", "rawvideo", "-pix_fmt", "gray", "-"},
                     &gray);
  if (why.isEmpty())
    why = runProgram("ffmpeg", {"-v", "error", "-i", path, "-map", "0:a", "-ac", "1", "-ar", "48000", "-f", "s16le", "-"},
                     &sound);
  if (!why.isEmpty()) return why;
  QList<double> stamps;
  for (const QByteArray& line : times.split('\n')) {
    const QByteArray value = line.trimmed().split(',').first();
    if (!value.isEmpty()) stamps << value.toDouble();
  }
  if (stamps.size() != gray.size()) return "frame times and frames differ in number";
  for (int f = 1; f < stamps.size(); ++f)
    if (uchar(gray[f]) > 128 && uchar(gray[f - 1]) <= 128) *flashes << stamps[f];
  const auto* samples = reinterpret_cast<const int16_t*>(sound.constData());
  const qsizetype count = sound.size() / 2;
  qsizetype quietSince = 0;
  for (qsizetype i = 0; i < count; ++i) {
    if (std::abs(samples[i]) < 2000) continue;
    if (i - quietSince > 4800) *onsets << double(i) / 48000;
    quietSince = i;
  }
  return {};
}

}  // namespace kavro::testing
