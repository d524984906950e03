#pragma once
// A tiny tmpfs mounted for the life of the object on a fresh folder (or on the folder given,
// made if missing), to make writes fail the way a full disk does (ENOSPC). Mounting needs root: isValid() is false with the reason in
// error() otherwise, and tests fail on it loudly. Header-only.
#include <fcntl.h>
#include <sys/mount.h>
#include <unistd.h>

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QString>
#include <QTemporaryDir>
#include <cerrno>
#include <cstring>

namespace kavro::testing {

class SmallDisk {
 public:
  explicit SmallDisk(int kib = 64, const QString& mountOn = QString()) : path_(mountOn) {
    if (path_.isEmpty()) {
      if (!dir_.isValid()) {
        error_ = "no temporary folder";
        return;
      }
      path_ = dir_.path();
    }
    QDir().mkpath(path_);
    const QByteArray options = "size=" + QByteArray::number(kib) + "k,mode=0777";
    if (::mount("tmpfs", QFile::encodeName(path_).constData(), "tmpfs", 0, options.constData()) != 0) {
      error_ = QString("cannot mount a tmpfs (the test must run as root): ") + std::strerror(errno);
      return;
    }
    mounted_ = true;
  }
  ~SmallDisk() {
    if (mounted_) ::umount2(QFile::encodeName(path_).constData(), MNT_DETACH);
  }
  SmallDisk(const SmallDisk&) = delete;
  SmallDisk& operator=(const SmallDisk&) = delete;

  bool isValid() const { return mounted_; }
  QString error() const { return error_; }
  QString path() const { return path_; }

  // Takes every free block, so the next write of any size fails.
  void fill() {
    const int fd = ::open(QFile::encodeName(path_ + "/filler").constData(), O_WRONLY | O_CREAT | O_APPEND, 0600);
    if (fd < 0) return;
    const QByteArray block(4096, 'x');
    while (::write(fd, block.constData(), size_t(block.size())) > 0) {
    }
    while (::write(fd, block.constData(), 1) > 0) {
    }
    ::close(fd);
  }
  // Gives the space back.
  void drain() { QFile::remove(path_ + "/filler"); }

 private:
  QTemporaryDir dir_;
  QString path_;
  bool mounted_ = false;
  QString error_;
};

}  // namespace kavro::testing
