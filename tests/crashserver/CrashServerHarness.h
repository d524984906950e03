#pragma once
// What the crash-report server's tests and bench share: the server as a process on
// 127.0.0.1, request frames built the way the reporter builds them, a plain HTTP/1.1
// client on a socket of its own (keep-alive, or as slow and odd as a test needs), and
// the stored rows as python3's sqlite3 reads them.
#include <QByteArray>
#include <QJsonArray>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <chrono>
#include <optional>
#include <string>

#include "support/EndsWithThisProgram.h"

namespace crashtest {

int freePort();

// The server started on a free port of 127.0.0.1, its standard output and error going to a file.
class ServerProcess {
 public:
  ~ServerProcess();
  // Starts it and waits until it answers; false when it did not come up.
  bool start(const QString& db, const QStringList& extraArgs = {});
  // SIGTERM and wait; the exit code, or -1 when it did not end normally.
  int stop();
  // SIGKILL and wait.
  void kill9();
  int port() const { return port_; }
  qint64 pid() const { return process_.processId(); }
  bool running() const { return process_.state() == QProcess::Running; }
  QString errorLog() const;
  // Peak resident memory in KiB (VmHWM), 0 when unknown.
  qint64 peakRssKb() const;

 private:
  QProcess process_;
  QString logPath_;
  int port_ = 0;
};

// The reporter's keys.
inline const std::string kEncKey = "+!Y%#W&?";
inline const std::string kEncPubKey = "G{#R~N^}";

// The 4-byte length and the envelope of a request, its payload (a serialised record, or
// empty for none) gzipped and enciphered under key.
QByteArray frame(int cmd, const QByteArray& payload = {}, const std::string& sessionId = "session",
                 const std::string& key = kEncKey);
// The same with sealed sent as the payload as it is.
QByteArray frameSealed(int cmd, const QByteArray& sealed, const std::string& sessionId = "session");
// A crash upload payload (one crash) whose call stack is callStack.
QByteArray crashPayload(const std::string& callStack);
// A user-information payload with one start summary.
QByteArray userInfoPayload();
// The sealed form (gzip, then DES) of any bytes.
QByteArray seal(const QByteArray& plain, const std::string& key = kEncKey);

struct HttpReply {
  int status = 0;  // 0: no reply (closed or timed out)
  QByteArray body;
  bool closed = false;  // the server closed the connection after it
};

// One client connection; every call blocks at most until its deadline.
class RawClient {
 public:
  RawClient() = default;
  ~RawClient();
  RawClient(RawClient&& other) noexcept;
  RawClient(const RawClient&) = delete;
  bool connect(int port);
  bool send(const QByteArray& bytes);
  // A POST of body to the server's path with Content-Length.
  bool post(const QByteArray& body, const QByteArray& extraHeaders = {});
  HttpReply read(std::chrono::milliseconds timeout = std::chrono::seconds(10));
  // Waits until the server closes the connection; false when it is still open at timeout.
  bool waitClosed(std::chrono::milliseconds timeout);
  void close();
  int fd() const { return fd_; }

 private:
  int fd_ = -1;
  QByteArray buffer_;
};

// One exchange on a connection of its own.
HttpReply postOnce(int port, const QByteArray& body, std::chrono::milliseconds timeout = std::chrono::seconds(10));

// [cmd, headers, payload] per row in id order; empty array when the database cannot be read.
QJsonArray storedRows(const QString& db);
// python3 -c script db: its standard output, trimmed.
QByteArray runPython(const QString& script, const QStringList& args);

}  // namespace crashtest
