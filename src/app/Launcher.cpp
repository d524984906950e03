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
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "app/EarlyStart.h"
#include "platform/x11/TrayDock.h"
#include "TrayIconPixels.h"

namespace {

namespace traydock = platform::x11::traydock;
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

// Docks the icon when this is the first Kavro and a tray host runs, and starts drawing it;
// false otherwise, with nothing left behind.
bool dockEarly(KavroEarlyStart* early, EarlyPaint* paint) {
  char socket[4096];
  if (!toolkitOnX11() || !socketPath(socket, sizeof socket)) return false;
  const int lock = takeStartLock(socket);
  if (lock < 0) return false;
  if (instanceRuns(socket)) {
    // The program hands the request over; it takes the lock itself.
    ::close(lock);
    return false;
  }
  int screenNumber = 0;
  xcb_connection_t* c = xcb_connect(nullptr, &screenNumber);
  if (xcb_connection_has_error(c)) {
    xcb_disconnect(c);
    ::close(lock);
    return false;
  }
  const traydock::Atoms atoms = traydock::internAtoms(c, screenNumber);
  xcb_screen_t* screen = traydock::screenOf(c, screenNumber);
  const xcb_window_t host = traydock::findHost(c, atoms);
  if (!host) {
    xcb_disconnect(c);
    ::close(lock);
    return false;
  }
  const traydock::Docked docked = traydock::dock(c, screen, host, atoms, traydock::kIconSide, traydock::kIconSide);
  *early = {c, screenNumber, docked.window, lock};
  paint->c = c;
  paint->window = docked.window;
  paint->argb = docked.argb;
  paint->depth = docked.argb ? 32 : screen->root_depth;
  if (pthread_create(&paint->thread, nullptr, paintWhenShown, paint) != 0) paint->c = nullptr;
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  KavroEarlyStart early{nullptr, 0, 0, -1};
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
