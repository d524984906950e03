#include "platform/ui/Sound.h"

#include <dlfcn.h>

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QFile>
#include <QThread>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <mutex>

#include "platform/ui/sound/SoundModule.h"

namespace platform::sound {

namespace {

std::function<void(const QString&)>& testPlayer() {
  static std::function<void(const QString&)> player;
  return player;
}

QByteArray& moduleFile() {
  static QByteArray file(KAVRO_SOUND_MODULE);
  return file;
}

// Qt Multimedia, PulseAudio and the codecs behind them are loaded with the first sound, on the
// sound thread, not at program start. Without the module the program goes on silent, and says
// why once.
KavroSoundPlay player() {
  static KavroSoundPlay play = nullptr;
  static std::once_flag once;
  std::call_once(once, [] {
    void* module = dlopen(moduleFile().constData(), RTLD_NOW | RTLD_LOCAL);
    if (module) play = reinterpret_cast<KavroSoundPlay>(dlsym(module, KAVRO_SOUND_PLAY));
    if (!play) {
      const char* why = dlerror();
      qWarning("sounds are off: the sound player cannot be loaded: %s", why ? why : "it is incomplete");
    }
  });
  return play;
}

// Qt Multimedia waits on the sound server without a limit: a stopped server would hold its
// caller for good. So every call into it (device list, effects, play) happens on this thread,
// and the main thread only posts requests.
class SoundThread {
 public:
  static SoundThread* instance() {
    if (!current()) {
      current() = new SoundThread;
      qAddPostRoutine(&SoundThread::finish);
    }
    return current();
  }

  void post(const QString& path) {
    // A hung server leaves requests unanswered; a few queued is enough, the rest are dropped
    // so they do not all sound at once should it wake up.
    if (queued_.fetch_add(1) >= kMaxQueued) {
      --queued_;
      return;
    }
    QMetaObject::invokeMethod(
        host_,
        [this, path] {
          --queued_;
          playHere(path);
        },
        Qt::QueuedConnection);
  }

 private:
  static constexpr int kMaxQueued = 4;
  static constexpr int kExitWaitMs = 1000;

  SoundThread() : thread_(new QThread), host_(new QObject) {
    thread_->setObjectName(QStringLiteral("sound"));
    host_->moveToThread(thread_);
    // The effects are the host's children: they go with it, on their own thread.
    QObject::connect(thread_, &QThread::finished, host_, &QObject::deleteLater);
    thread_->start();
  }

  static SoundThread*& current() {
    static SoundThread* thread = nullptr;
    return thread;
  }

  // When the application goes. A thread stuck in the sound server is not waited for; and as Qt
  // Multimedia's own clean-up at exit would wait for its locks or free its state under it, the
  // process then ends before that clean-up, with the status it is given.
  static void finish() {
    SoundThread* s = current();
    current() = nullptr;
    if (!s) return;
    s->thread_->quit();
    if (s->thread_->wait(QDeadlineTimer(kExitWaitMs))) {
      delete s->thread_;
      delete s;
      return;
    }
    qWarning("the sound server does not answer; not waiting for the sound thread");
    on_exit(
        [](int status, void*) {
          std::fflush(nullptr);
          std::_Exit(status);
        },
        nullptr);
  }

  void playHere(const QString& path) {
    if (!QFile::exists(path)) return;
    if (const KavroSoundPlay play = player()) play(host_, path);
  }

  QThread* thread_;
  QObject* host_;  // the effects are its children
  std::atomic<int> queued_{0};
};

}  // namespace

void play(const QString& path) {
  if (testPlayer()) {
    testPlayer()(path);
    return;
  }
  if (!QCoreApplication::instance()) return;
  SoundThread::instance()->post(path);
}

void setPlayerForTesting(std::function<void(const QString&)> player) { testPlayer() = std::move(player); }

void setModuleForTesting(const QByteArray& file) { moduleFile() = file; }

}  // namespace platform::sound
