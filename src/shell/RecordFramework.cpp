#include "shell/RecordFramework.h"

#include <dlfcn.h>

#include <cstdio>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "platform/foundation/Dispatch.h"
#include "platform/foundation/FilesInUse.h"
#include "platform/foundation/Folders.h"
#include "platform/foundation/ServiceConfig.h"

namespace shell::record {

namespace {

// The recording library brings the whole of FFmpeg with it, over a hundred shared objects and
// tens of MiB resident: loading it at start would hold the tray icon back by hundreds of
// milliseconds and keep all that in memory of a program that may never record. The calls of
// the launch wait for it: it is loaded when a recording is asked for, or, when there is a
// statistics server to send the launch's usage counters to, on a worker once the icon is in.
struct Library {
  signed char (*startRecord)(const ZRRecordManagerDelegate*) = nullptr;
  void (*setChannel)(const char*) = nullptr;
  void (*startStat)() = nullptr;
};

std::once_flag loadOnce;
Library loaded;
bool available = false;  // written inside loadOnce only

void load() {
  std::call_once(loadOnce, [] {
    void* handle = dlopen("libZRRecordSDK.so", RTLD_NOW | RTLD_LOCAL);
    if (handle) {
      loaded.startRecord = reinterpret_cast<decltype(loaded.startRecord)>(dlsym(handle, "ZRStartRecord"));
      loaded.setChannel = reinterpret_cast<decltype(loaded.setChannel)>(dlsym(handle, "ZRRecordSetChannel"));
      loaded.startStat = reinterpret_cast<decltype(loaded.startStat)>(dlsym(handle, "ZRRecordStartStat"));
    }
    available = handle && loaded.startRecord && loaded.setChannel && loaded.startStat;
    if (!available) {
      const char* why = dlerror();
      std::fprintf(stderr, "kavro: the recording library cannot be used: %s\n", why ? why : "a function is missing");
    }
  });
}

// Calls that came before the library was there, in order (main thread only).
std::vector<std::function<void()>>& pending() {
  static std::vector<std::function<void()>> calls;
  return calls;
}
bool loadStarted = false, loadDone = false;  // main thread only

// After the tray icon has docked: the loader's lock, held for the whole load, would otherwise
// hold the main thread's own plug-in loads on the way to the icon.
constexpr double kBackgroundLoadDelay = 3.0;  // seconds

void runPending() {
  loadDone = true;
  std::vector<std::function<void()>> calls;
  calls.swap(pending());
  if (available)
    for (auto& c : calls) c();
}

void loadInBackground() {
  if (loadStarted || loadDone) return;
  loadStarted = true;
  platform::dispatch::after(kBackgroundLoadDelay, [] {
    platform::dispatch::globalQueue(platform::dispatch::Priority::Low).async([] {
      load();
      platform::dispatch::async([] {
        if (!loadDone) runPending();
      });
    });
  });
}

// Runs the call now when the library is there, else once it has been loaded.
void whenLoaded(std::function<void()> call) {
  if (loadDone) {
    if (available) call();
    return;
  }
  pending().push_back(std::move(call));
}

// Asked for by the user: loaded now if it is not yet, after the calls that came before.
signed char startRecord(const ZRRecordManagerDelegate* delegate) {
  load();
  if (!loadDone) runPending();
  return available ? loaded.startRecord(delegate) : 0;
}

void setChannel(const char* channel) {
  whenLoaded([name = std::string(channel ? channel : "")] { loaded.setChannel(name.c_str()); });
}

void startStat() {
  whenLoaded([] { loaded.startStat(); });
  // The upload is the only work of the launch that needs the library; without a server to
  // send to it does nothing, and the channel is stored with the first recording.
  if (platform::services::isConfigured(QStringLiteral("statistics"), QStringLiteral("url"))) loadInBackground();
}

const Functions kLibrary{&startRecord, &setChannel, &startStat};
const Functions* g_functions = &kLibrary;

}  // namespace

const Functions& functions() { return *g_functions; }

void clearLeftovers() {
  // The program on another display shares the folder: what it still needs carries its mark.
  platform::dispatch::globalQueue(platform::dispatch::Priority::Background).async([] {
    if (const int n = platform::inuse::removeUnmarkedFiles(platform::folders::recordings(), platform::folders::isRecordingName))
      std::fprintf(stderr, "kavro: removed %d raw recording%s left by an earlier run\n", n, n == 1 ? "" : "s");
  });
}

void setFunctionsForTesting(const Functions* f) { g_functions = f ? f : &kLibrary; }

}  // namespace shell::record
