#include "capture/DevToolsPage.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRandomGenerator>
#include <QUrl>

#include "platform/foundation/FileIO.h"
#include "platform/net/StreamSocket.h"

namespace DevToolsPage {

namespace {

constexpr int kTimeoutMs = 5000;
constexpr qint64 kMaxReply = 16 << 20;

std::optional<quint16> portFrom(const QByteArray& text) {
  bool ok = false;
  const uint port = text.trimmed().toUInt(&ok);
  if (!ok || port == 0 || port > 65535) return std::nullopt;
  return quint16(port);
}

using platform::net::StreamSocket;

// Reads until `done` holds for what arrived, the peer closes, or the time is up.
template <class Done>
bool readUntil(StreamSocket& socket, QByteArray* buffer, Done done) {
  while (!done(*buffer)) {
    if (buffer->size() > kMaxReply) return false;
    if (!socket.readSome(buffer, kTimeoutMs)) return done(*buffer);
  }
  return true;
}

bool connectLocal(StreamSocket& socket, quint16 port) { return socket.connectLoopback(port, kTimeoutMs); }

// GET of a small JSON document from the debugging port.
std::optional<QJsonDocument> getJson(quint16 port, const QByteArray& path) {
  StreamSocket socket;
  if (!connectLocal(socket, port)) return std::nullopt;
  if (!socket.writeAll("GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1:" + QByteArray::number(port) +
                           "\r\nConnection: close\r\n\r\n",
                       kTimeoutMs))
    return std::nullopt;
  QByteArray reply;
  readUntil(socket, &reply, wire::httpReplyComplete);
  return wire::jsonOfHttpReply(reply);
}

// One WebSocket to a page target, client side (RFC 6455): masked text frames out, plain
// frames in.
class PageSocket {
 public:
  bool open(quint16 port, const QByteArray& path) {
    if (!connectLocal(socket_, port)) return false;
    QByteArray key(16, '\0');
    for (char& c : key) c = char(QRandomGenerator::global()->bounded(256));
    if (!socket_.writeAll("GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1:" + QByteArray::number(port) +
                              "\r\nUpgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Key: " +
                              key.toBase64() + "\r\nSec-WebSocket-Version: 13\r\n\r\n",
                          kTimeoutMs))
      return false;
    if (!readUntil(socket_, &buffer_, [](const QByteArray& b) { return b.contains("\r\n\r\n"); })) return false;
    if (!buffer_.startsWith("HTTP/1.1 101")) return false;
    buffer_.remove(0, buffer_.indexOf("\r\n\r\n") + 4);
    return true;
  }

  bool send(const QByteArray& text) {
    QByteArray frame;
    frame.append(char(0x81));  // final text frame
    const qint64 n = text.size();
    if (n < 126) {
      frame.append(char(0x80 | n));
    } else if (n < 65536) {
      frame.append(char(0x80 | 126));
      frame.append(char(n >> 8)).append(char(n & 0xff));
    } else {
      frame.append(char(0x80 | 127));
      for (int i = 7; i >= 0; --i) frame.append(char((n >> (8 * i)) & 0xff));
    }
    char mask[4];
    for (char& c : mask) c = char(QRandomGenerator::global()->bounded(256));
    frame.append(mask, 4);
    for (qint64 i = 0; i < n; ++i) frame.append(char(text[i] ^ mask[i % 4]));
    return socket_.writeAll(frame, kTimeoutMs);
  }

  // The next whole text message; none when the peer closes, times out or breaks the framing.
  std::optional<QByteArray> receive() {
    QByteArray message;
    for (;;) {
      switch (wire::takeFrames(&buffer_, &message)) {
        case wire::Frames::Message:
          return message;
        case wire::Frames::Closed:
        case wire::Frames::TooLarge:
          return std::nullopt;
        case wire::Frames::NeedMore:
          if (!readUntil(socket_, &buffer_, [](const QByteArray& b) { return wire::frameLength(b) >= 0; }))
            return std::nullopt;
      }
    }
  }

