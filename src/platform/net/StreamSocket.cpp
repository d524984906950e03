/*
 * Gives blocking calls with time limits over one non-blocking stream socket, to a loopback port or
 * a local path. Both connect calls drop the old descriptor, clear failure_ and leave the outcome
 * of connect() to finishConnect(). writeAll() and readSome() try the system call first and go to
 * wait() only when it would block. A timeout or a failed system call leaves its kind in failure_.
 */
#include "platform/net/StreamSocket.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <QDeadlineTimer>
#include <QFile>
#include <QThread>
#include <cerrno>
#include <cstring>

namespace platform::net {

StreamSocket::~StreamSocket() { close(); }

void StreamSocket::close() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

bool StreamSocket::wait(short events, int timeoutMs) {
  QDeadlineTimer deadline(timeoutMs);
  for (;;) {
    pollfd p{fd_, events, 0};
    // The time left is worked out afresh on each pass, so signals that interrupt poll() do not
    // stretch the limit.
    const int n = ::poll(&p, 1, int(deadline.remainingTime()));
    if (n > 0) return true;
    if (n == 0) {
      failure_ = Failure::Timeout;
      return false;
    }
    if (errno != EINTR) {
      failure_ = Failure::Other;
      return false;
    }
  }
}

bool StreamSocket::finishConnect(int result, int timeoutMs) {
  if (result == 0) return true;
  // errno is still that of the caller's connect(), so nothing that can change it may come between
  // the two.
  if (errno == ENOENT || errno == ECONNREFUSED) {
    failure_ = Failure::NoServer;
    close();
    return false;
  }
  if (errno != EINPROGRESS || !wait(POLLOUT, timeoutMs)) {
    if (failure_ == Failure::None) failure_ = Failure::Other;
    close();
    return false;
  }
  // POLLOUT only says that the attempt has ended; SO_ERROR tells whether it succeeded.
  int error = 0;
  socklen_t length = sizeof error;
  ::getsockopt(fd_, SOL_SOCKET, SO_ERROR, &error, &length);
  if (error == 0) return true;
  failure_ = error == ECONNREFUSED ? Failure::NoServer : Failure::Other;
  close();
  return false;
}

bool StreamSocket::connectLoopback(quint16 port, int timeoutMs) {
  close();
  failure_ = Failure::None;
  fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd_ < 0) {
    failure_ = Failure::Other;
    return false;
  }
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return finishConnect(::connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address), timeoutMs);
}

bool StreamSocket::connectLocal(const QString& path, int timeoutMs) {
  close();
  failure_ = Failure::None;
  const QByteArray name = QFile::encodeName(path);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // The >= keeps a zero byte after the name: in Linux's 108-byte sun_path a name of 107 bytes fits
  // and one of 108 is refused.
  if (name.isEmpty() || size_t(name.size()) >= sizeof address.sun_path) {
    failure_ = Failure::NoServer;
    return false;
  }
  std::memcpy(address.sun_path, name.constData(), size_t(name.size()));
  QDeadlineTimer deadline(timeoutMs);
  for (;;) {
    fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd_ < 0) {
      failure_ = Failure::Other;
      return false;
    }
    const int result = ::connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address);
    // A full backlog: the server is there but busy; try again until the time is up.
    if (result != 0 && errno == EAGAIN) {
      close();
      if (deadline.hasExpired()) {
        failure_ = Failure::Timeout;
        return false;
      }
      QThread::msleep(5);
      continue;
    }
    // Retries and the final wait share one deadline: after 30 ms of retrying, a limit of 100 ms
    // leaves 70.
    return finishConnect(result, int(deadline.remainingTime()));
  }
}

bool StreamSocket::writeAll(const QByteArray& data, int timeoutMs) {
  QDeadlineTimer deadline(timeoutMs);
  qsizetype done = 0;
  while (fd_ >= 0 && done < data.size()) {
    // The kernel may take only part of the data, so done marks where the next send starts.
    // MSG_NOSIGNAL turns a closed peer into EPIPE instead of a SIGPIPE, which by default ends the
    // process.
    const ssize_t n = ::send(fd_, data.constData() + done, size_t(data.size() - done), MSG_NOSIGNAL);
    if (n > 0) {
      done += n;
    } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      if (!wait(POLLOUT, int(deadline.remainingTime()))) return false;
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else {
      failure_ = errno == EPIPE || errno == ECONNRESET ? Failure::Closed : Failure::Other;
      return false;
    }
  }
  return fd_ >= 0;
}

// A successful call appends at most 64 KiB to what the buffer already holds, so a longer message
// needs several calls.
bool StreamSocket::readSome(QByteArray* buffer, int timeoutMs) {
  if (fd_ < 0) return false;
  char chunk[64 * 1024];
  for (;;) {
    const ssize_t n = ::recv(fd_, chunk, sizeof chunk, 0);
    if (n > 0) {
      buffer->append(chunk, qsizetype(n));
      return true;
    }
    if (n == 0) {
      failure_ = Failure::Closed;
      return false;
    }
    if (errno == EINTR) continue;
    if (errno != EAGAIN && errno != EWOULDBLOCK) {
      failure_ = errno == ECONNRESET ? Failure::Closed : Failure::Other;
      return false;
    }
    if (!wait(POLLIN, timeoutMs)) return false;
  }
}

}  // namespace platform::net
