#pragma once
// A user session for the real program: a home of its own with the user's settings written
// before start, a tray host (trayer) on the test display, and `kavro` itself.
#include <signal.h>
#include <sys/resource.h>
#include <xcb/xcb.h>

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRect>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>
#include <memory>

#include "support/Sanitizers.h"

namespace e2e {

inline QString run(const QString& program, const QStringList& args, int* exitCode = nullptr) {
  QProcess p;
  p.start(program, args);
  p.waitForFinished(15000);
  if (exitCode) *exitCode = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
  return QString::fromUtf8(p.readAllStandardOutput());
}

// Waits on wall-clock time for something another process does.
template <class F>
bool waitUntil(F done, int limitMs) {
  QElapsedTimer t;
  t.start();
  while (!done()) {
    if (t.elapsed() > limitMs) return false;
    QThread::msleep(50);
  }
  return true;
}

class KavroSession {
 public:
  // `defaults`: the user's settings in the program's defaults file.
  explicit KavroSession(const QJsonObject& defaults) {
    home_ = dir_.path();
    QDir().mkpath(home_ + "/.config/Kavro");
    QDir().mkpath(home_ + "/run");
    QFile::setPermissions(home_ + "/run", QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    QFile f(home_ + "/.config/Kavro/defaults.json");
    if (f.open(QIODevice::WriteOnly)) f.write(QJsonDocument(defaults).toJson());
    f.close();
    // The program's own reporter takes its fatal signals, under a sanitizer too.
    env_ = kavro::testing::crashingChildEnvironment();
    env_.insert("HOME", home_);
    env_.insert("XDG_CONFIG_HOME", home_ + "/.config");
    env_.insert("XDG_DATA_HOME", home_ + "/.local/share");
    env_.insert("XDG_CACHE_HOME", home_ + "/.cache");
    env_.insert("XDG_RUNTIME_DIR", home_ + "/run");
    env_.remove("QT_QPA_PLATFORM");
  }

  ~KavroSession() {
    for (QProcess* p : {kavro_.get(), trayer_.get()}) {
      if (!p || p->state() == QProcess::NotRunning) continue;
      p->terminate();
      if (!p->waitForFinished(5000)) p->kill();
      p->waitForFinished(5000);
    }
  }

  QString home() const { return home_; }
  // For the program started next; an empty value removes the variable.
  void setEnvironment(const QString& name, const QString& value) {
    if (value.isEmpty())
      env_.remove(name);
    else
      env_.insert(name, value);
  }
  // What the program started next runs with.
  QProcessEnvironment environment() const { return env_; }
  QString downloads() const { return home_ + "/Downloads"; }
  // The size past which the program started next may not write a file (ulimit -f).
  void setFileSizeLimit(rlim_t bytes) { fileSizeLimit_ = bytes; }

  bool startTrayHost() {
    trayer_ = std::make_unique<QProcess>();
    trayer_->start("trayer", {"--edge", "top", "--align", "right", "--widthtype", "request", "--height", "24"});
    if (!trayer_->waitForStarted(5000)) return false;
    return waitUntil([] { return !run("xdotool", {"search", "--class", "trayer"}).trimmed().isEmpty(); }, 10000);
  }

  bool startKavro(const QStringList& args = {}) {
    kavro_ = std::make_unique<QProcess>();
    kavro_->setProcessEnvironment(env_);
    kavro_->setProcessChannelMode(QProcess::MergedChannels);
    if (fileSizeLimit_ != RLIM_INFINITY)
      kavro_->setChildProcessModifier([limit = fileSizeLimit_] {
        const rlimit fileSize{limit, RLIM_INFINITY};
        ::setrlimit(RLIMIT_FSIZE, &fileSize);
      });
    kavro_->start(KAVRO_PROGRAM, args);
    return kavro_->waitForStarted(5000);
  }

  // Ends the program as a session's end does, and waits for it.
  void stopKavro() {
    if (!kavro_ || kavro_->state() == QProcess::NotRunning) return;
    output();
    kavro_->terminate();
    if (!kavro_->waitForFinished(10000)) kavro_->kill();
    kavro_->waitForFinished(5000);
    output_ += QString::fromUtf8(kavro_->readAll());
    kavro_.reset();
  }

  // Sends the program `signal`, and again every 10 ms until it has ended (so that some come
  // while it quits). Its exit code, or -1 when it did not end normally within `limitMs`.
  int endWithSignal(int signal, int limitMs) {
    if (!kavroRunning()) return -1;
    const qint64 pid = kavro_->processId();
    QElapsedTimer t;
    t.start();
    // Not yet reaped while waitForFinished says no: the pid is still ours.
    do ::kill(pid_t(pid), signal);
    while (!kavro_->waitForFinished(10) && t.elapsed() < limitMs);
    if (kavro_->state() != QProcess::NotRunning) return -1;
    output_ += QString::fromUtf8(kavro_->readAll());
    return kavro_->exitStatus() == QProcess::NormalExit ? kavro_->exitCode() : -1;
  }

  // Another start of the program, as from a launcher; its exit code.
  int startAgain(const QStringList& args) {
    QProcess p;
    p.setProcessEnvironment(env_);
    p.start(KAVRO_PROGRAM, args);
    if (!p.waitForFinished(15000)) return -1;
    return p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
  }

  qint64 kavroPid() const { return kavro_ ? kavro_->processId() : 0; }
  bool kavroRunning() const { return kavro_ && kavro_->state() == QProcess::Running; }
  QString output() {
    if (!kavro_) return output_;
    kavro_->waitForReadyRead(20);
    output_ += QString::fromUtf8(kavro_->readAll());
    return output_;
  }

  // The program's icons embedded in the tray host: small visible windows of its class.
  QStringList iconIds() {
    QStringList icons;
    for (const QString& id : run("xdotool", {"search", "--onlyvisible", "--class", "kavro"}).split('\n', Qt::SkipEmptyParts)) {
      const QString geometry = run("xdotool", {"getwindowgeometry", id});
      const QString size = geometry.section("Geometry: ", 1).trimmed();
      // An icon the tray host withdrew shrinks to a sliver; only a real icon counts.
      const int w = size.section('x', 0, 0).toInt(), h = size.section('x', 1).toInt();
      if (w >= 16 && w <= 32 && h >= 16 && h <= 32) icons << id.trimmed();
    }
    return icons;
  }
  bool iconInTray() { return !iconIds().isEmpty(); }

  // Position and size of a window, from xdotool.
  static QRect windowGeometry(const QString& id) {
    QRect r;
    for (const QString& line : run("xdotool", {"getwindowgeometry", "--shell", id}).split('\n')) {
      const QString key = line.section('=', 0, 0), value = line.section('=', 1);
      if (key == "X") r.moveLeft(value.toInt());
      if (key == "Y") r.moveTop(value.toInt());
      if (key == "WIDTH") r.setWidth(value.toInt());
      if (key == "HEIGHT") r.setHeight(value.toInt());
    }
    return r;
  }

  // Whether another program holds the combo (keycode, X modifier mask) on the root window.
  // The probe grabs the combo itself, so it holds the server meanwhile: a program grabbing the
  // combo at that moment must not find it taken by the probe.
  static bool comboTaken(quint8 keycode, quint16 mods) {
    xcb_connection_t* c = xcb_connect(nullptr, nullptr);
    const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(c)).data->root;
    xcb_grab_server(c);
    xcb_generic_error_t* e = xcb_request_check(
        c, xcb_grab_key_checked(c, 1, root, mods, keycode, XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC));
    const bool taken = e != nullptr;
    if (!taken) xcb_ungrab_key(c, keycode, root, mods);
    xcb_ungrab_server(c);
    free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));  // both done before others run
    free(e);
    xcb_disconnect(c);
    return taken;
  }

  static quint8 keycodeOf(const char* keysymName) {
    const QString table = run("xmodmap", {"-pke"});
    for (const QString& line : table.split('\n')) {
      const QStringList parts = line.simplified().split(' ');
      if (parts.size() >= 4 && parts[0] == "keycode" && parts[3] == keysymName) return quint8(parts[1].toUInt());
    }
    return 0;
  }

  // Finished images in the Downloads folder: not the temporary file a save is still writing,
  // nor a name claimed empty before its bytes arrive (sizing that read nothing).
  QStringList savedFiles() const {
    QStringList names;
    for (const QFileInfo& f : QDir(downloads()).entryInfoList({"*.png", "*.jpg", "*.jpeg"}, QDir::Files,
                                                               QDir::Time | QDir::Reversed))
      if (f.size() > 0) names << f.fileName();
    return names;
  }

 private:
  QTemporaryDir dir_;
  QString home_;
  QProcessEnvironment env_;
  std::unique_ptr<QProcess> trayer_, kavro_;
  QString output_;
  rlim_t fileSizeLimit_ = RLIM_INFINITY;
};

}  // namespace e2e
