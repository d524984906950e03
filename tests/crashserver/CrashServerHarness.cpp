/*
 * Runs the crash server as a child process and talks to it over loopback TCP, so tests can check
 * both its replies and what it stored. Request bytes are built in layers: a record is serialised,
 * gzipped and enciphered, put in a package, wrapped in an envelope and prefixed with a length.
 * RawClient sends them over HTTP and parses replies by hand from a buffer that outlives each read.
 * start() must have returned true before port() names a listening server. Stored rows come from
 * the database file through a separate Python process.
 */
#include "CrashServerHarness.h"

#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QFile>
#include <QJsonDocument>
#include <QTemporaryFile>
#include <QThread>

#include "crashreporter/util/DxlUtil.h"
#include "crashreporter/serial/DxlPkg.h"
#include "crashreporter/serial/RequestPacket.h"

namespace crashtest {

using Clock = std::chrono::steady_clock;

// Binding to port 0 lets the kernel choose, and getsockname reads the choice back. The port is
// free again once the socket closes, so another process may take it first; start() therefore tries
// several.
int freePort() {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  socklen_t len = sizeof a;
  getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  ::close(fd);
  return ntohs(a.sin_port);
}

ServerProcess::~ServerProcess() {
  if (running()) kill9();
  if (!logPath_.isEmpty()) QFile::remove(logPath_);
}

bool ServerProcess::start(const QString& db, const QStringList& extraArgs) {
  // The log file is made once and kept across restarts, so it gathers the output of every run.
  // Auto-removal is off because the file must outlive this local object; the destructor deletes
  // it.
  if (logPath_.isEmpty()) {
    QTemporaryFile log;
    log.setAutoRemove(false);
    if (!log.open()) return false;
    logPath_ = log.fileName();
  }
  kavro::testing::endsWithThisProgram(process_);
  for (int attempt = 0; attempt < 5; ++attempt) {
    port_ = freePort();
    process_.setStandardErrorFile(logPath_, QIODevice::Append);
    process_.setStandardOutputFile(logPath_, QIODevice::Append);
    process_.start(KAVRO_CRASH_SERVER, QStringList{"--port", QString::number(port_), "--db", db} + extraArgs);
    if (!process_.waitForStarted(10000)) return false;
    const QByteArray ready = QStringLiteral("listening on 127.0.0.1:%1").arg(port_).toUtf8();
    // 400 polls 25 ms apart give the server about ten seconds on each port. The awaited line
    // includes the port, so one logged for a different port does not count.
    for (int i = 0; i < 400 && running(); ++i) {
      if (errorLog().toUtf8().contains(ready)) return true;
      QThread::msleep(25);
    }
    if (running()) kill9();
    process_.waitForFinished(10000);
  }
  return false;
}

int ServerProcess::stop() {
  if (!running()) return -1;
  ::kill(pid_t(process_.processId()), SIGTERM);
  // A server that ignores SIGTERM for 20 s is killed and reported as -1, so a hang cannot pass for
  // a clean exit code.
  if (!process_.waitForFinished(20000)) {
    kill9();
    return -1;
  }
  return process_.exitStatus() == QProcess::NormalExit ? process_.exitCode() : -1;
}

void ServerProcess::kill9() {
  if (!running()) return;
  ::kill(pid_t(process_.processId()), SIGKILL);
  process_.waitForFinished(20000);
}

QString ServerProcess::errorLog() const {
  QFile f(logPath_);
  if (!f.open(QIODevice::ReadOnly)) return {};
  return QString::fromUtf8(f.read(16 * 1024 * 1024));
}

qint64 ServerProcess::peakRssKb() const {
  QFile f(QStringLiteral("/proc/%1/status").arg(pid()));
  if (!f.open(QIODevice::ReadOnly)) return 0;
  for (const QByteArray& line : f.read(64 * 1024).split('\n'))
    if (line.startsWith("VmHWM:")) return line.mid(6).trimmed().split(' ').value(0).toLongLong();
  return 0;
}

namespace {
QByteArray bytesOf(const analyticsvob::Bytes& b) {
  return QByteArray(reinterpret_cast<const char*>(b.data()), qsizetype(b.size()));
}
template <class Record>
QByteArray serialised(const Record& r) {
  analyticsvob::TeskOutputStream out;
  r.writeTo(out);
  return bytesOf(out.bytes());
}
}  // namespace

// Either step failing yields an empty array, not an error.
QByteArray seal(const QByteArray& plain, const std::string& key) {
  auto zipped = GZipDxlZipUtil().zip(plain);
  auto sealed = zipped ? DxlEncryptUtil::enCryptDES(*zipped, QString::fromStdString(key)) : std::nullopt;
  return sealed.value_or(QByteArray());
}

QByteArray frameSealed(int cmd, const QByteArray& sealed, const std::string& sessionId) {
  dxl::RequestPkg pkg;
  pkg.platformId = 4;
  pkg.productId = "io.kavro.test";
  pkg.bundleId = "io.kavro.test";
  pkg.productVersion = "1.0";
  pkg.sdkVersion = "1.0";
  pkg.cmd = cmd;
  pkg.sessionId = sessionId;
  pkg.sBuffer.assign(sealed.begin(), sealed.end());
  analyticsvob::RequestPacket envelope;
  envelope.sServantName = "DxlServer";
  envelope.sFuncName = "sync";
  envelope.put("detail", pkg);
  const QByteArray e = bytesOf(envelope.encode());
  QByteArray out(4, '\0');
  // The length counts its own four bytes and goes out high byte first: a 300-byte envelope gives
  // 304, sent as 00 00 01 30.
  const quint32 total = quint32(e.size() + 4);
  for (int i = 0; i < 4; ++i) out[i] = char(total >> (24 - 8 * i));
  return out + e;
}

QByteArray frame(int cmd, const QByteArray& payload, const std::string& sessionId, const std::string& key) {
  // An empty payload skips sealing, since gzipping nothing would still produce bytes.
  return frameSealed(cmd, payload.isEmpty() ? QByteArray() : seal(payload, key), sessionId);
}

QByteArray crashPayload(const std::string& callStack) {
  dxl::ExceptionUpload e;
  e.crashType = "100";
  e.exceptionType = "SIGSEGV";
  e.callStack = callStack;
  e.valueMap = {{"A33", "4242"}, {"A23", "1.0"}};
  dxl::ExceptionUploadPackage p;
  p.list = {e};
  return serialised(p);
}

QByteArray userInfoPayload() {
  dxl::SummaryInfo s;
  s.startTime = 1765500000000;
  s.startType = 1;
  s.userid = "user";
  dxl::UserInfoPackage p;
  p.type = 1;
  p.summaryInfos = {s};
  return serialised(p);
}

RawClient::~RawClient() { close(); }

// The source gives up its descriptor, or both destructors would close the same one.
RawClient::RawClient(RawClient&& other) noexcept : fd_(other.fd_), buffer_(std::move(other.buffer_)) { other.fd_ = -1; }

bool RawClient::connect(int port) {
  close();
  fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(uint16_t(port));
  return fd_ >= 0 && ::connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
}

bool RawClient::send(const QByteArray& bytes) {
  qsizetype done = 0;
  while (done < bytes.size()) {
    // One call may take only part of the bytes, hence the loop. MSG_NOSIGNAL makes a closed peer
    // an error return; SIGPIPE would end the test program.
    const ssize_t n = ::send(fd_, bytes.constData() + done, size_t(bytes.size() - done), MSG_NOSIGNAL);
    if (n <= 0) return false;
    done += n;
  }
  return true;
}

// Each extra header must bring its own CRLF, because the blank line that ends the headers follows
// directly.
bool RawClient::post(const QByteArray& body, const QByteArray& extraHeaders) {
  return send("POST /analytics/dxlsync HTTP/1.1\r\nHost: 127.0.0.1\r\npid: io.kavro.test\r\nContent-Length: " +
              QByteArray::number(body.size()) + "\r\n" + extraHeaders + "\r\n" + body);
}

// Bytes beyond one reply stay in buffer_ for the next call, so pipelined replies come out one at a
// time, in order. The deadline covers the whole reply; trickling bytes do not extend it.
HttpReply RawClient::read(std::chrono::milliseconds timeout) {
  HttpReply reply;
  const Clock::time_point end = Clock::now() + timeout;
  qsizetype headEnd = -1;
  qsizetype length = -1;
  for (;;) {
    if (headEnd < 0 && (headEnd = buffer_.indexOf("\r\n\r\n")) >= 0) {
      headEnd += 4;
      const QList<QByteArray> lines = buffer_.left(headEnd).split('\n');
      reply.status = lines.value(0).split(' ').value(1).toInt();
      // Without a Content-Length the body counts as empty, so the reply is complete at the end of
      // its headers.
      length = 0;
      for (const QByteArray& line : lines) {
        const QByteArray l = line.trimmed().toLower();
        if (l.startsWith("content-length:")) length = l.mid(15).trimmed().toLongLong();
        if (l == "connection: close") reply.closed = true;
      }
    }
    // With headers of 60 bytes and a length of 5, this waits for 65 bytes, then removes exactly
    // those.
    if (headEnd >= 0 && buffer_.size() >= headEnd + length) {
      reply.body = buffer_.mid(headEnd, length);
      buffer_.remove(0, headEnd + length);
      return reply;
    }
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now()).count();
    pollfd p{fd_, POLLIN, 0};
    // A time-out leaves closed false and keeps any partial reply buffered; end of stream or a
    // socket error sets closed.
    if (left <= 0 || ::poll(&p, 1, int(left)) <= 0) return {};
    char buf[65536];
    const ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
    if (n <= 0) return {0, {}, true};
    buffer_.append(buf, n);
  }
}

