#pragma once
// A sound server of the test's own (pulseaudio) with a silent output and a 440 Hz tone as its
// default input, living in a temporary folder that goes with it. Clients find it through
// address() in PULSE_SERVER, or through clientEnvironment(), which also keeps their runtime
// files in that folder rather than in /tmp.
#include <gtest/gtest.h>

#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QProcessEnvironment>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <csignal>

#include "support/EndsWithThisProgram.h"
#include "support/X11Driving.h"

namespace kavro::testing {

class SoundServer {
 public:
  // The default input: a steady 440 Hz tone, or a pipe the test writes its own sound into
  // (48 kHz, 2 channels, s16le; see pipePath()).
  enum class Input { Tone, Pipe };
  explicit SoundServer(Input input = Input::Tone) {
    const QString exe = QStandardPaths::findExecutable("pulseaudio");
    if (exe.isEmpty()) {
      ADD_FAILURE() << "pulseaudio is not installed (scripts/setup installs it)";
      return;
    }
    const QString socket = dir_.path() + "/native";
    QFile script(dir_.path() + "/server.pa");
    script.open(QIODevice::WriteOnly);
    // The socket comes last, so a client never meets the server before the tone is its input.
    pipe_ = dir_.path() + "/input.pipe";
    const QByteArray source = input == Input::Tone
                                  ? QByteArray("load-module module-sine-source source_name=tone frequency=440\n")
                                  : "load-module module-pipe-source source_name=tone file=" + pipe_.toUtf8() +
                                        " format=s16le rate=48000 channels=2\n";
    // "heard" is a second silent output whose monitor hears exactly what was played to it: it
    // never rewinds, so a new sound is not mixed into what the monitor has already been given.
    script.write("load-module module-null-sink sink_name=silence\n"
                 "load-module module-null-sink sink_name=heard norewinds=1\n" + source +
                 "set-default-source tone\n"
                 "load-module module-native-protocol-unix auth-anonymous=1 socket=" +
                 socket.toUtf8() + "\n");
    script.close();
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("HOME", dir_.path());
    env.insert("XDG_RUNTIME_DIR", dir_.path());
    env.insert("PULSE_RUNTIME_PATH", dir_.path() + "/runtime");
    env.remove("DISPLAY");  // no X11 bell or session hooks
    // Nor a session bus, where servers started side by side would claim the same name.
    env.remove("DBUS_SESSION_BUS_ADDRESS");
    server_.setProcessEnvironment(env);
    server_.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    endsWithThisProgram(server_);
    server_.start(exe, {"-n", "-F", script.fileName(), "--daemonize=no", "--exit-idle-time=-1",
                        "--use-pid-file=no", "--log-target=stderr", "--log-level=error"});
    if (!server_.waitForStarted(10000)) {
      ADD_FAILURE() << "pulseaudio did not start";
      return;
    }
    ready_ = waitUntil([&] { return QFileInfo(socket).exists(); }, 20000);
    EXPECT_TRUE(ready_) << "pulseaudio made no socket";
    address_ = "unix:" + socket.toUtf8();
  }
  ~SoundServer() {
    signal(SIGCONT);  // a stopped server would never see the terminate
    server_.terminate();
    if (!server_.waitForFinished(5000)) server_.kill();
    server_.waitForFinished(5000);
  }
  SoundServer(const SoundServer&) = delete;
  SoundServer& operator=(const SoundServer&) = delete;

  bool ready() const { return ready_; }
  QByteArray address() const { return address_; }
  // The pipe the server reads its input from (Input::Pipe).
  QString pipePath() const { return pipe_; }
  pid_t pid() const { return pid_t(server_.processId()); }
  void signal(int sig) {
    if (server_.processId() > 0) ::kill(pid_t(server_.processId()), sig);
  }
  // What a client process (a child program, pactl) needs to use this server and only it.
  void clientEnvironment(QProcessEnvironment& env) const {
    env.insert("PULSE_SERVER", QString::fromUtf8(address_));
    env.insert("XDG_RUNTIME_DIR", dir_.path());
    env.insert("PULSE_RUNTIME_PATH", dir_.path() + "/runtime");
  }

 private:
  QTemporaryDir dir_;
  QProcess server_;
  QByteArray address_;
  QString pipe_;
  bool ready_ = false;
};

}  // namespace kavro::testing
