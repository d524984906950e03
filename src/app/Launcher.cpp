// The kavro executable: a small launcher that, on a plain start with a tray host on the X
// display, docks the tray icon at once and only then loads the program (the toolkit and all
// our libraries, most of the start-up time on a machine with slow page faults). The program
// takes the icon and its connection over. Anything else goes to the program untouched.
//
// Only C and xcb here: nothing heavier may load before the icon is in.
#include <dlfcn.h>
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <climits>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "app/EarlyStart.h"
#include "platform/foundation/FileSizeSignal.h"
#include "platform/foundation/OneHeap.h"
#include "platform/x11/EarlyHotKeys.h"
#include "platform/x11/TrayDock.h"
#include "shell/EarlyHandover.h"
#include "shell/HotKeyIdentifiers.h"
#include "TrayIconPixels.h"

namespace {

namespace traydock = platform::x11::traydock;
namespace earlyhotkeys = platform::x11::earlyhotkeys;
static_assert(kTrayIconSide == traydock::kIconSide, "the launcher's icon is drawn at the size it asks for");

bool envIs(const char* name, const char* value) {
  const char* v = std::getenv(name);
  return v && std::strcmp(v, value) == 0;
}

bool envSet(const char* name) {
  const char* v = std::getenv(name);
  return v && *v;
}

// The toolkit will run on X11 (the platform it picks when nothing says otherwise).
bool toolkitOnX11() {
  if (!envSet("DISPLAY")) return false;
  if (const char* platform = std::getenv("QT_QPA_PLATFORM"); platform && *platform)
    return std::strncmp(platform, "xcb", 3) == 0;
  return !envSet("WAYLAND_DISPLAY") && !envIs("XDG_SESSION_TYPE", "wayland");
}

// The single-instance socket's path, as the program names it, when it lives in the runtime
// folder (the program's own fallback folders are left to it). False when there is none.
bool socketPath(char* out, size_t size) {
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  if (!runtime || runtime[0] != '/') return false;
  struct stat st {};
  if (::lstat(runtime, &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::getuid() || (st.st_mode & 077) != 0)
    return false;
  char display[128] = "";
  if (const char* d = std::getenv("DISPLAY"); d && *d) {
    display[0] = '-';
    size_t i = 0;
    for (; d[i] && i + 2 < sizeof display; ++i) {
      const char ch = d[i];
      const bool kept = (ch >= 'A' && ch <= 'Z') || (ch >= 'a' && ch <= 'z') || (ch >= '0' && ch <= '9') || ch == '.';
      display[i + 1] = kept ? ch : '_';
    }
    display[i + 1] = 0;
  }
  const int n = std::snprintf(out, size, "%s/kavro-%u%s.socket", runtime, unsigned(::getuid()), display);
  return n > 0 && size_t(n) < size;
}

// Takes the start lock without waiting; -1 when another start holds it or it cannot be had.
int takeStartLock(const char* socket) {
  char path[4200];
  if (std::snprintf(path, sizeof path, "%s.lock", socket) >= int(sizeof path)) return -1;
  const int fd = ::open(path, O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return -1;
  struct stat held {}, named {};
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0 || ::fstat(fd, &held) != 0 || ::stat(path, &named) != 0 ||
      held.st_dev != named.st_dev || held.st_ino != named.st_ino) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// Lets go of the start lock without handing it on. The file goes first, as the program's own
// holder does it: a start waiting on it then finds it gone and makes a new one, and a start that
// fails here (no display) leaves nothing behind.
void dropStartLock(int fd, const char* socket) {
  char path[4200];
  if (std::snprintf(path, sizeof path, "%s.lock", socket) < int(sizeof path)) ::unlink(path);
  ::close(fd);
}

// Whether a running Kavro listens on the socket (or may: a full backlog counts as running).
bool instanceRuns(const char* socket) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  if (std::strlen(socket) >= sizeof address.sun_path) return true;
  std::strcpy(address.sun_path, socket);
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) return true;
  const bool refused = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 &&
                       (errno == ECONNREFUSED || errno == ENOENT);
  ::close(fd);
  return !refused;
}

// Draws the icon once the host shows its window, while the program loads; the program draws
// it again when it takes the window over.
struct EarlyPaint {
  xcb_connection_t* c = nullptr;
  xcb_window_t window = 0;
  bool argb = false;
  uint8_t depth = 24;
  std::atomic<bool> stop{false};
  pthread_t thread{};
};

void drawIcon(const EarlyPaint& p) {
  xcb_get_geometry_reply_t* g = xcb_get_geometry_reply(p.c, xcb_get_geometry(p.c, p.window), nullptr);
  if (!g) return;
  const int w = g->width, h = g->height;
  std::free(g);
  uint32_t* pixels = nullptr;
  xcb_get_image_reply_t* under = nullptr;
  if (p.argb) {
    pixels = static_cast<uint32_t*>(std::calloc(size_t(w) * size_t(h), 4));
  } else {
    // The host's background shows through the window: read it back and draw over it.
    xcb_clear_area(p.c, 0, p.window, 0, 0, 0, 0);
    under = xcb_get_image_reply(
        p.c, xcb_get_image(p.c, XCB_IMAGE_FORMAT_Z_PIXMAP, p.window, 0, 0, uint16_t(w), uint16_t(h), ~0u), nullptr);
    if (under && xcb_get_image_data_length(under) >= w * h * 4) pixels = reinterpret_cast<uint32_t*>(xcb_get_image_data(under));
  }
  if (pixels) {
    const int ox = (w - kTrayIconSide) / 2, oy = (h - kTrayIconSide) / 2;
    for (int y = 0; y < kTrayIconSide; ++y) {
      if (oy + y < 0 || oy + y >= h) continue;
      for (int x = 0; x < kTrayIconSide; ++x) {
        if (ox + x < 0 || ox + x >= w) continue;
        const uint32_t s = kTrayIconPixels[y * kTrayIconSide + x];
        uint32_t& d = pixels[(oy + y) * w + ox + x];
        const uint32_t keep = 255 - (s >> 24);
        uint32_t out = 0;
        for (int shift = 0; shift < 32; shift += 8) {
          const uint32_t channel = ((s >> shift) & 0xff) + (((d >> shift) & 0xff) * keep + 127) / 255;
          out |= (channel > 255 ? 255 : channel) << shift;
        }
        d = out;
      }
    }
    const xcb_gcontext_t gc = xcb_generate_id(p.c);
    xcb_create_gc(p.c, gc, p.window, 0, nullptr);
    xcb_put_image(p.c, XCB_IMAGE_FORMAT_Z_PIXMAP, p.window, gc, uint16_t(w), uint16_t(h), 0, 0, 0, p.depth,
                  uint32_t(w * h * 4), reinterpret_cast<const uint8_t*>(pixels));
    xcb_free_gc(p.c, gc);
    xcb_flush(p.c);
  }
  if (p.argb) std::free(pixels);
  std::free(under);
}

void* paintWhenShown(void* arg) {
  auto* p = static_cast<EarlyPaint*>(arg);
  const int fd = xcb_get_file_descriptor(p->c);
  while (!p->stop.load()) {
    while (xcb_generic_event_t* e = xcb_poll_for_event(p->c)) {
      const bool exposed = (e->response_type & 0x7f) == XCB_EXPOSE &&
                           reinterpret_cast<xcb_expose_event_t*>(e)->window == p->window;
      std::free(e);
      if (exposed) {
        drawIcon(*p);
        return nullptr;
      }
    }
    if (xcb_connection_has_error(p->c)) return nullptr;
    pollfd readable{fd, POLLIN, 0};
    ::poll(&readable, 1, 10);
  }
  return nullptr;
}

// The hot keys the program held last time, held on a connection of our own from before the icon
// docks until the program takes the connection over and grabs the same keys on it: a press
// meanwhile would otherwise reach no one. The first press is handed to the program. Later
// presses while it loads are swallowed, not queued: a user who presses again because nothing
// showed yet does not mean a second capture.
struct EarlyKeys {
  char path[4200] = "";
  int screen = 0;
  int wake[2] = {-1, -1};  // the program's call to let go
  pthread_mutex_t fdLock = PTHREAD_MUTEX_INITIALIZER;
  int fd = -1;  // the connection's socket while it is open, under fdLock
  pthread_t thread{};
  bool running = false;
  // Set once the grabs are in place on the server (or will not be): the icon docks only then,
  // so that a press the moment it shows is never lost.
  pthread_mutex_t heldLock = PTHREAD_MUTEX_INITIALIZER;
  pthread_cond_t heldSignal = PTHREAD_COND_INITIALIZER;
  bool held = false;
  char pressed[earlyhotkeys::kMaxNameLength + 1] = "";
  // What the thread hands over once it has stopped: the connection with its grabs on it.
  xcb_connection_t* connection = nullptr;
  xcb_window_t root = 0;
  uint32_t grabs[64] = {};
  int grabCount = 0;
};
EarlyKeys g_keys;

// Where the program keeps the combos: $XDG_CONFIG_HOME/Kavro (absolute), else ~/.config/Kavro.
bool combosPath(char* out, size_t size) {
  const char* config = std::getenv("XDG_CONFIG_HOME");
  int n;
  if (config && config[0] == '/') {
    n = std::snprintf(out, size, "%s/Kavro/%s", config, earlyhotkeys::kFileName);
  } else {
    const char* home = std::getenv("HOME");
    if (!home || home[0] != '/') return false;
    n = std::snprintf(out, size, "%s/.config/Kavro/%s", home, earlyhotkeys::kFileName);
  }
  return n > 0 && size_t(n) < size;
}

void keysHeld(EarlyKeys& k) {
  pthread_mutex_lock(&k.heldLock);
  k.held = true;
  pthread_cond_signal(&k.heldSignal);
  pthread_mutex_unlock(&k.heldLock);
}

void* holdKeys(void*) {
  EarlyKeys& k = g_keys;
  struct Done {
    EarlyKeys& k;
    ~Done() { keysHeld(k); }
  } done{k};
  earlyhotkeys::Combo combos[earlyhotkeys::kMaxCombos];
  const int count = earlyhotkeys::readFile(k.path, shell::kHotKeyIdentifiers, shell::kHotKeyIdentifierCount, combos,
                                           earlyhotkeys::kMaxCombos);
  if (count <= 0) return nullptr;
  xcb_connection_t* c = xcb_connect(nullptr, nullptr);
  if (xcb_connection_has_error(c)) {
    xcb_disconnect(c);
    return nullptr;
  }
  pthread_mutex_lock(&k.fdLock);
  k.fd = xcb_get_file_descriptor(c);
  pthread_mutex_unlock(&k.fdLock);
  const xcb_setup_t* setup = xcb_get_setup(c);
  const xcb_screen_t* screen = traydock::screenOf(c, k.screen);
  const xcb_window_t root = screen ? screen->root : xcb_setup_roots_iterator(setup).data->root;
  // Both asked at once: one round trip.
  const xcb_get_keyboard_mapping_cookie_t mapCookie =
      xcb_get_keyboard_mapping(c, setup->min_keycode, uint8_t(setup->max_keycode - setup->min_keycode + 1));
  const xcb_get_modifier_mapping_cookie_t modCookie = xcb_get_modifier_mapping(c);
  xcb_get_keyboard_mapping_reply_t* map = xcb_get_keyboard_mapping_reply(c, mapCookie, nullptr);
  xcb_get_modifier_mapping_reply_t* modMap = xcb_get_modifier_mapping_reply(c, modCookie, nullptr);

  // Grab keys: the keycodes a combo's keysym is on, with its modifiers.
  struct Held {
    uint8_t keycode;
    uint16_t mods;
    int combo;
  };
  Held held[64];
  int heldCount = 0;
  uint16_t numLock = 0;
  if (map && modMap && map->keysyms_per_keycode > 0) {
    const xcb_keysym_t* syms = xcb_get_keyboard_mapping_keysyms(map);
    const int per = map->keysyms_per_keycode;
    const int keycodes = xcb_get_keyboard_mapping_keysyms_length(map) / per;
    const auto onKey = [&](int keycodeIndex, xcb_keysym_t keysym) {
      for (int col = 0; col < per; ++col)
        if (syms[keycodeIndex * per + col] == keysym) return true;
      return false;
    };
    // Num Lock's modifier bit, so that the lock does not switch the keys off.
    const xcb_keycode_t* modKeys = xcb_get_modifier_mapping_keycodes(modMap);
    const int modKeyCount = xcb_get_modifier_mapping_keycodes_length(modMap);
    for (int i = 0; i < modKeyCount && !numLock; ++i) {
      const int index = modKeys[i] - setup->min_keycode;
      if (modKeys[i] && index >= 0 && index < keycodes && onKey(index, 0xff7f))
        numLock = uint16_t(1 << (i / modMap->keycodes_per_modifier));
    }
    for (int i = 0; i < count; ++i)
      for (int index = 0; index < keycodes && heldCount < int(sizeof held / sizeof held[0]); ++index)
        if (onKey(index, combos[i].keysym)) held[heldCount++] = {uint8_t(setup->min_keycode + index), combos[i].modifiers, i};
  }
  std::free(map);
  std::free(modMap);
  // Not checked: a combo another program holds (BadAccess) comes back as an error event and
  // is passed over, so grabbing costs no round trip.
  const uint16_t locks[] = {0, XCB_MOD_MASK_LOCK, numLock, uint16_t(numLock | XCB_MOD_MASK_LOCK)};
  for (int i = 0; i < heldCount; ++i)
    for (int l = 0; l < (numLock ? 4 : 2); ++l)
      xcb_grab_key(c, 1, root, uint16_t(held[i].mods | locks[l]), held[i].keycode, XCB_GRAB_MODE_ASYNC,
                   XCB_GRAB_MODE_ASYNC);
  // The answer comes once the server has taken the grabs: only then may the icon show.
  std::free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
  keysHeld(k);

  const auto handle = [&](xcb_generic_event_t* e) {
    if ((e->response_type & 0x7f) != XCB_KEY_PRESS) return;
    const auto* key = reinterpret_cast<const xcb_key_press_event_t*>(e);
    // The grab holds the whole keyboard until the key is released: give it back at once.
    xcb_ungrab_keyboard(c, key->time);
    xcb_flush(c);
    if (k.pressed[0]) return;
    const uint16_t clean = uint16_t(key->state & 0xff & ~(XCB_MOD_MASK_LOCK | numLock));
    for (int i = 0; i < heldCount; ++i)
      if (held[i].keycode == key->detail && held[i].mods == clean) {
        std::memcpy(k.pressed, combos[held[i].combo].name, sizeof k.pressed);
        return;
      }
  };
  const int fd = xcb_get_file_descriptor(c);
  for (bool stop = false; !stop;) {
    while (xcb_generic_event_t* e = xcb_poll_for_event(c)) {
      handle(e);
      std::free(e);
    }
    if (xcb_connection_has_error(c)) break;
    pollfd ready[2] = {{fd, POLLIN, 0}, {k.wake[0], POLLIN, 0}};
    if (::poll(ready, 2, -1) < 0 && errno != EINTR) break;
    stop = ready[1].revents != 0;
  }
  pthread_mutex_lock(&k.fdLock);
  k.fd = -1;
  pthread_mutex_unlock(&k.fdLock);
  if (xcb_connection_has_error(c)) {
    xcb_disconnect(c);
    return nullptr;
  }
  // Handed over as it is, grabs held: a press from now on waits on the connection for the
  // program, which reads it once it has grabbed the same keys there.
  k.connection = c;
  k.root = root;
  for (int i = 0; i < heldCount; ++i) k.grabs[k.grabCount++] = uint32_t(held[i].keycode) << 16 | held[i].mods;
  return nullptr;
}

void startHoldingKeys(int screen) {
  EarlyKeys& k = g_keys;
  if (!combosPath(k.path, sizeof k.path) || ::pipe2(k.wake, O_CLOEXEC) != 0) return;
  k.screen = screen;
  if (pthread_create(&k.thread, nullptr, holdKeys, nullptr) != 0) {
    ::close(k.wake[0]);
    ::close(k.wake[1]);
    return;
  }
  k.running = true;
  // Bounded: a slow server costs the icon a moment, never its showing.
  timespec deadline{};
  ::clock_gettime(CLOCK_REALTIME, &deadline);
  deadline.tv_sec += 1;
  pthread_mutex_lock(&k.heldLock);
  while (!k.held && pthread_cond_timedwait(&k.heldSignal, &k.heldLock, &deadline) == 0) {
  }
  pthread_mutex_unlock(&k.heldLock);
}

KavroEarlyHotKeys takeOverEarlyHotKeys() {
  EarlyKeys& k = g_keys;
  if (!k.running) return {nullptr, 0, nullptr, 0, ""};
  k.running = false;
  const char one = 1;
  while (::write(k.wake[1], &one, 1) < 0 && errno == EINTR) {
  }
  timespec deadline{};
  ::clock_gettime(CLOCK_REALTIME, &deadline);
  deadline.tv_sec += 1;
  if (pthread_timedjoin_np(k.thread, nullptr, &deadline) != 0) {
    // A server that does not answer: cutting the connection ends the thread's wait, and the
    // server drops the grabs with the connection.
    pthread_mutex_lock(&k.fdLock);
    if (k.fd >= 0) ::shutdown(k.fd, SHUT_RDWR);
    pthread_mutex_unlock(&k.fdLock);
    pthread_join(k.thread, nullptr);
    // Cut, it is of no use to the program: it connects on its own.
    if (k.connection) xcb_disconnect(k.connection);
    k.connection = nullptr;
  }
  ::close(k.wake[0]);
  ::close(k.wake[1]);
  return {k.connection, k.root, k.grabs, k.connection ? k.grabCount : 0, k.pressed};
}

// Docks the icon when this is the first Kavro and a tray host runs, and starts drawing it;
// false otherwise, with nothing left behind.
bool dockEarly(KavroEarlyStart* early, EarlyPaint* paint) {
  char socket[4096];
  if (!toolkitOnX11() || !socketPath(socket, sizeof socket)) return false;
  const int lock = takeStartLock(socket);
  if (lock < 0) return false;
  if (instanceRuns(socket)) {
    // The program hands the request over; it takes the lock itself.
    dropStartLock(lock, socket);
    return false;
  }
  int screenNumber = 0;
  xcb_connection_t* c = xcb_connect(nullptr, &screenNumber);
  if (xcb_connection_has_error(c)) {
    xcb_disconnect(c);
    dropStartLock(lock, socket);
    return false;
  }
  const traydock::Atoms atoms = traydock::internAtoms(c, screenNumber);
  xcb_screen_t* screen = traydock::screenOf(c, screenNumber);
  const xcb_window_t host = traydock::findHost(c, atoms);
  if (!host) {
    xcb_disconnect(c);
    dropStartLock(lock, socket);
    return false;
  }
  startHoldingKeys(screenNumber);
  const traydock::Docked docked = traydock::dock(c, screen, host, atoms, traydock::kIconSide, traydock::kIconSide);
  *early = {c, screenNumber, docked.window, lock, takeOverEarlyHotKeys};
  paint->c = c;
  paint->window = docked.window;
  paint->argb = docked.argb;
  paint->depth = docked.argb ? 32 : screen->root_depth;
  if (pthread_create(&paint->thread, nullptr, paintWhenShown, paint) != 0) paint->c = nullptr;
  return true;
}

// Hands the command line to the Kavro already running, when there is one that listens and
// the launcher can word the request as the program would. The exit status, or -1 to go on.
int handOverEarly(int argc, char** argv) {
  char socket[4096];
  char cwd[PATH_MAX];
  std::string message;
  if (!socketPath(socket, sizeof socket) ||
      !shell::earlyhandover::requestMessage(argc - 1, argv + 1, ::getcwd(cwd, sizeof cwd), &message))
    return -1;
  switch (shell::earlyhandover::handOver(socket, message, 5000)) {
    case shell::earlyhandover::Delivery::Delivered:
      return 0;
    case shell::earlyhandover::Delivery::Unanswered:
      std::fprintf(stderr, "kavro: Kavro is already running but does not answer\n");
      return 1;
    case shell::earlyhandover::Delivery::NoServer:
      break;
  }
  return -1;
}

}  // namespace

int main(int argc, char** argv) {
  platform::ignoreFileSizeSignal();
  platform::useOneHeapForAllThreads();
  if (const int status = handOverEarly(argc, argv); status >= 0) return status;
  KavroEarlyStart early{nullptr, 0, 0, -1, nullptr};
  EarlyPaint paint;
  const bool docked = argc == 1 && dockEarly(&early, &paint);
  // Lazy binding: the program's own calls are bound as they are first made.
  void* program = ::dlopen("libkavro_program.so", RTLD_LAZY);
  using Entry = int (*)(int, char**, const KavroEarlyStart*);
  Entry entry = program ? reinterpret_cast<Entry>(::dlsym(program, "kavro_program_main")) : nullptr;
  if (!entry) {
    std::fprintf(stderr, "kavro: cannot load the program: %s\n", ::dlerror());
    return 1;
  }
  // The connection is the program's from here on.
  if (paint.c) {
    paint.stop = true;
    pthread_join(paint.thread, nullptr);
  }
  return entry(argc, argv, docked ? &early : nullptr);
}
