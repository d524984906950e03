#pragma once
// Driving the real X display in tests: our event loop run until something holds, input
// through the server (XTest via xdotool), and the clipboard as another program reads it.
#include <QByteArray>
#include <QString>
#include <QStringList>
#include <functional>

class QWidget;

namespace kavro::testing {

// Runs our event loop until `done` holds or `ms` milliseconds have passed; the last answer
// of `done`.
bool waitUntil(const std::function<bool()>& done, int ms = 5000);

// Sends a mark to `window` (a top-level of ours) through the server and runs our event loop
// until it has been handled, and then what its handling posted: every event the server sent us
// before has been handled too. False when the mark did not come back within `ms`.
bool ourEventsCaughtUp(const QWidget* window, int ms = 10000);

// Runs xdotool with the arguments; a failure, or no end within 10 s, fails the test.
void xdotool(const QStringList& args);

// Moves the pointer to a root position through the server and runs our event loop until a
// window of ours has been told of a move there (a move Qt compresses into a later one, or
// drops as the place it last saw, never comes). False when none came within `ms`.
bool movePointerSeenByUs(int x, int y, int ms = 10000);

// Has xclip paste the clipboard as `type` while our event loop serves it, and gives what it
// got. Fails the test when xclip does not start, does not end within 10 s, or fails.
void pasteWithXclip(const QString& type, QByteArray* bytes);

}  // namespace kavro::testing
