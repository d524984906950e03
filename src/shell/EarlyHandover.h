#pragma once
// A later start that only hands files or a desktop action to the running program, done by the
// launcher before the toolkit loads: loading it only to pass a path on took most of the
// 100-200 ms between a file manager's "open with" and the running program hearing of it.
// Anything this does not make exactly as the program would (options, URLs, ".." in a path,
// bytes that are not UTF-8, too much) is left to the program. C and the standard library only.
#include <string>

namespace shell::earlyhandover {

// The desktop file's actions, which the running program performs.
inline constexpr const char* kActions[] = {"areacap", "windowcap", "fullscreencap", "timercap", "recordCapture",
                                           "scrollCapture"};

// The request message (as LaunchRequest::toMessage() reads) for the arguments after the
// program's name, relative paths taken from `workingDirectory`; false when the program
// should read the command line itself.
bool requestMessage(int argc, const char* const* argv, const char* workingDirectory, std::string* message);

enum class Delivery {
  NoServer,    // nobody listens: the program starts and sorts it out
  Delivered,   // the running program took the request
  Unanswered,  // it took the connection but did not take the request in time
};

// Sends the message to the program listening on socketPath and waits for its answer.
Delivery handOver(const char* socketPath, const std::string& message, int timeoutMs);

}  // namespace shell::earlyhandover
