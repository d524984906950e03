// Sounds against a real sound server that stops answering (SIGSTOP). The program plays in a
// child process, so a program that hangs fails here instead of holding the test run.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDataStream>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QTimer>
#include <QtMath>
#include <cstdio>
#include <dlfcn.h>
#include <mutex>

#include "platform/ui/Sound.h"
#include "support/SoundServer.h"
#include "support/X11Driving.h"

namespace {

using kavro::testing::SoundServer;
using kavro::testing::waitUntil;

// A 440 Hz tone, 16-bit mono WAV, long enough for its stream to be seen on the server.
void writeTone(const QString& path, int ms) {
  const int rate = 44100, samples = rate * ms / 1000;
  QByteArray pcm;
  QDataStream out(&pcm, QIODevice::WriteOnly);
  out.setByteOrder(QDataStream::LittleEndian);
  for (int i = 0; i < samples; ++i) out << qint16(8000 * qSin(2 * M_PI * 440 * i / rate));
  QByteArray wav;
  QDataStream w(&wav, QIODevice::WriteOnly);
  w.setByteOrder(QDataStream::LittleEndian);
  w.writeRawData("RIFF", 4);
  w << quint32(36 + pcm.size());
  w.writeRawData("WAVEfmt ", 8);
  w << quint32(16) << quint16(1) << quint16(1) << quint32(rate) << quint32(rate * 2) << quint16(2) << quint16(16);
  w.writeRawData("data", 4);
  w << quint32(pcm.size());
  wav += pcm;
  QFile f(path);
  ASSERT_TRUE(f.open(QIODevice::WriteOnly));
  f.write(wav);
}

// Whether some client is playing into the server now, as pactl sees it.
bool somethingPlays(const SoundServer& server) {
  QProcess pactl;
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  server.clientEnvironment(env);
  pactl.setProcessEnvironment(env);
  pactl.start("pactl", {"list", "short", "sink-inputs"});
  if (!pactl.waitForFinished(10000)) {
    ADD_FAILURE() << "pactl did not answer (scripts/setup installs pulseaudio-utils)";
    return true;
  }
  return !pactl.readAllStandardOutput().trimmed().isEmpty();
}

bool loaded(const char* file) {
  void* handle = dlopen(file, RTLD_NOW | RTLD_NOLOAD);
  if (handle) dlclose(handle);
  return handle != nullptr;
}

// Warnings the program logs, from any thread.
class Warnings {
 public:
  Warnings() {
    self() = this;
    previous_ = qInstallMessageHandler([](QtMsgType type, const QMessageLogContext&, const QString& text) {
      if (type != QtWarningMsg) return;
      std::lock_guard lock(self()->mutex_);
      self()->seen_ << text;
    });
  }
  ~Warnings() {
    qInstallMessageHandler(previous_);
    self() = nullptr;
  }
  QStringList seen() {
    std::lock_guard lock(mutex_);
    return seen_;
  }

 private:
  static Warnings*& self() {
    static Warnings* w = nullptr;
    return w;
  }
  std::mutex mutex_;
  QStringList seen_;
  QtMessageHandler previous_ = nullptr;
};

}  // namespace

// The sound system (Qt Multimedia, PulseAudio and the codecs behind them) is a module loaded
// with the first sound, not at start; once loaded, the sound is heard.
TEST(Sound, TheSoundSystemIsLoadedWithTheFirstSoundAndPlaysIt) {
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  const QString tone = dir.path() + "/tone.wav";
  writeTone(tone, 3000);
  SoundServer server;
  ASSERT_TRUE(server.ready());
  QProcessEnvironment env;
  server.clientEnvironment(env);
  for (const QString& key : env.keys()) qputenv(qPrintable(key), env.value(key).toUtf8());
  EXPECT_FALSE(loaded("libplatform_sound.so"));
  EXPECT_FALSE(loaded("libQt6Multimedia.so.6"));
  platform::sound::play(tone);
  EXPECT_TRUE(waitUntil([&] { return somethingPlays(server); }, 30000)) << "the tone never reached the server";
  EXPECT_TRUE(loaded("libplatform_sound.so"));
}

