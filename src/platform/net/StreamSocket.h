#pragma once
// A blocking stream socket for short exchanges, every wait bounded: to a port on the loopback
// address or to a local (unix) socket. Plain sockets rather than a network library, so the
// program does not load one (and the Kerberos, proxy and compression libraries behind it) at
// start.
#include <QByteArray>
#include <QString>
#include <QtGlobal>

namespace platform::net {

class StreamSocket {
 public:
  enum class Failure { None, NoServer, Timeout, Closed, Other };

  StreamSocket() = default;
  ~StreamSocket();
  StreamSocket(const StreamSocket&) = delete;
  StreamSocket& operator=(const StreamSocket&) = delete;

  bool connectLoopback(quint16 port, int timeoutMs);
  // NoServer when nothing listens there (no such socket, or refused).
  bool connectLocal(const QString& path, int timeoutMs);
  bool writeAll(const QByteArray& data, int timeoutMs);
  // Appends what arrives within the time (at least one byte); false when the peer closed
  // (Closed), the time ran out (Timeout) or the socket broke.
  bool readSome(QByteArray* buffer, int timeoutMs);
  void close();

  Failure failure() const { return failure_; }

 private:
  bool finishConnect(int result, int timeoutMs);
  bool wait(short events, int timeoutMs);

  int fd_ = -1;
  Failure failure_ = Failure::None;
};

}  // namespace platform::net
