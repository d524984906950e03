#include "stickers/ArtRenderer.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QDir>
#include <QFileInfo>
#include <QImage>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <mutex>

#include "platform/graphics/ImageIO.h"
#include "stickers/pdf/ArtLimits.h"
#include "stickers/pdf/ArtProtocol.h"

extern char** environ;

namespace stickers::art {
namespace {

using Clock = std::chrono::steady_clock;
using namespace stickers::artwire;
namespace limits = stickers::artlimits;

// The renderer sits in the folder of the program's shared libraries (the build's lib/, the
// installed lib/), which holds the library this function comes from.
QString executablePath() {
  Dl_info info{};
  if (::dladdr(reinterpret_cast<void*>(&platform::imageio::prepare), &info) && info.dli_fname) {
    const QString beside = QFileInfo(QString::fromLocal8Bit(info.dli_fname)).absoluteDir().filePath(kExecutableName);
    if (QFileInfo(beside).isExecutable()) return beside;
  }
  const QString exe = QFileInfo(QStringLiteral("/proc/self/exe")).canonicalFilePath();
  return QFileInfo(exe).absoluteDir().filePath(QStringLiteral("../lib/") + kExecutableName);
}

int msLeft(Clock::time_point deadline) {
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
  return left <= 0 ? 0 : int(std::min<long long>(left, 60000));
}

enum class Io { Done, TimedOut, Closed };

Io sendAll(int fd, const char* p, size_t n, Clock::time_point deadline) {
  while (n > 0) {
    const ssize_t put = ::send(fd, p, n, MSG_NOSIGNAL);
    if (put > 0) {
      p += put;
      n -= size_t(put);
      continue;
    }
    if (put < 0 && errno == EINTR) continue;
    if (put < 0 && errno != EAGAIN) return Io::Closed;
    pollfd w{fd, POLLOUT, 0};
    const int left = msLeft(deadline);
    if (left == 0) return Io::TimedOut;
    if (::poll(&w, 1, left) == 0) return Io::TimedOut;
  }
  return Io::Done;
}

Io receiveAll(int fd, char* p, size_t n, Clock::time_point deadline) {
  while (n > 0) {
    const ssize_t got = ::recv(fd, p, n, 0);
    if (got > 0) {
      p += got;
      n -= size_t(got);
      continue;
    }
    if (got == 0) return Io::Closed;
    if (errno == EINTR) continue;
    if (errno != EAGAIN) return Io::Closed;
    pollfd r{fd, POLLIN, 0};
    const int left = msLeft(deadline);
    if (left == 0) return Io::TimedOut;
    if (::poll(&r, 1, left) == 0) return Io::TimedOut;
  }
  return Io::Done;
}

class Renderer {
 public:
  ~Renderer() { end(true); }

  Result render(const QByteArray& data, int box, qint64 imagePixels, qint64 bitmapPixels) {
    const std::lock_guard lock(mutex_);
    if (quint64(data.size()) > kMaxDataBytes)
      return {{}, QStringLiteral("the art is larger than %1 bytes").arg(kMaxDataBytes), true};
    // One that has been idle this long may be ending by itself: a fresh one is surer.
    if (fd_ >= 0 && Clock::now() - lastUse_ > std::chrono::seconds(limits::kIdleSeconds - 1)) end(false);
    for (int attempt = 0;; ++attempt) {
      if (fd_ < 0) {
        const QString why = start();
        if (!why.isEmpty()) return {{}, why, false};
      }
      const Clock::time_point deadline =
          Clock::now() + std::chrono::milliseconds(qint64(limits::kRequestSeconds * 1000));
      Request request{kRequestMagic, box, imagePixels, bitmapPixels, quint64(data.size())};
      Io io = sendAll(fd_, reinterpret_cast<const char*>(&request), sizeof request, deadline);
      if (io == Io::Done) io = sendAll(fd_, data.constData(), size_t(data.size()), deadline);
      Reply reply{};
      if (io == Io::Done) io = receiveAll(fd_, reinterpret_cast<char*>(&reply), sizeof reply, deadline);
      if (io == Io::Done) return readReply(reply, data.startsWith("%PDF-"), box, bitmapPixels, deadline);
      if (io == Io::TimedOut) {
        end(true);
        return {{}, QStringLiteral("the art took longer than %1 s to draw").arg(limits::kRequestSeconds), true};
      }
      // The renderer went away: it ended for being idle just as the request came (once
      // more with a fresh one), or the art stopped it at a limit.
      const int status = end(false);
      if (attempt == 0 && WIFEXITED(status) && WEXITSTATUS(status) == kExitIdle) continue;
      return ended(status);
    }
  }

  // Read without waiting for a request under way.
  EndedRenderer lastEnded() {
    const std::lock_guard lock(stateMutex_);
    return lastEnded_;
  }
  pid_t runningPid() {
    const std::lock_guard lock(stateMutex_);
    return pid_;
  }
  void stop() {
    const std::lock_guard lock(mutex_);
    end(false);
  }