TEST(Sound, WithoutTheSoundModuleTheProgramGoesOnSilentAndSaysWhyOnce) {
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  const QString tone = dir.path() + "/tone.wav";
  writeTone(tone, 200);
  Warnings warnings;
  platform::sound::setModuleForTesting("libplatform_sound_removed.so");
  platform::sound::play(tone);
  ASSERT_TRUE(waitUntil([&] { return !warnings.seen().isEmpty(); }, 30000));
  const QString said = warnings.seen().join('\n');
  EXPECT_TRUE(said.contains("sounds are off")) << said.toStdString();
  EXPECT_TRUE(said.contains("libplatform_sound_removed.so")) << said.toStdString();
  // Later sounds are dropped quietly: the reason was given.
  platform::sound::play(tone);
  platform::sound::play(tone);
  QElapsedTimer clock;
  clock.start();
  waitUntil([&] { return clock.elapsed() > 300; }, 5000);
  EXPECT_EQ(warnings.seen().size(), 1) << warnings.seen().join('\n').toStdString();
}

// The child: plays the tone, waits until the parent has stopped the server, then plays on for a
// while and reports the longest time its event loop went without turning.
TEST(Sound, DISABLED_ChildPlaysWhileTheServerIsStopped) {
  const QString tone = qEnvironmentVariable("KAVRO_SOUND_TONE");
  const QString stopped = qEnvironmentVariable("KAVRO_SOUND_STOPPED");
  ASSERT_FALSE(tone.isEmpty());
  if (!QFileInfo::exists(stopped)) {
    platform::sound::play(tone);
    ASSERT_TRUE(waitUntil([&] { return QFileInfo::exists(stopped); }, 60000));
  }
  QElapsedTimer clock, sinceTurn;
  qint64 longest = 0;
  int turns = 0;
  QTimer ticker;
  QObject::connect(&ticker, &QTimer::timeout, [&] {
    longest = std::max(longest, sinceTurn.restart());
    if (turns++ % 10 == 0) platform::sound::play(tone);
  });
  clock.start();
  sinceTurn.start();
  ticker.start(10);
  waitUntil([&] { return clock.elapsed() > 1500; }, 60000);
  longest = std::max(longest, sinceTurn.elapsed());
  std::printf("longest-gap-ms %lld\n", (long long)longest);
  std::fflush(stdout);
}

TEST(Sound, AStoppedSoundServerNeverHoldsTheProgram) {
  struct Case {
    const char* name;
    bool playedBefore;  // a sound reached the server before it stopped
  };
  const Case cases[] = {{"played before", true}, {"stopped before any sound", false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    QDir(dir.path()).mkdir("tmp");
    const QString tone = dir.path() + "/tone.wav", stopped = dir.path() + "/stopped";
    writeTone(tone, 3000);
    SoundServer server;
    ASSERT_TRUE(server.ready());
    if (!c.playedBefore) {
      server.signal(SIGSTOP);
      QFile(stopped).open(QIODevice::WriteOnly);
    }

    QProcess child;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    server.clientEnvironment(env);
    env.insert("KAVRO_SOUND_TONE", tone);
    env.insert("KAVRO_SOUND_STOPPED", stopped);
    env.insert("TMPDIR", dir.path() + "/tmp");  // the child's own home goes here even if it is killed
    child.setProcessEnvironment(env);
    child.setProcessChannelMode(QProcess::SeparateChannels);
    child.start(QCoreApplication::applicationFilePath(),
                {"--gtest_also_run_disabled_tests", "--gtest_filter=Sound.DISABLED_ChildPlaysWhileTheServerIsStopped"});
    ASSERT_TRUE(child.waitForStarted(10000));
    if (c.playedBefore) {
      EXPECT_TRUE(waitUntil([&] { return somethingPlays(server); }, 30000)) << "the tone never reached the server";
      server.signal(SIGSTOP);
      QFile(stopped).open(QIODevice::WriteOnly);
    }
    QElapsedTimer sinceStop;
    sinceStop.start();
    const bool ended = waitUntil([&] { return child.state() == QProcess::NotRunning; }, 30000);
    if (!ended) {
      child.kill();
      child.waitForFinished(5000);
    }
    const QString out = QString::fromUtf8(child.readAllStandardOutput());
    if (!ended) {
      ADD_FAILURE() << "the program hung on the stopped sound server\n" << out.toStdString();
      continue;
    }
    EXPECT_EQ(child.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(child.exitCode(), 0) << out.toStdString() << child.readAllStandardError().toStdString();
    // 1.5 s of playing plus a bounded wait for the sound thread at exit, with room for a busy machine.
    EXPECT_LT(sinceStop.elapsed(), 15000);
    const QString gap = out.section("longest-gap-ms ", 1).section('\n', 0, 0);
    EXPECT_FALSE(gap.isEmpty()) << out.toStdString();
    EXPECT_LT(gap.toInt(), 500) << "the event loop stood still while a sound was played";
  }
}
