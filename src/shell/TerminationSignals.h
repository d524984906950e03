#pragma once
// SIGTERM, SIGINT and SIGHUP (a session's end, Ctrl+C in a terminal, a closed terminal) end
// the program the way Quit does: the main loop returns and everything tears down in order, so
// the single-instance socket and the other runtime files go with it. Main thread.
namespace shell {

// Ends the main loop whatever windows are open. QCoreApplication::quit() first asks every window
// to close and gives up if one declines, and a toast or the capture prompt always declines:
// Quit and the signals would then do nothing at all.
void terminate();

// From here on the three signals quit the event loop; once it quits, further ones are ignored.
// A signal taken before the loop runs quits it as soon as it does.
void quitOnTerminationSignals();

}  // namespace shell
