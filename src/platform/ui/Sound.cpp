#include "platform/ui/Sound.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QDebug>
#include <QDir>
#include <QFileInfo>
#include <QHash>
#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/ui/sound/SoundPlayer.h"
#include "platform/ui/sound/WavFile.h"

extern char** environ;

namespace platform::sound {

namespace {

// Requests waiting for the worker, and players at once: a few each. A server that wakes up
// after a stall must not play a backlog all at once.
constexpr size_t kMaxQueued = 4;
constexpr size_t kMaxPlaying = 4;
constexpr qsizetype kMaxCached = 8;
// What a player says, kept from its end.
constexpr qsizetype kMaxSaid = 4096;
// A player past all of its own time limits by this much is stuck, and killed.
constexpr long long kPlayerMarginUs = 2'000'000;
// Without a process descriptor to wait on, how often a player's end is looked for.
constexpr int kReapPollMs = 20;

std::function<void(const QString&)>& testPlayer() {
  static std::function<void(const QString&)> player;
  return player;
}

QString& helperOverride() {
  static QString path;
  return path;
}

long long monotonicUs() {
  timespec t{};
  clock_gettime(CLOCK_MONOTONIC, &t);
  return t.tv_sec * 1'000'000LL + t.tv_nsec / 1000;
}

// The player program sits in the folder of the programs beside the folder of our libraries
// (bin/ and lib/, installed or in the build).
QString helperPath() {
  if (!helperOverride().isEmpty()) return helperOverride();
  Dl_info info{};
  if (!dladdr(reinterpret_cast<void*>(&helperPath), &info) || !info.dli_fname) return QStringLiteral(KAVRO_SOUND_PLAYER);
  const QString folder = QFileInfo(QFile::decodeName(info.dli_fname)).absolutePath();
  return QDir::cleanPath(folder + QStringLiteral("/../bin/" KAVRO_SOUND_PLAYER));
}

const char* formatName(WavSound::Encoding e) {
  switch (e) {
    case WavSound::Encoding::UInt8: return kSoundFormats[0];
    case WavSound::Encoding::Int16: return kSoundFormats[1];
    case WavSound::Encoding::Int24: return kSoundFormats[2];
    case WavSound::Encoding::Int32: return kSoundFormats[3];
    case WavSound::Encoding::Float32: return kSoundFormats[4];
  }
  return kSoundFormats[1];
}

// Each sound is played by a short-lived player process (kavro-sound), so the sound server's
// client library is never loaded here. One worker thread reads the files, starts the players,
// feeds them their samples, hears why one failed and reaps them; callers only queue a path.
class Players {
 public:
  static Players& instance() {
    static Players* players = new Players;  // outlives the exit routine that stops it
    return *players;
  }

  void play(const QString& path) {
    {
      std::lock_guard lock(mutex_);
      if (finished_) return;
      if (!thread_.joinable()) {
        wake_ = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
        if (wake_ < 0) {
          finished_ = true;
          qWarning("sounds are off: the sound thread cannot be made");
          return;
        }
        thread_ = std::thread([this] { run(); });
        qAddPostRoutine([] { instance().finish(); });
      }
      if (queue_.size() >= kMaxQueued) return;
      queue_.push_back({path, monotonicUs()});
    }
    const uint64_t one = 1;
    (void)!::write(wake_, &one, sizeof one);
  }

 private:
  struct Request {
    QString path;
    long long at;
  };
  struct Child {
    pid_t pid = -1;
    int pidfd = -1;
    int socket = -1;  // the player's standard input and error
    std::shared_ptr<const WavSound> sound;
    qsizetype written = 0;
    bool inputClosed = false;
    QByteArray said;
    long long killAt = 0;
    bool killed = false;
  };

  // At the application's end: the players still running are cut off, so quitting never waits
  // for a sound server.
  void finish() {
    {
      std::lock_guard lock(mutex_);
      if (finished_) return;
      finished_ = true;
    }
    const uint64_t one = 1;
    (void)!::write(wake_, &one, sizeof one);
    if (thread_.joinable()) thread_.join();
  }

  // --- the rest runs on the worker ---