 private:
  StreamSocket socket_;
  QByteArray buffer_;
};

// Runtime.evaluate in the page behind the socket; the reply's result object.
std::optional<QJsonObject> evaluateOn(PageSocket& page, const QString& script) {
  const QJsonObject request{{"id", 1},
                            {"method", "Runtime.evaluate"},
                            {"params", QJsonObject{{"expression", script}, {"returnByValue", true}, {"awaitPromise", true}}}};
  if (!page.send(QJsonDocument(request).toJson(QJsonDocument::Compact))) return std::nullopt;
  for (int events = 0; events < 1000; ++events) {
    const auto message = page.receive();
    if (!message) return std::nullopt;
    QJsonObject result;
    switch (wire::evaluateAnswer(*message, 1, &result)) {
      case wire::Answer::Other:
        continue;
      case wire::Answer::Failed:
        return std::nullopt;
      case wire::Answer::Result:
        return result;
    }
  }
  return std::nullopt;
}

}  // namespace

std::optional<quint16> debuggingPortOfProcess(qint32 pid) {
  if (pid <= 0) return std::nullopt;
  const platform::ReadResult cmdline =
      platform::readRegularFile(QStringLiteral("/proc/%1/cmdline").arg(pid), 1 << 20);
  if (!cmdline) return std::nullopt;
  std::optional<quint16> port;
  bool anyPort = false;
  QByteArray userDataDir;
  // Arguments are NUL-separated, unless the process rewrote its title into one line.
  QByteArray line = cmdline.data;
  line.replace('\0', ' ');
  for (const QByteArray& arg : line.split(' ')) {
    if (arg.startsWith("--remote-debugging-port=")) {
      anyPort = true;
      port = portFrom(arg.mid(24));
    } else if (arg.startsWith("--user-data-dir=")) {
      userDataDir = arg.mid(16);
    }
  }
  if (port || !anyPort || userDataDir.isEmpty()) return port;
  // Port 0: the browser chose one and wrote it down.
  const platform::ReadResult active =
      platform::readRegularFile(QString::fromLocal8Bit(userDataDir) + QStringLiteral("/DevToolsActivePort"), 4096);
  if (!active) return std::nullopt;
  return portFrom(active.data.split('\n').value(0));
}

std::optional<QString> evaluate(quint16 port, const QString& script) {
  const auto list = getJson(port, "/json/list");
  if (!list || !list->isArray()) return std::nullopt;
  // The active tab is the page that is visible.
  for (const QByteArray& path : wire::pagePaths(*list)) {
    PageSocket page;
    if (!page.open(port, path)) continue;
    const auto visible = evaluateOn(page, QStringLiteral("document.visibilityState"));
    if (!visible || wire::textOf(*visible) != QLatin1String("visible")) continue;
    const auto result = evaluateOn(page, script);
    if (!result) return std::nullopt;
    return wire::textOf(*result);
  }
  return std::nullopt;
}

namespace wire {

bool httpReplyComplete(const QByteArray& r) {
  const qsizetype end = r.indexOf("\r\n\r\n");
  if (end < 0) return false;
  const QByteArray head = r.left(end).toLower();
  const qsizetype at = head.indexOf("content-length:");
  if (at < 0) return false;
  const qsizetype eol = head.indexOf("\r\n", at);
  const qint64 length = head.mid(at + 15, eol < 0 ? -1 : eol - at - 15).trimmed().toLongLong();
  return r.size() - end - 4 >= length;
}

std::optional<QJsonDocument> jsonOfHttpReply(const QByteArray& reply) {
  const qsizetype end = reply.indexOf("\r\n\r\n");
  if (!reply.startsWith("HTTP/1.1 200") || end < 0) return std::nullopt;
  QJsonParseError error;
  QJsonDocument doc = QJsonDocument::fromJson(reply.mid(end + 4), &error);
  if (error.error != QJsonParseError::NoError) return std::nullopt;
  return doc;
}

QList<QByteArray> pagePaths(const QJsonDocument& list) {
  QList<QByteArray> paths;
  for (const QJsonValue& target : list.array()) {
    const QJsonObject t = target.toObject();
    if (t.value("type").toString() != QLatin1String("page")) continue;
    // Only the path is taken: the socket goes to 127.0.0.1 whatever the list says. A URL
    // without an authority ("ws:x") has a relative path, which is no request target.
    const QUrl url(t.value("webSocketDebuggerUrl").toString());
    if (!url.isValid() || !url.path().startsWith('/')) continue;
    paths << url.path(QUrl::FullyEncoded).toUtf8();
  }
  return paths;
}

namespace {

int headerLength(uchar b1) {
  const int len7 = b1 & 0x7f;
  return 2 + (len7 == 126 ? 2 : len7 == 127 ? 8 : 0) + ((b1 & 0x80) ? 4 : 0);
}

}  // namespace

qint64 frameLength(const QByteArray& b) {
  if (b.size() < 2) return -1;
  const auto b1 = uchar(b[1]);
  const int header = headerLength(b1);
  if (b.size() < header) return -1;
  qint64 length = b1 & 0x7f;
  if (length == 126) length = (qint64(uchar(b[2])) << 8) | uchar(b[3]);
  else if (length == 127) {
    length = 0;
    for (int i = 0; i < 8; ++i) length = (length << 8) | uchar(b[2 + i]);
    if (length < 0 || length > kMaxReply) return -1;
  }
  return b.size() >= header + length ? header + length : -1;
}

Frames takeFrames(QByteArray* buffer, QByteArray* message) {
  for (;;) {
    const qint64 total = frameLength(*buffer);
    if (total < 0) return Frames::NeedMore;
    const auto b0 = uchar((*buffer)[0]), b1 = uchar((*buffer)[1]);
    const int header = headerLength(b1);
    const QByteArray payload = buffer->mid(header, total - header);
    buffer->remove(0, total);
    const int opcode = b0 & 0x0f;
    if (opcode == 0x8) return Frames::Closed;
    if (opcode == 0x9 || opcode == 0xa) continue;  // ping, pong
    message->append(payload);
    if (message->size() > kMaxReply) return Frames::TooLarge;
    if (b0 & 0x80) return Frames::Message;
  }
}

Answer evaluateAnswer(const QByteArray& message, int id, QJsonObject* result) {
  const QJsonObject reply = QJsonDocument::fromJson(message).object();
  if (reply.value("id").toInt() != id) return Answer::Other;
  const QJsonObject answer = reply.value("result").toObject();
  if (reply.contains("error") || answer.contains("exceptionDetails")) return Answer::Failed;
  *result = answer.value("result").toObject();
  return Answer::Result;
}

QString textOf(const QJsonObject& remote) {
  const QJsonValue v = remote.value("value");
  if (v.isString()) return v.toString();
  if (v.isDouble()) return QString::number(v.toDouble(), 'g', 17);
  if (v.isBool()) return v.toBool() ? QStringLiteral("true") : QStringLiteral("false");
  return QString();
}

}  // namespace wire

}  // namespace DevToolsPage
