#include "shell/SingleInstance.h"

#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QElapsedTimer>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QUrl>
#include <climits>
#include <cerrno>
#include <cstring>
#include <utility>
#include <vector>
#include <fcntl.h>
#include <poll.h>
#include <time.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include "platform/foundation/Folders.h"
#include "platform/net/StreamSocket.h"
#include "shell/EarlyHandover.h"

namespace shell {

namespace {

constexpr int kMaxPathBytes = PATH_MAX;
constexpr int kMaxActionBytes = 256;
// Every file at its longest with every byte escaped, and room for the rest.
constexpr qint64 kMaxMessage = qint64(LaunchRequest::kMaxFiles) * kMaxPathBytes * 6 + 4096;
const char kReply[] = "ok\n";

// Holds `path` locked for its life. flock rather than a lock file with contents: a holder
// that crashed lets go by itself, and nothing is synced to disk, which cost a start up to a
// quarter of a second where the folder is not in memory.
class StartLock {
 public:
  // False when the lock is not had within timeoutMs or the file cannot be made.
  bool acquire(const QString& path, int timeoutMs) {
    path_ = QFile::encodeName(path);
    QElapsedTimer clock;
    clock.start();
    for (;;) {
      const int fd = ::open(path_.constData(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
      if (fd < 0) return false;
      if (::flock(fd, LOCK_EX | LOCK_NB) == 0) {
        // The holder before us removes the file as it lets go: ours must still be the one there.
        if (holds(fd)) return true;
        continue;
      }
      const int error = errno;
      ::close(fd);
      if ((error != EWOULDBLOCK && error != EINTR) || clock.elapsed() >= timeoutMs) return false;
      ::usleep(5000);
    }
  }
  // Takes over the adopted lock when it is on `path`'s file.
  bool adopt(const QString& path);
  ~StartLock() {
    if (fd_ < 0) return;
    ::unlink(path_.constData());
    ::close(fd_);
  }

 private:
  // Keeps the locked fd when it is on the file the path names now, else closes it.
  bool holds(int fd) {
    struct stat held {}, named {};
    if (::fstat(fd, &held) == 0 && ::stat(path_.constData(), &named) == 0 && held.st_dev == named.st_dev &&
        held.st_ino == named.st_ino) {
      fd_ = fd;
      return true;
    }
    ::close(fd);
    return false;
  }

  QByteArray path_;
  int fd_ = -1;
};

}  // namespace

QByteArray LaunchRequest::toMessage() const {
  QJsonObject o{{"files", QJsonArray::fromStringList(files)}, {"action", action}};
  return QJsonDocument(o).toJson(QJsonDocument::Compact) + '\n';
}

bool LaunchRequest::isWithinLimits() const {
  if (files.size() > kMaxFiles || action.toUtf8().size() > kMaxActionBytes) return false;
  for (const QString& f : files)
    if (f.toUtf8().size() > kMaxPathBytes) return false;
  return true;
}

std::unique_ptr<LaunchRequest> LaunchRequest::fromMessage(const QByteArray& message) {
  const QJsonDocument doc = QJsonDocument::fromJson(message.trimmed());
  if (!doc.isObject()) return nullptr;
  const QJsonObject o = doc.object();
  if (!o.value("files").isArray() || !o.value("action").isString()) return nullptr;
  auto r = std::make_unique<LaunchRequest>();
  for (const QJsonValue& v : o.value("files").toArray())
    if (v.isString() && !v.toString().isEmpty()) r->files << v.toString();
  r->action = o.value("action").toString();
  if (!r->isWithinLimits()) return nullptr;
  return r;
}

namespace {

const QStringList kActionNames = [] {
  QStringList names;
  for (const char* name : earlyhandover::kActions) names << QString::fromLatin1(name);
  return names;
}();

QString actionList() {
  return kActionNames.mid(0, kActionNames.size() - 1).join(QStringLiteral(", ")) + QStringLiteral(" or ") +
         kActionNames.last();
}

}  // namespace

CommandLine parseCommandLine(const QStringList& arguments, const QString& workingDirectory) {
  CommandLine line;
  LaunchRequest& r = line.request;
  const QDir cwd(workingDirectory);
  bool optionsEnd = false;
  for (int i = 0; i < arguments.size(); ++i) {
    const QString& a = arguments[i];
    if (optionsEnd || !a.startsWith('-') || a == QLatin1String("-")) {
      if (a.startsWith(QLatin1String("file:"))) {
        const QUrl url(a);
        if (url.isLocalFile()) r.files << QDir::cleanPath(url.toLocalFile());
      } else if (!a.isEmpty()) {
        r.files << QDir::cleanPath(cwd.absoluteFilePath(a));
      }
    } else if (a == QLatin1String("--")) {
      optionsEnd = true;
    } else if (a == QLatin1String("--help") || a == QLatin1String("-h")) {
      return {CommandLine::Kind::Help, {}, {}};
    } else if (a == QLatin1String("--version") || a == QLatin1String("-v")) {
      return {CommandLine::Kind::Version, {}, {}};
    } else if (a == QLatin1String("--action") || a.startsWith(QLatin1String("--action="))) {
      const QString name = a.size() > 8 ? a.mid(9) : i + 1 < arguments.size() ? arguments[++i] : QString();
      // Answered here: the running program would only log a name it does not know.
      if (!kActionNames.contains(name)) return {CommandLine::Kind::UnknownAction, {}, name};
      r.action = name;
    } else {
      return {CommandLine::Kind::UnknownOption, {}, a};
    }
  }
  return line;
}

QString usageText(const QString& programName) {
  return QStringLiteral(
             "Usage: %1 [--action NAME] [FILE...]\n"
             "Starts Kavro in the tray, or hands the files and the action to the Kavro already running.\n"
             "\n"
             "  FILE            an image (path or file:// URL) to open in the editor\n"
             "  --action NAME   %2\n"
             "  -h, --help      print this help and exit\n"
             "  -v, --version   print the version and exit\n")
      .arg(programName, actionList());
}

namespace {

// A folder only this user can enter: a real folder (not a link), owned by us, with no access
// for group or others. A folder of ours that is too open is closed; a foreign one is refused.
bool isPrivateFolder(const QString& path, QString* reason) {
  const QByteArray p = QFile::encodeName(path);
  struct stat st {};
  if (::lstat(p.constData(), &st) != 0) {
    if (reason) *reason = QStringLiteral("%1: %2").arg(path, QString::fromLocal8Bit(std::strerror(errno)));
    return false;
  }
  if (!S_ISDIR(st.st_mode)) {
    if (reason) *reason = QStringLiteral("%1 is not a folder").arg(path);
    return false;
  }
  if (st.st_uid != ::getuid()) {
    if (reason) *reason = QStringLiteral("%1 belongs to another user").arg(path);
    return false;
  }
  if ((st.st_mode & 077) != 0 && ::chmod(p.constData(), 0700) != 0) {
    if (reason) *reason = QStringLiteral("%1 is open to other users").arg(path);
    return false;
  }
  return true;
}

}  // namespace

QString SingleInstance::privateFolder(QString* reason) {
  const QString runtime = QFile::decodeName(qgetenv("XDG_RUNTIME_DIR"));
  QString why;
  if (!runtime.isEmpty() && QDir::isAbsolutePath(runtime) && isPrivateFolder(runtime, &why)) return runtime;
  // No usable runtime folder: a folder of our own in the user's cache, never a shared one
  // such as /tmp, where another user could plant it first.
  const QString cache = platform::folders::cache();
  if (!cache.isEmpty()) {
    const QString run = cache + "/run";
    ::mkdir(QFile::encodeName(run).constData(), 0700);
    if (isPrivateFolder(run, &why)) return run;
  }
  if (reason) *reason = why.isEmpty() ? QStringLiteral("no private folder for the socket") : why;
  return {};
}

QString SingleInstance::defaultServerName(QString* reason) {
  const QString folder = privateFolder(reason);
  if (folder.isEmpty()) return {};
  QString display = QString::fromLocal8Bit(qgetenv("DISPLAY"));
  display.replace(QRegularExpression("[^A-Za-z0-9.]"), "_");
  return QStringLiteral("%1/kavro-%2%3.socket").arg(folder).arg(getuid()).arg(display.isEmpty() ? "" : "-" + display);
}

static int g_adoptedLock = -1;  // taken over by the next claim

bool StartLock::adopt(const QString& path) {
  const int fd = std::exchange(g_adoptedLock, -1);
  if (fd < 0) return false;
  path_ = QFile::encodeName(path);
  return holds(fd);
}

void SingleInstance::adoptStartLock(int fd) {
  if (g_adoptedLock >= 0) ::close(g_adoptedLock);
  g_adoptedLock = fd;
}

SingleInstance::SingleInstance(const QString& serverName) : name_(serverName) {}

SingleInstance::~SingleInstance() {
  if (server_.joinable()) {
    const char one = 1;
    while (::write(wake_[1], &one, 1) < 0 && errno == EINTR) {
    }
    server_.join();
  }
  for (int fd : wake_)
    if (fd >= 0) ::close(fd);
  if (listenFd_ < 0) return;
  ::close(listenFd_);
  ::unlink(QFile::encodeName(name_).constData());
}

SingleInstance::Role SingleInstance::claimOrHandOver(const LaunchRequest& request, int timeoutMs, int lockWaitMs) {
  if (name_.isEmpty()) return Role::Failed;
  // Two starts at once must not both become the running instance. The one that holds the lock
  // is alive and listens soon: waited for, so that no request of a burst at its start is lost.
  StartLock lock;
  if (!lock.adopt(name_ + ".lock") && !lock.acquire(name_ + ".lock", lockWaitMs)) {
    qWarning().noquote() << "kavro: cannot lock" << name_ + ".lock";
    return handOver(request, timeoutMs) == Delivery::Delivered ? Role::HandedOver : Role::Failed;
  }
  switch (handOver(request, timeoutMs)) {
    case Delivery::Delivered:
      return Role::HandedOver;
    case Delivery::Unanswered:
      return Role::Unanswered;
    case Delivery::NoServer:
      break;
  }
  QString why;
  if (!listen(&why)) {
    qWarning().noquote() << "kavro: cannot listen on" << name_ << ":" << why;
    return Role::Failed;
  }
  return Role::Primary;
}

bool SingleInstance::listen(QString* why) {
  const QByteArray path = QFile::encodeName(name_);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  if (size_t(path.size()) >= sizeof address.sun_path) {
    *why = QStringLiteral("the path is too long for a socket");
    return false;
  }
  std::memcpy(address.sun_path, path.constData(), size_t(path.size()));
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  // Nobody listens: a socket left behind by a program that ended is stale.
  ::unlink(path.constData());
  if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::chmod(path.constData(), 0600) != 0 || ::listen(fd, SOMAXCONN) != 0 || ::pipe2(wake_, O_CLOEXEC) != 0) {
    *why = QString::fromLocal8Bit(std::strerror(errno));
    if (fd >= 0) ::close(fd);
    ::unlink(path.constData());
    return false;
  }
  listenFd_ = fd;
  server_ = std::thread([this] { serve(); });
  return true;
}

SingleInstance::Delivery SingleInstance::handOver(const LaunchRequest& request, int timeoutMs) {
  platform::net::StreamSocket socket;
  if (!socket.connectLocal(name_, timeoutMs))
    return socket.failure() == platform::net::StreamSocket::Failure::NoServer ? Delivery::NoServer : Delivery::Unanswered;
  if (!socket.writeAll(request.toMessage(), timeoutMs)) return Delivery::Unanswered;
  QByteArray reply;
  while (!reply.contains('\n'))
    if (!socket.readSome(&reply, timeoutMs)) return Delivery::Unanswered;
  return reply.left(reply.indexOf('\n') + 1) == kReply ? Delivery::Delivered : Delivery::Unanswered;
}

namespace {

// One later start's connection: its request line, then the reply and the end.
struct Connection {
  int fd;
  qint64 deadline;
  QByteArray buffer;
};

qint64 nowMs() {
  timespec t{};
  ::clock_gettime(CLOCK_MONOTONIC, &t);
  return qint64(t.tv_sec) * 1000 + t.tv_nsec / 1000000;
}

// Reads what came; a request taken is answered and returned, and the connection is done (as
// it is when it broke or sent what is no request).
enum class Read { More, Done };
Read readFrom(Connection& c, std::unique_ptr<LaunchRequest>* taken) {
  char chunk[64 * 1024];
  for (;;) {
    const ssize_t n = ::recv(c.fd, chunk, sizeof chunk, MSG_DONTWAIT);
    if (n > 0) {
      c.buffer.append(chunk, qsizetype(n));
      if (c.buffer.size() > kMaxMessage + 1) break;
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
    return Read::Done;  // closed by the other end, or broken
  }
  const qsizetype end = c.buffer.indexOf('\n');
  if (end < 0 || end >= kMaxMessage) return end >= 0 || c.buffer.size() > kMaxMessage ? Read::Done : Read::More;
  *taken = LaunchRequest::fromMessage(c.buffer.left(end + 1));
  // The reply fits the fresh socket's buffer; the other end reads it, then the end.
  if (*taken) ::send(c.fd, kReply, sizeof kReply - 1, MSG_NOSIGNAL | MSG_DONTWAIT);
  return Read::Done;
}

}  // namespace

void SingleInstance::serve() {
  std::vector<Connection> open, kept;
  std::vector<pollfd> polled;
  for (;;) {
    const qint64 now = nowMs();
    qint64 timeout = -1;
    for (const Connection& c : open) timeout = std::max<qint64>(0, timeout < 0 ? c.deadline - now : std::min(timeout, c.deadline - now));
    polled.assign({{wake_[0], POLLIN, 0}, {int(open.size()) < kMaxConnections ? listenFd_ : -1, POLLIN, 0}});
    for (const Connection& c : open) polled.push_back({c.fd, POLLIN, 0});
    if (::poll(polled.data(), nfds_t(polled.size()), int(timeout)) < 0 && errno != EINTR) break;
    if (polled[0].revents) break;
    const qint64 after = nowMs();
    kept.clear();
    for (size_t i = 0; i < open.size(); ++i) {
      Connection& c = open[i];
      std::unique_ptr<LaunchRequest> request;
      const bool done = (polled[i + 2].revents && readFrom(c, &request) == Read::Done) || after >= c.deadline;
      if (!done) {
        kept.push_back(std::move(c));
        continue;
      }
      ::close(c.fd);
      connections_.fetch_sub(1);
      // Taken now, handled once the main thread turns its loop (and the program lets them go).
      if (request)
        QMetaObject::invokeMethod(this, [this, r = *request] { deliver(r); }, Qt::QueuedConnection);
    }
    open.swap(kept);
    while (int(open.size()) < kMaxConnections) {
      const int fd = ::accept4(listenFd_, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
      if (fd < 0) {
        if (errno == EINTR || errno == ECONNABORTED) continue;
        // Out of descriptors: the waiting start stays in the backlog; tried again in a moment
        // rather than at once, which would spin.
        if (errno == EMFILE || errno == ENFILE) ::usleep(50000);
        break;  // none waiting
      }
      open.push_back({fd, after + idleTimeoutMs_.load(), {}});
      connections_.fetch_add(1);
    }
  }
  for (const Connection& c : open) ::close(c.fd);
  connections_.store(0);
}

void SingleInstance::deliver(const LaunchRequest& request) {
  waiting_ << request;
  holdRequests(held_);
}

void SingleInstance::holdRequests(bool hold) {
  held_ = hold;
  while (!held_ && onRequest && !waiting_.isEmpty()) onRequest(waiting_.takeFirst());
}

}  // namespace shell
