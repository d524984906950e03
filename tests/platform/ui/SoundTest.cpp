// Sounds against a real sound server: heard on its output, absent, or stopped (SIGSTOP). With
// the stopped server the program plays in a child process, so a program that hangs fails here
// instead of holding the test run. The player program on its own, a missing or stuck one, and
// the WAV files the sounds come from, good and bad.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDataStream>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>
#include <QtMath>
#include <signal.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <dlfcn.h>
#include <mutex>
#include <vector>

#include "platform/ui/Sound.h"
#include "platform/ui/sound/SoundPlayer.h"
#include "platform/ui/sound/WavFile.h"
#include "support/FreshProcess.h"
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

// What the players said of the sounds they dropped as too late.
QStringList dropNotes(Warnings& warnings) {
  return warnings.seen().filter(QString::fromLatin1(platform::sound::kSoundDroppedAsLate));
}

// 16-bit mono samples of what the server's "heard" output played, as a recorder on its
// monitor hears them.
class MonitorRecorder {
 public:
  MonitorRecorder(const SoundServer& server, const QString& file) : file_(file) {
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    server.clientEnvironment(env);
    process_.setProcessEnvironment(env);
    process_.setStandardOutputFile(file);
    process_.start("parec", {"--device=heard.monitor", "--raw", "--format=s16le", "--rate=44100", "--channels=1",
                             "--latency-msec=20"});
  }
  ~MonitorRecorder() {
    process_.terminate();
    if (!process_.waitForFinished(5000)) process_.kill();
    process_.waitForFinished(5000);
  }
  bool started() { return process_.waitForStarted(10000); }
  std::vector<qint16> samples() const {
    QFile f(file_);
    if (!f.open(QIODevice::ReadOnly)) return {};
    const QByteArray bytes = f.readAll();
    std::vector<qint16> out(size_t(bytes.size() / 2));
    std::memcpy(out.data(), bytes.constData(), out.size() * 2);
    return out;
  }

 private:
  QString file_;
  QProcess process_;
};

// Whether a client records from the server now, as pactl sees it.
bool somethingRecords(const SoundServer& server) {
  QProcess pactl;
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  server.clientEnvironment(env);
  pactl.setProcessEnvironment(env);
  pactl.start("pactl", {"list", "short", "source-outputs"});
  return pactl.waitForFinished(10000) && !pactl.readAllStandardOutput().trimmed().isEmpty();
}

std::vector<qint16> toneSamples(const QString& wav) {
  QFile f(wav);
  if (!f.open(QIODevice::ReadOnly)) return {};
  const QByteArray pcm = f.readAll().mid(44);
  std::vector<qint16> out(size_t(pcm.size() / 2));
  std::memcpy(out.data(), pcm.constData(), out.size() * 2);
  return out;
}

constexpr int kSilent = 300;  // the tone's samples go to 8000; the null output's are 0

size_t firstLoud(const std::vector<qint16>& s) {
  for (size_t i = 0; i < s.size(); ++i)
    if (std::abs(s[i]) > kSilent) return i;
  return s.size();
}

// What was heard from `start` (its first loud sample) on is the tone as played, to its end,
// and silence after it.
void expectHeardWhole(const std::vector<qint16>& got, const std::vector<qint16>& played, size_t start) {
  const size_t offset = start - firstLoud(played);
  size_t differ = 0;
  for (size_t k = 0; k < played.size(); ++k) differ += std::abs(played[k] - got[offset + k]) > 2;
  EXPECT_EQ(differ, 0u) << "the sound heard is not the one played";
  size_t after = 0;
  for (size_t k = offset + played.size(); k < got.size(); ++k) after += std::abs(got[k]) > kSilent;
  EXPECT_EQ(after, 0u) << "sound after the tone's end";
}

// The processes this one started that are still there, running or not yet reaped, by name.
QStringList children() {
  QStringList names;
  const QString self = QString::number(getpid());
  for (const QString& pid : QDir("/proc").entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
    QFile stat("/proc/" + pid + "/stat");
    if (!stat.open(QIODevice::ReadOnly)) continue;
    const QString line = QString::fromUtf8(stat.readAll());
    // pid (name) state ppid ...
    const QStringList rest = line.mid(line.lastIndexOf(')') + 2).split(' ');
    if (rest.size() > 1 && rest[1] == self) names << line.section('(', 1).section(')', 0, 0) + " " + rest[0];
  }
  return names;
}

