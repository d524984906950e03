#pragma once
// The fatal-error hooks. At crash time only async-signal-safe work is done, with memory
// prepared beforehand: the signal, the crashing thread's registers, every thread's stack
// (unwound from its unwind tables; each other thread walks its own when a real-time signal
// asks it to), the loaded images and the run's prepared context are written with write(2) to a
// raw dump in the reporter's folder, under an alarm watchdog; then the previous actions are
// put back and the signal raised again. The next launch turns the dump into a stored crash
// (DxlCrashDump). Uncaught C++ exceptions are noted through std::set_terminate and end in
// the abort that follows.
#include <QString>
#include <csignal>

class DxlSigHandler {
 public:
  static bool install();
  static bool uninstall();
  static bool reset();
  static bool checkHandler();
  static void enableHandler(bool enable);
  static bool isInstalled();

  // Where dumps are written, and the context each dump carries: refreshed in normal time
  // whenever a value it holds changes.
  static void setDumpFolder(const QString& folder);
  // How this process's dumps begin (".raw_crash_<pid>-<start ms>"): a reader of this run
  // leaves them alone.
  static QString ownDumpPrefix();
  static void refreshContext();

  // The signal's name and its code's name ("SIGSEGV", "SEGV_MAPERR"); the decimal numbers
  // for values the tables do not know.
  static void signalName(int signal, int code, QString* name, QString* codeName);
};

class DxlNSExpHandler {
 public:
  static bool install();
  static bool uninstall();
  static bool checkHandler();
  static void enableHandler(bool enable);
  // When on, an uncaught exception first puts the signal handler back (reset) should another
  // component have replaced it, so the abort that follows is still recorded. Off by default.
  static bool enableSignalHandlerCheck(bool enable);
  static bool isSignalHandlerCheckEnable();
};