  void run() {
    helper_ = helperPath();
    for (;;) {
      std::vector<Request> requests;
      {
        std::lock_guard lock(mutex_);
        if (finished_) break;
        requests.swap(queue_);
      }
      for (const Request& r : requests) start(r);
      wait();
      for (size_t i = children_.size(); i-- > 0;) tend(i);
    }
    for (Child& c : children_) {
      if (!c.killed) ::kill(c.pid, SIGKILL);
      while (::waitpid(c.pid, nullptr, 0) < 0 && errno == EINTR) {
      }
      closeFds(c);
    }
    children_.clear();
  }

  // Until a request comes, a player can be fed or heard, one ends, or one's time is up.
  void wait() {
    std::vector<pollfd> fds{{wake_, POLLIN, 0}};
    long long until = -1;
    bool reapByPolling = false;
    for (const Child& c : children_) {
      if (c.socket >= 0) fds.push_back({c.socket, short(POLLIN | (c.inputClosed ? 0 : POLLOUT)), 0});
      if (c.pidfd >= 0) fds.push_back({c.pidfd, POLLIN, 0});
      else reapByPolling = true;
      if (!c.killed) until = until < 0 ? c.killAt : std::min(until, c.killAt);
    }
    int timeout = -1;
    if (until >= 0) timeout = int(std::clamp<long long>((until - monotonicUs()) / 1000 + 1, 0, 60'000));
    if (reapByPolling) timeout = timeout < 0 ? kReapPollMs : std::min(timeout, kReapPollMs);
    if (::poll(fds.data(), nfds_t(fds.size()), timeout) > 0 && fds[0].revents) {
      uint64_t count = 0;
      while (::read(wake_, &count, sizeof count) > 0) {
      }
    }
  }

  // The sound of a file, read once; null (told once) for a file we cannot play.
  std::shared_ptr<const WavSound> soundAt(const QString& path) {
    if (const auto it = sounds_.constFind(path); it != sounds_.constEnd()) return *it;
    auto sound = std::make_shared<WavSound>();
    QString why;
    if (!loadWav(path, sound.get(), &why)) {
      qWarning().noquote() << "the sound" << path << "stays silent:" << why;
      sound.reset();
    }
    if (sounds_.size() >= kMaxCached) sounds_.clear();
    sounds_.insert(path, sound);
    return sound;
  }

  void start(const Request& r) {
    std::shared_ptr<const WavSound> sound = soundAt(r.path);
    if (!sound || children_.size() >= kMaxPlaying) return;
    int ends[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) < 0) return tell(QStringLiteral("sounds are off: %1").arg(QString::fromLocal8Bit(std::strerror(errno))));
    const QByteArray program = QFile::encodeName(helper_);
    const QByteArray rate = QByteArray::number(sound->sampleRate), channels = QByteArray::number(sound->channels);
    const QByteArray name = QFileInfo(r.path).fileName().toUtf8(), at = QByteArray::number(r.at);
    char* argv[] = {const_cast<char*>(program.constData()), const_cast<char*>(formatName(sound->encoding)),
                    const_cast<char*>(rate.constData()),    const_cast<char*>(channels.constData()),
                    const_cast<char*>(name.constData()),    const_cast<char*>(at.constData()),
                    nullptr};
    // Only its socket as standard input and error; default signal handling and none blocked.
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, ends[1], 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, ends[1], 2);
    posix_spawn_file_actions_addclosefrom_np(&actions, 3);
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    sigset_t none, reset;
    sigemptyset(&none);
    sigemptyset(&reset);
    for (int s : {SIGPIPE, SIGCHLD, SIGINT, SIGTERM, SIGHUP}) sigaddset(&reset, s);
    posix_spawnattr_setsigmask(&attr, &none);
    posix_spawnattr_setsigdefault(&attr, &reset);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    pid_t pid = -1;
    const int error = posix_spawn(&pid, program.constData(), &actions, &attr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
    ::close(ends[1]);
    if (error) {
      ::close(ends[0]);
      return tell(QStringLiteral("sounds are off: the sound player %1 cannot be started: %2")
                      .arg(helper_, QString::fromLocal8Bit(std::strerror(error))));
    }
    Child c;
    c.pid = pid;
    c.pidfd = int(::syscall(SYS_pidfd_open, pid, 0));  // -1 on an old kernel: then polled
    c.socket = ends[0];
    c.sound = std::move(sound);
    const long long length = (long long)c.sound->samples.size() / c.sound->bytesPerFrame * 1'000'000 / c.sound->sampleRate;
    c.killAt = monotonicUs() + kSoundInputUs + kSoundConnectUs + length + kSoundPlayGraceUs + kPlayerMarginUs;
    children_.push_back(std::move(c));
  }

  // Feeds the player, hears it, and when it has ended, takes its answer.
  void tend(size_t index) {
    Child& c = children_[index];
    if (c.socket >= 0) {
      const QByteArray& samples = c.sound->samples;
      while (!c.inputClosed && c.written < samples.size()) {
        const ssize_t n = ::send(c.socket, samples.constData() + c.written, size_t(samples.size() - c.written), MSG_DONTWAIT | MSG_NOSIGNAL);
        if (n > 0) c.written += n;
        else if (n < 0 && errno == EINTR) continue;
        else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
        else c.inputClosed = true;  // it has gone; its end says why
      }
      if (!c.inputClosed && c.written == samples.size()) {
        ::shutdown(c.socket, SHUT_WR);
        c.inputClosed = true;
      }
      hear(c);
    }
    int status = 0;
    const pid_t ended = ::waitpid(c.pid, &status, WNOHANG);
    if (ended == 0) {
      if (!c.killed && monotonicUs() >= c.killAt) {
        ::kill(c.pid, SIGKILL);
        c.killed = true;
      }
      return;
    }
    if (ended == c.pid) {
      hear(c);
      answer(c, status);
    }
    // Ended, or reaped by someone else (then it has nothing more to tell).
    closeFds(c);
    children_.erase(children_.begin() + qsizetype(index));
  }

  void hear(Child& c) {
    char buffer[1024];
    while (c.socket >= 0) {
      const ssize_t n = ::recv(c.socket, buffer, sizeof buffer, MSG_DONTWAIT);
      if (n > 0) {
        c.said.append(buffer, n);
        if (c.said.size() > kMaxSaid) c.said.remove(0, c.said.size() - kMaxSaid);
      } else if (n < 0 && errno == EINTR) {
        continue;
      } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
        break;
      } else {
        ::close(c.socket);  // its end of the socket is closed: nothing more comes
        c.socket = -1;
      }
    }
  }

