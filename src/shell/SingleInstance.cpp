#include "shell/SingleInstance.h"

#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLocalSocket>
#include <QLockFile>
#include <QPointer>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTimer>
#include <QUrl>
#include <climits>
#include <cerrno>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/foundation/Folders.h"

namespace shell {

namespace {

constexpr int kMaxPathBytes = PATH_MAX;
constexpr int kMaxActionBytes = 256;
// Every file at its longest with every byte escaped, and room for the rest.
constexpr qint64 kMaxMessage = qint64(LaunchRequest::kMaxFiles) * kMaxPathBytes * 6 + 4096;
const char kReply[] = "ok\n";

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
    } else if (a == QLatin1String("--action") && i + 1 < arguments.size()) {
      r.action = arguments[++i];
    } else if (a.startsWith(QLatin1String("--action="))) {
      r.action = a.mid(9);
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
             "  --action NAME   areacap, windowcap, fullscreencap, timercap, recordCapture or scrollCapture\n"
             "  -h, --help      print this help and exit\n"
             "  -v, --version   print the version and exit\n")
      .arg(programName);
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

SingleInstance::SingleInstance(const QString& serverName) : name_(serverName) {}

SingleInstance::~SingleInstance() {
  if (server_) server_->close();
}

SingleInstance::Role SingleInstance::claimOrHandOver(const LaunchRequest& request, int timeoutMs) {
  if (name_.isEmpty()) return Role::Failed;
  // Two starts at once must not both become the running instance.
  QLockFile lock(name_ + ".lock");
  if (!lock.tryLock(timeoutMs)) {
    qWarning().noquote() << "kavro: cannot lock" << lock.fileName();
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
  // Nobody listens: a socket left behind by a program that ended is stale.
  QLocalServer::removeServer(name_);
  server_ = std::make_unique<QLocalServer>();
  server_->setSocketOptions(QLocalServer::UserAccessOption);
  if (!server_->listen(name_)) {
    qWarning().noquote() << "kavro: cannot listen on" << name_ << ":" << server_->errorString();
    server_.reset();
    return Role::Failed;
  }
  connect(server_.get(), &QLocalServer::newConnection, this, &SingleInstance::acceptConnection);
  return Role::Primary;
}

SingleInstance::Delivery SingleInstance::handOver(const LaunchRequest& request, int timeoutMs) {
  QLocalSocket socket;
  socket.connectToServer(name_);
  if (!socket.waitForConnected(timeoutMs)) {
    const auto e = socket.error();
    return e == QLocalSocket::ServerNotFoundError || e == QLocalSocket::ConnectionRefusedError
               ? Delivery::NoServer
               : Delivery::Unanswered;
  }
  socket.write(request.toMessage());
  if (!socket.waitForBytesWritten(timeoutMs)) return Delivery::Unanswered;
  while (!socket.canReadLine()) {
    if (!socket.waitForReadyRead(timeoutMs)) return Delivery::Unanswered;
  }
  return socket.readLine() == kReply ? Delivery::Delivered : Delivery::Unanswered;
}

void SingleInstance::acceptConnection() {
  while (QLocalSocket* socket = server_->nextPendingConnection()) {
    if (connections_ >= kMaxConnections) {
      socket->abort();
      socket->deleteLater();
      continue;
    }
    ++connections_;
    // Each connection ends in drop(), exactly once, and its memory goes with it.
    auto dropped = std::make_shared<bool>(false);
    auto drop = [this, socket, dropped] {
      if (*dropped) return;
      *dropped = true;
      --connections_;
      socket->abort();
      socket->deleteLater();
    };
    auto* idle = new QTimer(socket);
    idle->setSingleShot(true);
    connect(idle, &QTimer::timeout, socket, drop);
    idle->start(idleTimeoutMs_);
    connect(socket, &QLocalSocket::disconnected, socket, drop);
    connect(socket, &QLocalSocket::readyRead, socket, [this, socket, drop] {
      if (!socket->canReadLine()) {
        if (socket->bytesAvailable() > kMaxMessage) drop();
        return;
      }
      const auto request = LaunchRequest::fromMessage(socket->readLine(kMaxMessage + 1));
      if (!request) {
        drop();
        return;
      }
      socket->write(kReply);
      // A graceful close lets the reply out; the disconnection then drops the connection.
      socket->disconnectFromServer();
      if (onRequest) onRequest(*request);
    });
  }
}

}  // namespace shell