bool playersLeft() { return children().join(' ').contains("kavro-sound"); }

QString playerProgram() { return QCoreApplication::applicationDirPath() + "/../bin/kavro-sound"; }

// The player's request time argument: now, or `agoUs` microseconds before, on its clock.
QString requestTime(long long agoUs = 0) {
  return QString::number(
      std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now().time_since_epoch())
          .count() -
      agoUs);
}

void setClientEnvironment(const SoundServer& server) {
  QProcessEnvironment env;
  server.clientEnvironment(env);
  for (const QString& key : env.keys()) qputenv(qPrintable(key), env.value(key).toUtf8());
}

}  // namespace

// A sound is played by a process of its own: neither the sound server's client library nor the
// toolkit's sound system (and the network and Kerberos libraries behind it) is ever loaded here.
// Files that are not sounds we play stay silent, each with a reason in the log; a good one is
// heard whole on the server, neither cut short nor changed, and its player is reaped.
TEST(Sound, ASoundIsHeardWholeOnTheServerAndBadFilesStaySilent) {
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  const QString tone = dir.path() + "/tone.wav";
  writeTone(tone, 300);
  const std::vector<qint16> played = toneSamples(tone);
  ASSERT_EQ(played.size(), 44100u * 300 / 1000);
  const QString cut = dir.path() + "/cut.wav", text = dir.path() + "/text.wav", missing = dir.path() + "/missing.wav";
  {
    QFile in(tone), out(cut), words(text);
    ASSERT_TRUE(in.open(QIODevice::ReadOnly) && out.open(QIODevice::WriteOnly) && words.open(QIODevice::WriteOnly));
    out.write(in.readAll().chopped(1000));  // its header promises more than there is
    words.write("not a sound at all\n");
  }
  SoundServer server;
  ASSERT_TRUE(server.ready());
  setClientEnvironment(server);
  qputenv("PULSE_SINK", "heard");
  MonitorRecorder recorder(server, dir.path() + "/heard.raw");
  ASSERT_TRUE(recorder.started()) << "parec did not start (scripts/setup installs pulseaudio-utils)";
  ASSERT_TRUE(waitUntil([&] { return somethingRecords(server); }, 30000));

  Warnings warnings;
  for (const QString& bad : {cut, text, missing}) {
    SCOPED_TRACE(bad.toStdString());
    platform::sound::play(bad);
    ASSERT_TRUE(waitUntil([&] { return warnings.seen().join('\n').contains(bad); }, 30000));
    EXPECT_TRUE(warnings.seen().join('\n').contains("stays silent")) << warnings.seen().join('\n').toStdString();
  }
  // A sound whose player reaches the server two seconds after it was asked for is dropped, and
  // the player says so; the check below hears nothing of it.
  {
    QProcess late;
    late.start(playerProgram(), {"s16le", "44100", "1", "late.wav",
                                 requestTime(2'000'000)});
    ASSERT_TRUE(late.waitForStarted(10000)) << playerProgram().toStdString();
    late.write(QByteArray(8820, '\x40'));  // a loud tenth of a second
    late.closeWriteChannel();
    ASSERT_TRUE(late.waitForFinished(30000));
    const QString said = QString::fromUtf8(late.readAllStandardError()).trimmed();
    EXPECT_EQ(late.exitCode(), 0) << said.toStdString();
    EXPECT_TRUE(said.endsWith(QLatin1String(platform::sound::kSoundDroppedAsLate))) << said.toStdString();
  }
  // A player that a busy machine started more than a second after the request drops the tone
  // and says how late it was: the machine's doing, so the tone is asked for again.
  size_t start = 0;
  bool heard = false;
  for (int attempt = 0; attempt < 3 && !heard; ++attempt) {
    const QStringList droppedBefore = dropNotes(warnings);
    platform::sound::play(tone);
    bool dropped = false;
    waitUntil(
        [&] {
          const std::vector<qint16> got = recorder.samples();
          start = firstLoud(got);
          // The whole tone and a tenth of a second of silence after it.
          heard = start < got.size() && got.size() > start + played.size() + 4410;
          dropped = dropNotes(warnings).size() > droppedBefore.size();
          return heard || dropped;
        },
        30000);
    if (dropped) std::printf("%s\n", qPrintable(dropNotes(warnings).last()));
  }
  ASSERT_TRUE(heard) << "the tone never reached the server's output " << dropNotes(warnings).join('\n').toStdString();
  const std::vector<qint16> got = recorder.samples();
  // Nothing before it: the bad files made no sound. Then the tone as the file has it, to its
  // end, and silence after.
  ASSERT_GT(start, firstLoud(played));
  for (size_t k = 0; k < start; ++k) ASSERT_LE(std::abs(got[k]), kSilent) << k;
  expectHeardWhole(got, played, start);

  for (const char* library : {"libpulse.so.0", "libsndfile.so.1", "libQt6Multimedia.so.6", "libQt6Network.so.6", "libkrb5.so.3"})
    EXPECT_FALSE(loaded(library)) << library;
  EXPECT_TRUE(waitUntil([] { return !playersLeft(); }, 30000)) << children().join(", ").toStdString();
}

