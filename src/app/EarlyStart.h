#pragma once
// What the launcher (the kavro executable) hands the program module it loads: the tray icon
// it docked before the toolkit was loaded, and the start lock it holds meanwhile.
#include <stdint.h>
#include <xcb/xcb.h>

// The hot keys the launcher held while the program loaded, handed over with their grabs still
// on the server: the program grabs the same combos on that connection, so that no press
// between the two reaches the focused window instead.
struct KavroEarlyHotKeys {
  xcb_connection_t* connection;  // null when none is handed over (nothing held, or it broke)
  xcb_window_t root;             // where the grabs are
  const uint32_t* grabs;         // keycode << 16 | modifier mask, without the lock variants
  int grabCount;
  const char* pressed;  // the identifier of the hot key pressed meanwhile, or ""
};

struct KavroEarlyStart {
  xcb_connection_t* connection;  // owns the window
  int screen;
  xcb_window_t window;
  int startLockFd;  // flock held on the single-instance lock file, or -1
  // Stops the launcher's watch of the hot keys and hands them over. Called once, before the
  // program grabs its own; may be null.
  KavroEarlyHotKeys (*takeOverEarlyHotKeys)();
};

// The program: everything after the launcher. `early` is null when nothing was done early.
extern "C" int kavro_program_main(int argc, char** argv, const KavroEarlyStart* early);