  void answer(const Child& c, int status) {
    if (WIFEXITED(status) && WEXITSTATUS(status) == 0) {
      told_ = false;  // a later failure is news again
      // A sound dropped as too late: the player says so, and how late.
      const QByteArray last = c.said.trimmed().split('\n').last().trimmed();
      if (last.endsWith(kSoundDroppedAsLate)) qWarning().noquote() << QString::fromUtf8(last);
      return;
    }
    QString why;
    if (c.killed) {
      why = QStringLiteral("the sound player did not end in time");
    } else if (WIFSIGNALED(status)) {
      why = QStringLiteral("the sound player was ended by signal %1").arg(WTERMSIG(status));
    } else {
      const QList<QByteArray> lines = c.said.trimmed().split('\n');
      why = lines.isEmpty() || lines.last().trimmed().isEmpty()
                ? QStringLiteral("the sound player ended with status %1").arg(WEXITSTATUS(status))
                : QString::fromUtf8(lines.last().trimmed());
    }
    tell(QStringLiteral("sounds are silent: ") + why);
  }

  // Says why sounds are not heard, once until one is heard again.
  void tell(const QString& why) {
    if (told_) return;
    told_ = true;
    qWarning().noquote() << why;
  }

  static void closeFds(Child& c) {
    if (c.socket >= 0) ::close(c.socket);
    if (c.pidfd >= 0) ::close(c.pidfd);
    c.socket = c.pidfd = -1;
  }

  // Shared with the callers.
  std::mutex mutex_;
  std::vector<Request> queue_;
  bool finished_ = false;
  int wake_ = -1;
  std::thread thread_;
  // The worker's own.
  QString helper_;
  std::vector<Child> children_;
  QHash<QString, std::shared_ptr<const WavSound>> sounds_;
  bool told_ = false;
};

}  // namespace

void play(const QString& path) {
  if (testPlayer()) {
    testPlayer()(path);
    return;
  }
  if (!QCoreApplication::instance()) return;
  Players::instance().play(path);
}

void setPlayerForTesting(std::function<void(const QString&)> player) { testPlayer() = std::move(player); }

void setHelperForTesting(const QString& path) { helperOverride() = path; }

}  // namespace platform::sound