// The player program kept from running for longer than the queue it keeps at the server, as a
// machine with every core busy may keep it, while its sound plays: what it handed the server
// plays on, and the sound is heard whole, with no gap and nothing moved past its end.
TEST(Sound, APlayerHeldUpWhileItsSoundPlaysLeavesNoGap) {
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  const QString tone = dir.path() + "/tone.wav";
  writeTone(tone, 2000);
  const std::vector<qint16> played = toneSamples(tone);
  SoundServer server;
  ASSERT_TRUE(server.ready());
  MonitorRecorder recorder(server, dir.path() + "/heard.raw");
  ASSERT_TRUE(recorder.started()) << "parec did not start (scripts/setup installs pulseaudio-utils)";
  ASSERT_TRUE(waitUntil([&] { return somethingRecords(server); }, 30000));

  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  server.clientEnvironment(env);
  env.insert("PULSE_SINK", "heard");
  bool heard = false;
  size_t start = 0;
  // What this judges is the hold once the tone plays, not how late a start may be (its own
  // test): a machine this busy starts the player 1.1-1.7 s after the request, past the
  // second after which a tone is dropped, so the request is dated ten seconds ahead and no
  // start is late. Should it still be dropped, it is asked for again.
  for (int attempt = 0; attempt < 3 && !heard; ++attempt) {
    QProcess player;
    player.setProcessEnvironment(env);
    player.start(playerProgram(), {"s16le", "44100", "1", "tone.wav",
                                   requestTime(-10'000'000)});
    ASSERT_TRUE(player.waitForStarted(10000)) << playerProgram().toStdString();
    player.write(reinterpret_cast<const char*>(played.data()), qint64(played.size() * 2));
    player.closeWriteChannel();
    // Held for three times its queue once its stream plays, well before the tone's end.
    const pid_t pid = pid_t(player.processId());
    ASSERT_GT(pid, 0);
    ASSERT_TRUE(waitUntil([&] { return somethingPlays(server) || player.state() == QProcess::NotRunning; }, 30000));
    const size_t heardBefore = recorder.samples().size();
    // Only while it is ours: once reaped its id is 0 here, and a signal to 0 stops the whole
    // process group (the test runner with it).
    if (player.state() != QProcess::NotRunning) {
      ::kill(pid, SIGSTOP);
      QThread::msleep(300);
      ::kill(pid, SIGCONT);
    }
    ASSERT_TRUE(player.state() == QProcess::NotRunning || player.waitForFinished(30000));
    const QString said = QString::fromUtf8(player.readAllStandardError()).trimmed();
    ASSERT_EQ(player.exitCode(), 0) << said.toStdString();
    if (said.endsWith(QLatin1String(platform::sound::kSoundDroppedAsLate))) {
      std::printf("%s\n", qPrintable(said));
      continue;
    }
    ASSERT_TRUE(waitUntil(
        [&] {
          const std::vector<qint16> got = recorder.samples();
          start = firstLoud(got);
          return start < got.size() && got.size() > start + played.size() + 4410;
        },
        30000))
        << "the tone never reached the server's output";
    heard = true;
    // The hold must fall inside the tone, or it shows nothing.
    ASSERT_LT(heardBefore, start + played.size() / 2) << "the player was held only after most of its tone";
  }
  ASSERT_TRUE(heard) << "the player dropped the tone as late every time";
  ASSERT_GT(start, firstLoud(played));
  expectHeardWhole(recorder.samples(), played, start);
}