bool RawClient::waitClosed(std::chrono::milliseconds timeout) {
  const Clock::time_point end = Clock::now() + timeout;
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now()).count();
    pollfd p{fd_, POLLIN, 0};
    // Clamped at zero because poll waits forever on a negative time-out; a time-out of 0 ms thus
    // checks once without blocking. Data that arrives is discarded.
    if (::poll(&p, 1, int(std::max<long long>(left, 0))) <= 0) return false;
    char buf[4096];
    const ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
    if (n <= 0) return true;
  }
}

void RawClient::close() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  // Leftover bytes must not be parsed as a reply on the next connection.
  buffer_.clear();
}

HttpReply postOnce(int port, const QByteArray& body, std::chrono::milliseconds timeout) {
  RawClient c;
  if (!c.connect(port) || !c.post(body)) return {};
  return c.read(timeout);
}

QByteArray runPython(const QString& script, const QStringList& args) {
  QProcess p;
  p.start("python3", QStringList{"-c", script} + args);
  if (!p.waitForFinished(120000)) p.kill();
  return p.readAllStandardOutput().trimmed();
}

// If the script fails it prints no JSON, and parsing nothing gives an empty array, the same result
// as a table without rows.
QJsonArray storedRows(const QString& db) {
  return QJsonDocument::fromJson(
             runPython("import sqlite3,sys,json;c=sqlite3.connect(sys.argv[1]);"
                       "print(json.dumps([[r[0],json.loads(r[1]),json.loads(r[2])] for r in "
                       "c.execute('select cmd, headers, payload from requests order by id')]))",
                       {db}))
      .array();
}

}  // namespace crashtest
