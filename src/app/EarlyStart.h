#pragma once
// What the launcher (the kavro executable) hands the program module it loads: the tray icon
// it docked before the toolkit was loaded, and the start lock it holds meanwhile.
#include <xcb/xcb.h>

struct KavroEarlyStart {
  xcb_connection_t* connection;  // owns the window
  int screen;
  xcb_window_t window;
  int startLockFd;  // flock held on the single-instance lock file, or -1
  // Lets go of the hot keys the launcher held while the program loaded (their grabs are gone
  // from the server when it returns) and answers the identifier of the hot key pressed
  // meanwhile, or "". Called once, before the program grabs its own; may be null.
  const char* (*releaseEarlyHotKeys)();
};

// The program: everything after the launcher. `early` is null when nothing was done early.
extern "C" int kavro_program_main(int argc, char** argv, const KavroEarlyStart* early);