// With no sound server at all the sound is silent, the reason is said once, and later sounds
// neither say it again nor hold anything up. In a process of its own: the reason is said once
// per process (an earlier case may have said it), and the missing server stays there.
TEST(Sound, WithoutASoundServerSoundsAreSilentAndSayWhyOnce) {
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  const QString tone = dir.path() + "/tone.wav", text = dir.path() + "/text.wav";
  writeTone(tone, 200);
  {
    QFile words(text);
    ASSERT_TRUE(words.open(QIODevice::WriteOnly));
    words.write("not a sound");
  }
  kavro::testing::inAFreshProcess([&] {
    qputenv("PULSE_SERVER", "unix:" + QFile::encodeName(dir.path()) + "/no-server-here");
    qputenv("XDG_RUNTIME_DIR", QFile::encodeName(dir.path()));
    Warnings warnings;
    platform::sound::play(tone);
    ASSERT_TRUE(waitUntil([&] { return !warnings.seen().isEmpty(); }, 30000));
    EXPECT_TRUE(warnings.seen().join('\n').contains("sounds are silent")) << warnings.seen().join('\n').toStdString();
    platform::sound::play(tone);
    platform::sound::play(tone);
    // Taken in turn after the two above: once its reason shows, they have been tried.
    platform::sound::play(text);
    ASSERT_TRUE(waitUntil([&] { return warnings.seen().join('\n').contains(text); }, 30000));
    EXPECT_EQ(warnings.seen().size(), 2) << warnings.seen().join('\n').toStdString();
  });
}

