#include "platform/ui/Sound.h"

#include <dlfcn.h>

#include <QCoreApplication>
#include <mutex>
#include <thread>
#include <vector>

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

// The sound module (PulseAudio and what it brings) is loaded with the first sound, on a thread
// of its own so the caller never waits for the loader; the sounds asked for meanwhile play once
// it is there. Without the module the program goes on silent, and says why once.
class Loader {
 public:
  static Loader& instance() {
    static Loader* loader = new Loader;  // outlives the exit routine that finishes it
    return *loader;
  }

  void play(const QString& path) {
    std::unique_lock lock(mutex_);
    switch (state_) {
      case State::Loaded:
        lock.unlock();
        play_(path.toUtf8().constData());
        return;
      case State::Failed:
      case State::Finished:
        return;
      case State::Loading:
        if (pending_.size() < kMaxPending) pending_.push_back(path);
        return;
      case State::NotLoaded:
        break;
    }
    state_ = State::Loading;
    pending_.push_back(path);
    thread_ = std::thread([this] { load(); });
    qAddPostRoutine([] { instance().finish(); });
  }

 private:
  enum class State { NotLoaded, Loading, Loaded, Failed, Finished };
  static constexpr size_t kMaxPending = 4;

  void load() {
    KavroSoundPlay play = nullptr;
    KavroSoundFinish finish = nullptr;
    if (void* module = dlopen(moduleFile().constData(), RTLD_NOW | RTLD_LOCAL)) {
      play = reinterpret_cast<KavroSoundPlay>(dlsym(module, KAVRO_SOUND_PLAY));
      finish = reinterpret_cast<KavroSoundFinish>(dlsym(module, KAVRO_SOUND_FINISH));
    }
    if (!play || !finish) {
      const char* why = dlerror();
      qWarning("sounds are off: the sound player cannot be loaded: %s", why ? why : "it is incomplete");
    }
    std::vector<QString> pending;
    {
      std::lock_guard lock(mutex_);
      if (state_ == State::Loading) state_ = play && finish ? State::Loaded : State::Failed;
      pending.swap(pending_);
      play_ = play;
      finish_ = finish;
    }
    if (play && finish)
      for (const QString& path : pending) play(path.toUtf8().constData());
  }

  // At the application's end: the module's thread never waits on the server, so this is quick.
  void finish() {
    if (thread_.joinable()) thread_.join();
    std::lock_guard lock(mutex_);
    if (state_ == State::Loaded) finish_();
    state_ = State::Finished;
  }

  std::mutex mutex_;
  State state_ = State::NotLoaded;
  std::vector<QString> pending_;
  std::thread thread_;
  KavroSoundPlay play_ = nullptr;
  KavroSoundFinish finish_ = nullptr;
};

}  // namespace

void play(const QString& path) {
  if (testPlayer()) {
    testPlayer()(path);
    return;
  }
  if (!QCoreApplication::instance()) return;
  Loader::instance().play(path);
}

void setPlayerForTesting(std::function<void(const QString&)> player) { testPlayer() = std::move(player); }

void setModuleForTesting(const QByteArray& file) { moduleFile() = file; }

}  // namespace platform::sound
