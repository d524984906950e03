#pragma once
// One Kavro per user and display. The running program listens on a local socket; a second
// start hands it its request (files to open, a desktop action, or a plain reopen) and exits.
#include <QObject>
#include <QString>
#include <QList>
#include <QStringList>
#include <atomic>
#include <functional>
#include <memory>
#include <thread>

namespace shell {

struct LaunchRequest {
  QStringList files;  // absolute paths
  QString action;     // a desktop action: "areacap", "windowcap", ...
  bool reopen() const { return files.isEmpty() && action.isEmpty(); }
  // What a real start can hand over: at most kMaxFiles files, each path at most PATH_MAX bytes,
  // a short action name. Anything more is refused on both ends of the socket.
  static constexpr int kMaxFiles = 256;
  bool isWithinLimits() const;

  QByteArray toMessage() const;
  // Null when the message is not a request.
  static std::unique_ptr<LaunchRequest> fromMessage(const QByteArray& message);
};

// A command line (without the program name): "--action <name>" and files or file URLs, with
// relative paths taken from `workingDirectory`; or a question answered without the running
// program ("--help", "--version"); or an option we do not know.
struct CommandLine {
  enum class Kind { Launch, Help, Version, UnknownOption, UnknownAction };
  Kind kind = Kind::Launch;
  LaunchRequest request;  // for Launch
  QString option;         // for UnknownOption and UnknownAction (the name given, maybe empty)
};
CommandLine parseCommandLine(const QStringList& arguments, const QString& workingDirectory);

// What --help prints.
QString usageText(const QString& programName);

class SingleInstance : public QObject {
  Q_OBJECT
 public:
  enum class Role { Primary, HandedOver, Unanswered, Failed };

  // The socket of this user on this display, in privateFolder(); empty (with the reason) when
  // there is no such folder.
  static QString defaultServerName(QString* reason = nullptr);
  // $XDG_RUNTIME_DIR when it is a folder of this user closed to others, else a 0700 folder in
  // the user's cache; empty when neither can be had.
  static QString privateFolder(QString* reason = nullptr);

  // The start lock (an flock on the socket's name with ".lock"), already taken by the launcher;
  // the next claim uses it rather than taking it again, when it is still that file's.
  static void adoptStartLock(int fd);

  explicit SingleInstance(const QString& serverName);
  ~SingleInstance() override;

  // How long a start waits for another start that holds the start lock: that one is alive
  // (the lock goes with its process) and answers once it listens, however loaded the machine.
  static constexpr int kStartWaitMs = 60000;

  // Hands the request to a running instance (HandedOver: this process should exit), or
  // becomes the running instance (Primary). Unanswered: an instance runs but did not take the
  // request in time. Failed: this process could not listen (or has no name, or another start
  // held the lock past lockWaitMs); it goes on alone.
  Role claimOrHandOver(const LaunchRequest& request, int timeoutMs = 5000, int lockWaitMs = kStartWaitMs);

  // Requests handed over by later starts, on the main thread, in the order they came.
  std::function<void(const LaunchRequest&)> onRequest;
  // While held, requests that came wait (taken and answered all the same); letting go hands
  // them on in order. The program holds them until it has finished starting.
  void holdRequests(bool hold);

  // Later starts are taken and answered on a thread of their own from the moment the socket
  // listens, whatever the main thread is busy with. A later start sends its request at once:
  // a connection idle or half-sent for longer is dropped. No more than kMaxConnections are
  // read at a time; the others wait in the backlog.
  static constexpr int kMaxConnections = 16;
  void setIdleTimeoutMs(int ms) { idleTimeoutMs_ = ms; }
  int openConnections() const { return connections_.load(); }

  QString serverName() const { return name_; }

 private:
  enum class Delivery { Delivered, NoServer, Unanswered };
  Delivery handOver(const LaunchRequest& request, int timeoutMs);
  bool listen(QString* why);
  void serve();
  void deliver(const LaunchRequest& request);

  QString name_;
  int listenFd_ = -1;
  int wake_[2] = {-1, -1};  // tells the serving thread to end
  std::thread server_;
  std::atomic<int> idleTimeoutMs_{5000};
  std::atomic<int> connections_{0};
  bool held_ = false;
  QList<LaunchRequest> waiting_;
};

}  // namespace shell