// The player program takes only what it can play, and never waits long: for samples that do
// not come, or for a server that is not there. What it says is its reason.
TEST(Sound, ThePlayerRefusesWhatItCannotPlayAndEndsInTime) {
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  const QString now = requestTime();
  struct Case {
    const char* name;
    QStringList args;
    QByteArray samples;
    bool closeInput;  // false: the samples never end
    int status;
    const char* said;
  };
  const QByteArray frames(400, '\0');
  const Case cases[] = {
      {"no arguments", {}, frames, true, 2, "usage"},
      {"an unknown format", {"s16be", "44100", "1", "x.wav", now}, frames, true, 2, "unknown sample format"},
      {"no sample rate", {"s16le", "0", "1", "x.wav", now}, frames, true, 2, "sample rate"},
      {"a rate that is not a number", {"s16le", "44100Hz", "1", "x.wav", now}, frames, true, 2, "sample rate"},
      {"nine channels", {"s16le", "44100", "9", "x.wav", now}, frames, true, 2, "channel count"},
      {"no time", {"s16le", "44100", "1", "x.wav", "-"}, frames, true, 2, "not a time"},
      {"no samples", {"s16le", "44100", "1", "x.wav", now}, {}, true, 2, "whole frames"},
      {"half a frame", {"s24le", "44100", "2", "x.wav", now}, QByteArray(9, '\0'), true, 2, "whole frames"},
      {"samples that never end", {"s16le", "44100", "1", "x.wav", now}, frames, false, 2, "did not arrive"},
      {"no server", {"s16le", "44100", "1", "x.wav", now}, frames, true, 1, "Connection refused"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    QProcess player;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("PULSE_SERVER", "unix:" + dir.path() + "/no-server-here");
    env.insert("XDG_RUNTIME_DIR", dir.path());
    env.insert("HOME", dir.path());
    player.setProcessEnvironment(env);
    player.start(playerProgram(), c.args);
    ASSERT_TRUE(player.waitForStarted(10000)) << playerProgram().toStdString();
    player.write(c.samples);
    if (c.closeInput) player.closeWriteChannel();
    QElapsedTimer clock;
    clock.start();
    // Its own limit is 3 s for the samples and 3 s for the server; room for a loaded machine.
    if (!player.waitForFinished(30000)) {
      player.kill();
      player.waitForFinished(5000);
      ADD_FAILURE() << "the player did not end";
      continue;
    }
    const QString said = QString::fromUtf8(player.readAllStandardError()).trimmed();
    EXPECT_EQ(player.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(player.exitCode(), c.status) << said.toStdString();
    EXPECT_TRUE(said.section('\n', -1).contains(QLatin1String(c.said))) << said.toStdString();
  }
}

// Every header field of a WAV file is checked: a file that lies about itself is refused with
// a reason, never read past its end or played as noise.
TEST(Sound, WavFilesAreReadOnlyWhenEveryHeaderFieldAgrees) {
  using platform::sound::WavSound;
  // A file from its parts: the format chunk's fields, then the chunks in order.
  struct Fmt {
    quint16 tag = 1, channels = 1;
    quint32 rate = 22050, byteRate = 44100;
    quint16 align = 2, bits = 16;
  };
  const auto le16 = [](quint16 v) { return QByteArray(1, char(v & 0xff)) + char(v >> 8); };
  const auto le32 = [&](quint32 v) { return le16(quint16(v & 0xffff)) + le16(quint16(v >> 16)); };
  const auto fmtBody = [&](const Fmt& f) {
    return le16(f.tag) + le16(f.channels) + le32(f.rate) + le32(f.byteRate) + le16(f.align) + le16(f.bits);
  };
  const auto chunk = [&](const char* id, const QByteArray& body) {
    QByteArray c = QByteArray(id, 4) + le32(quint32(body.size())) + body;
    if (body.size() % 2) c += '\0';
    return c;
  };
  const auto riff = [&](const QByteArray& chunks) { return "RIFF" + le32(quint32(4 + chunks.size())) + "WAVE" + chunks; };
  const QByteArray pcm = QByteArray::fromHex("0100ff7f0080fe01");  // four 16-bit samples
  const QByteArray good = riff(chunk("fmt ", fmtBody({})) + chunk("data", pcm));
  // An extensible header naming float samples (the sub-format's code, then the fixed tail).
  const auto extensible = [&](quint16 validBits, quint16 code, bool goodTail) {
    const QByteArray tail = QByteArray::fromHex(goodTail ? "000000001000800000aa00389b71" : "000000001000800000aa00389b72");
    return fmtBody({0xfffe, 2, 48000, 48000 * 8, 8, 32}) + le16(22) + le16(validBits) + le32(3) + le16(code) + tail;
  };

  struct Case {
    const char* name;
    QByteArray bytes;
    const char* why;  // nullptr: read
  };
  QByteArray hugeData = riff(chunk("fmt ", fmtBody({})) + "data" + le32(0xfffffff0u) + pcm);
  QByteArray sizedBeyond = good;
  sizedBeyond.replace(4, 4, le32(quint32(good.size())));  // says 8 bytes more than there are
  const Case cases[] = {
      {"16-bit mono", good, nullptr},
      {"bytes after the RIFF chunk are ignored", good + "junk", nullptr},
      {"an odd-sized chunk before the data, padded", riff(chunk("fmt ", fmtBody({})) + chunk("LIST", "odd") + chunk("data", pcm)), nullptr},
      {"extensible float stereo", riff(chunk("fmt ", extensible(32, 3, true)) + chunk("data", QByteArray(16, '\0'))), nullptr},
      {"empty", QByteArray(), "not a WAV file"},
      {"not RIFF", "RIFX" + good.mid(4), "not a WAV file"},
      {"not WAVE", good.left(8) + "AVI " + good.mid(12), "not a WAV file"},
      {"cut short", good.chopped(2), "cut short"},
      {"RIFF size beyond the file", sizedBeyond, "cut short"},
      {"chunk header cut short", riff(chunk("fmt ", fmtBody({})) + "dat"), "cut short"},
      {"data beyond the end", hugeData, "runs past the end"},
      {"no format chunk", riff(chunk("data", pcm)), "before the format"},
      {"no data chunk", riff(chunk("fmt ", fmtBody({}))), "no data chunk"},
      {"nothing but a list", riff(chunk("LIST", "abcd")), "no format chunk"},
      {"two format chunks", riff(chunk("fmt ", fmtBody({})) + chunk("fmt ", fmtBody({})) + chunk("data", pcm)), "two format"},
      {"format chunk too short", riff(chunk("fmt ", fmtBody({}).left(14)) + chunk("data", pcm)), "too short"},
      {"compressed", riff(chunk("fmt ", fmtBody({2, 1, 22050, 44100, 2, 16})) + chunk("data", pcm)), "compressed"},
      {"no channels", riff(chunk("fmt ", fmtBody({1, 0, 22050, 0, 0, 16})) + chunk("data", pcm)), "0 channels"},
      {"nine channels", riff(chunk("fmt ", fmtBody({1, 9, 22050, 22050 * 18, 18, 16})) + chunk("data", QByteArray(18, '\0'))), "9 channels"},
      {"no sample rate", riff(chunk("fmt ", fmtBody({1, 1, 0, 0, 2, 16})) + chunk("data", pcm)), "sample rate"},
      {"a rate far beyond any device", riff(chunk("fmt ", fmtBody({1, 1, 1000000, 2000000, 2, 16})) + chunk("data", pcm)), "sample rate"},
      {"12-bit samples", riff(chunk("fmt ", fmtBody({1, 1, 22050, 44100, 2, 12})) + chunk("data", pcm)), "12-bit"},
      {"64-bit float", riff(chunk("fmt ", fmtBody({3, 1, 22050, 176400, 8, 64})) + chunk("data", QByteArray(8, '\0'))), "64-bit"},
      {"block size wrong", riff(chunk("fmt ", fmtBody({1, 1, 22050, 88200, 4, 16})) + chunk("data", pcm)), "a block of"},
      {"byte rate wrong", riff(chunk("fmt ", fmtBody({1, 1, 22050, 44101, 2, 16})) + chunk("data", pcm)), "bytes a second"},
      {"no samples", riff(chunk("fmt ", fmtBody({})) + chunk("data", QByteArray())), "no samples"},
      {"half a frame", riff(chunk("fmt ", fmtBody({})) + chunk("data", pcm.left(3))), "whole frames"},
      {"extensible with an unknown sub-format", riff(chunk("fmt ", extensible(32, 3, false)) + chunk("data", QByteArray(16, '\0'))), "sub-format"},
      {"extensible with more valid bits than the sample has", riff(chunk("fmt ", extensible(33, 3, true)) + chunk("data", QByteArray(16, '\0'))), "valid bits"},
      {"extensible cut short", riff(chunk("fmt ", extensible(32, 3, true).left(30)) + chunk("data", QByteArray(16, '\0'))), "too short"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WavSound sound;
    QString why;
    const bool read = platform::sound::parseWav(c.bytes, &sound, &why);
    if (!c.why) {
      EXPECT_TRUE(read) << why.toStdString();
      continue;
    }
    EXPECT_FALSE(read);
    EXPECT_TRUE(why.contains(QLatin1String(c.why))) << why.toStdString();
  }
  WavSound sound;
  QString why;
  ASSERT_TRUE(platform::sound::parseWav(good, &sound, &why));
  EXPECT_EQ(sound.encoding, WavSound::Encoding::Int16);
  EXPECT_EQ(sound.sampleRate, 22050);
  EXPECT_EQ(sound.channels, 1);
  EXPECT_EQ(sound.samples, pcm);
  ASSERT_TRUE(platform::sound::parseWav(riff(chunk("fmt ", extensible(24, 3, true)) + chunk("data", QByteArray(16, '\7'))), &sound, &why));
  EXPECT_EQ(sound.encoding, WavSound::Encoding::Float32);
  EXPECT_EQ(sound.channels, 2);
  EXPECT_EQ(sound.bytesPerFrame, 8);
  EXPECT_EQ(sound.samples, QByteArray(16, '\7'));
}

// Only a regular file of a sound's size is read: a pipe would block the reader, a huge file
// would take its memory.
TEST(Sound, OnlyRegularFilesOfBoundedSizeAreRead) {
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  const QString pipe = dir.path() + "/pipe.wav", huge = dir.path() + "/huge.wav";
  ASSERT_EQ(mkfifo(QFile::encodeName(pipe).constData(), 0600), 0);
  {
    QFile f(huge);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    ASSERT_TRUE(f.resize(platform::sound::kMaxWavBytes + 1));  // sparse: costs no disk
  }
  for (const QString& path : {pipe, huge, dir.path() + "/missing.wav", QStringLiteral(":/no/such/resource.wav")}) {
    SCOPED_TRACE(path.toStdString());
    platform::sound::WavSound sound;
    QString why;
    EXPECT_FALSE(platform::sound::loadWav(path, &sound, &why));
    EXPECT_FALSE(why.isEmpty());
  }
}

// Without the player program, or with one that never ends, the program goes on silent and says
// why once; a stuck player is killed after its time and reaped.
TEST(Sound, AMissingOrStuckPlayerIsToldOnceAndLeavesNoProcess) {
  struct Case {
    const char* name;
    const char* player;  // a shell script; nullptr: no such file
    const char* said;
  };
  const Case cases[] = {
      {"missing", nullptr, "cannot be started"},
      {"stuck", "#!/bin/sh\nexec sleep 600\n", "did not end in time"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString tone = dir.path() + "/tone.wav", player = dir.path() + "/kavro-sound";
    writeTone(tone, 200);
    if (c.player) {
      QFile f(player);
      ASSERT_TRUE(f.open(QIODevice::WriteOnly));
      f.write(c.player);
      f.close();
      ASSERT_TRUE(f.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
    }
    QProcess child;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("KAVRO_SOUND_TONE", tone);
    env.insert("KAVRO_SOUND_PLAYER", player);
    child.setProcessEnvironment(env);
    child.start(QCoreApplication::applicationFilePath(),
                {"--gtest_also_run_disabled_tests", "--gtest_filter=Sound.DISABLED_ChildPlaysWithPlayer"});
    ASSERT_TRUE(child.waitForStarted(10000));
    // The stuck one is killed some 13 s after the sound was asked for.
    if (!child.waitForFinished(120000)) {
      child.kill();
      child.waitForFinished(5000);
      ADD_FAILURE() << "the program hung";
      continue;
    }
    const QString out = QString::fromUtf8(child.readAllStandardOutput());
    EXPECT_EQ(child.exitCode(), 0) << out.toStdString() << child.readAllStandardError().toStdString();
    EXPECT_TRUE(out.contains(c.said)) << out.toStdString();
    if (!c.player) EXPECT_TRUE(out.contains(player)) << out.toStdString();  // which file is missing
    EXPECT_EQ(out.count("warning:"), 1) << out.toStdString();
    EXPECT_TRUE(out.contains("players left: none")) << out.toStdString();
  }
}

// The child: plays the tone three times with the given player program, waits for the first
// warning and for its players to be gone, and lists its warnings and the processes it left.
TEST(Sound, DISABLED_ChildPlaysWithPlayer) {
  const QString tone = qEnvironmentVariable("KAVRO_SOUND_TONE");
  ASSERT_FALSE(tone.isEmpty());
  platform::sound::setHelperForTesting(qEnvironmentVariable("KAVRO_SOUND_PLAYER"));
  Warnings warnings;
  for (int i = 0; i < 3; ++i) platform::sound::play(tone);
  ASSERT_TRUE(waitUntil([&] { return !warnings.seen().isEmpty(); }, 60000));
  // Later sounds are dropped quietly: the reason was given.
  QElapsedTimer clock;
  clock.start();
  waitUntil([&] { return clock.elapsed() > 300 && children().isEmpty(); }, 30000);
  for (const QString& w : warnings.seen()) std::printf("warning: %s\n", qPrintable(w));
  std::printf("players left: %s\n", children().isEmpty() ? "none" : qPrintable(children().join(", ")));
  std::fflush(stdout);
}

// The child: plays the tone, waits until the parent has stopped the server, then plays on for a
// while and reports the longest time its event loop went without turning.
TEST(Sound, DISABLED_ChildPlaysWhileTheServerIsStopped) {
  const QString tone = qEnvironmentVariable("KAVRO_SOUND_TONE");
  const QString stopped = qEnvironmentVariable("KAVRO_SOUND_STOPPED");
  ASSERT_FALSE(tone.isEmpty());
  if (!QFileInfo::exists(stopped)) {
    // A tone a busy machine's player dropped as too late is asked for again, and said.
    Warnings warnings;
    for (qsizetype dropped = 0; !QFileInfo::exists(stopped);) {
      platform::sound::play(tone);
      ASSERT_TRUE(waitUntil([&] { return QFileInfo::exists(stopped) || dropNotes(warnings).size() > dropped; }, 60000));
      for (const QStringList notes = dropNotes(warnings); dropped < notes.size(); ++dropped)
        std::printf("%s\n", qPrintable(notes[dropped]));
    }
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