 private:
  QString start() {
    const QString path = executablePath();
    int ends[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0)
      return QStringLiteral("cannot start the sticker art renderer: %1").arg(QString::fromLocal8Bit(std::strerror(errno)));
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, ends[1], 0);
    posix_spawn_file_actions_adddup2(&actions, ends[1], 1);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addclosefrom_np(&actions, 3);
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    sigset_t none, all;
    sigemptyset(&none);
    sigfillset(&all);
    posix_spawnattr_setsigmask(&attr, &none);
    posix_spawnattr_setsigdefault(&attr, &all);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    const QByteArray file = QFile::encodeName(path);
    char* argv[] = {const_cast<char*>(file.constData()), nullptr};
    pid_t pid = 0;
    const int err = ::posix_spawn(&pid, file.constData(), &actions, &attr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
    ::close(ends[1]);
    if (err != 0) {
      ::close(ends[0]);
      return QStringLiteral("cannot start the sticker art renderer %1: %2").arg(path, QString::fromLocal8Bit(std::strerror(err)));
    }
    ::fcntl(ends[0], F_SETFL, ::fcntl(ends[0], F_GETFL) | O_NONBLOCK);
    fd_ = ends[0];
    const std::lock_guard state(stateMutex_);
    pid_ = pid;
    lastUse_ = Clock::now();
    return QString();
  }

  // Closes our end and reaps the renderer, killed at once or given a moment to end by itself.
  int end(bool kill) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
    if (pid_ <= 0) return 0;
    int status = 0;
    rusage usage{};
    pid_t reaped = 0;
    if (kill) {
      ::kill(pid_, SIGKILL);
    } else {
      // It ends at our closed end or has already ended; one that does not within a moment is killed.
      for (int i = 0; i < 200 && (reaped = ::wait4(pid_, &status, WNOHANG, &usage)) == 0; ++i) ::usleep(1000);
      if (reaped == 0) {
        ::kill(pid_, SIGKILL);
        kill = true;
      }
    }
    while (reaped == 0 || (reaped < 0 && errno == EINTR)) reaped = ::wait4(pid_, &status, 0, &usage);
    const std::lock_guard state(stateMutex_);
    lastEnded_ = {pid_, usage.ru_maxrss,
                  double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
                      double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6,
                  kill};
    pid_ = 0;
    return status;
  }

  Result ended(int status) {
    Result r;
    r.artRefused = true;
    if (WIFSIGNALED(status) && WTERMSIG(status) == SIGXCPU)
      r.error = QStringLiteral("the art took more than %1 s of processor time to draw").arg(limits::kRequestCpuSeconds);
    else if (WIFSIGNALED(status) && WTERMSIG(status) == SIGALRM)
      r.error = QStringLiteral("the art took longer than %1 s to draw").arg(limits::kRequestSeconds);
    else if ((WIFEXITED(status) && WEXITSTATUS(status) == kExitOutOfMemory) ||
             (WIFSIGNALED(status) && (WTERMSIG(status) == SIGABRT || WTERMSIG(status) == SIGSEGV)))
      r.error = QStringLiteral("the art needs more memory than sticker art may take");
    else if (WIFEXITED(status) && WEXITSTATUS(status) == 127) {
      r.error = QStringLiteral("the sticker art renderer cannot run here");
      r.artRefused = false;
    } else if (WIFSIGNALED(status))
      r.error = QStringLiteral("the sticker art renderer ended on signal %1").arg(WTERMSIG(status));
    else
      r.error = QStringLiteral("the sticker art renderer ended with status %1").arg(WEXITSTATUS(status));
    return r;
  }

  Result readReply(const Reply& reply, bool pdf, int box, qint64 bitmapPixels, Clock::time_point deadline) {
    const auto broken = [&](const QString& why) {
      end(true);
      return Result{{}, QStringLiteral("the sticker art renderer answered wrongly: ") + why, true};
    };
    if (reply.magic != kReplyMagic || reply.errorBytes > kMaxErrorBytes) return broken(QStringLiteral("no reply"));
    QByteArray why(qsizetype(reply.errorBytes), Qt::Uninitialized);
    if (receiveAll(fd_, why.data(), size_t(why.size()), deadline) != Io::Done) return broken(QStringLiteral("cut short"));
    if (!reply.ok) {
      lastUse_ = Clock::now();
      return {{}, QString::fromUtf8(why), true};
    }
    const qint64 w = reply.width, h = reply.height;
    // Exactly what was asked for: a page within its box, a bitmap within its pixels.
    const bool fits = w > 0 && h > 0 && (pdf ? w <= box && h <= box : w * h <= bitmapPixels);
    if (!fits || !(reply.pointWidth > 0) || !(reply.pointHeight > 0))
      return broken(QStringLiteral("a picture of %1 × %2").arg(w).arg(h));
    QImage pixels(int(w), int(h), QImage::Format_ARGB32_Premultiplied);
    if (pixels.isNull()) return {{}, QStringLiteral("no memory for a picture of %1 × %2").arg(w).arg(h), false};
    for (int y = 0; y < int(h); ++y)
      if (receiveAll(fd_, reinterpret_cast<char*>(pixels.scanLine(y)), size_t(w) * 4, deadline) != Io::Done)
        return broken(QStringLiteral("cut short"));
    lastUse_ = Clock::now();
    return {platform::Image(pixels, QSizeF(reply.pointWidth, reply.pointHeight)), QString(), false};
  }

  std::mutex mutex_;  // one request at a time
  int fd_ = -1;
  Clock::time_point lastUse_;
  std::mutex stateMutex_;  // what the accessors read
  pid_t pid_ = 0;
  EndedRenderer lastEnded_;
};

Renderer& renderer() {
  static Renderer* r = new Renderer;  // never destroyed: workers may still use it at exit
  return *r;
}

}  // namespace

Result render(const QByteArray& data, int box, qint64 imagePixels, qint64 bitmapPixels) {
  return renderer().render(data, box, imagePixels, bitmapPixels);
}

EndedRenderer lastEnded() { return renderer().lastEnded(); }

pid_t runningPid() { return renderer().runningPid(); }

void stop() { renderer().stop(); }

}  // namespace stickers::art
