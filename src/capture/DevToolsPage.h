#pragma once
// Running a script in a browser's active tab through the Chromium DevTools protocol, when the
// browser was started with a debugging port. Blocking calls for worker threads; they only
// ever talk to 127.0.0.1.
#include <QString>
#include <optional>

namespace DevToolsPage {

// The debugging port a browser process was started with (--remote-debugging-port=N, or the
// DevToolsActivePort file of its --user-data-dir when N is 0); none when it has none.
std::optional<quint16> debuggingPortOfProcess(qint32 pid);

// Evaluates the script in the visible page of the browser behind the port and gives the value
// of its last expression as text ("" for undefined); none on any failure: no answer, a
// malformed reply, an exception in the script.
std::optional<QString> evaluate(quint16 port, const QString& script);

}  // namespace DevToolsPage
