#pragma once
// Another program that holds a shared advisory lock (flock) on a file until it is stopped, as
// a program of ours on another display holds the files it still needs. A python3 process: its
// death lets go of the lock, and it leaves no child behind.
#include <gtest/gtest.h>

#include <QDeadlineTimer>
#include <QProcess>
#include <QString>

namespace kavro::testing {

class FileLockHolder {
 public:
  explicit FileLockHolder(const QString& path) {
    process_.start("python3", {"-c",
                               "import fcntl, sys, time\n"
                               "f = open(sys.argv[1])\n"
                               "fcntl.flock(f, fcntl.LOCK_SH)\n"
                               "print('held', flush=True)\n"
                               "time.sleep(600)\n",
                               path});
    EXPECT_TRUE(process_.waitForStarted(10000)) << "python3 did not start";
    QDeadlineTimer deadline(20000);
    while (!held_ && !deadline.hasExpired() && process_.state() == QProcess::Running) {
      process_.waitForReadyRead(100);
      held_ = process_.readAllStandardOutput().contains("held");
    }
    EXPECT_TRUE(held_) << "the holder never held " << path.toStdString();
  }
  ~FileLockHolder() { stop(); }
  FileLockHolder(const FileLockHolder&) = delete;
  FileLockHolder& operator=(const FileLockHolder&) = delete;

  bool isHolding() const { return held_; }
  void stop() {
    if (process_.state() == QProcess::NotRunning) return;
    process_.kill();
    process_.waitForFinished(10000);
  }

 private:
  QProcess process_;
  bool held_ = false;
};

}  // namespace kavro::testing
