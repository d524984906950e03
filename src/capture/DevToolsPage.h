#pragma once
// Running a script in a browser's active tab through the Chromium DevTools protocol, when the
// browser was started with a debugging port. Blocking calls for worker threads; they only
// ever talk to 127.0.0.1.
#include <QByteArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QList>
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

// Reading what the browser sends, apart from the sockets (the fuzz target drives these).
namespace wire {

// Whether the buffer holds a whole HTTP reply: its head and Content-Length bytes of body.
bool httpReplyComplete(const QByteArray& reply);
// The JSON body of an HTTP reply; none unless the status is 200 and the body parses.
std::optional<QJsonDocument> jsonOfHttpReply(const QByteArray& reply);
// The WebSocket paths of the page targets in a /json/list answer, in its order.
QList<QByteArray> pagePaths(const QJsonDocument& list);

// The whole WebSocket frame's length at the buffer's start once it is all in, else -1.
qint64 frameLength(const QByteArray& buffer);
enum class Frames { NeedMore, Message, Closed, TooLarge };
// Takes whole frames off the buffer's start, adding their payloads to the message, until a
// final frame ends it (Message), a close frame comes, the message passes the reply cap, or
// the buffer holds no whole frame more (NeedMore).
Frames takeFrames(QByteArray* buffer, QByteArray* message);

enum class Answer { Other, Failed, Result };
// A message on the page socket: an event or another call's answer (Other), the answer to
// call `id` with an error or an exception (Failed), or its result object (Result, in *result).
Answer evaluateAnswer(const QByteArray& message, int id, QJsonObject* result);
// The result's value as text: strings as they are, numbers, booleans; "" for anything else.
QString textOf(const QJsonObject& remote);

}  // namespace wire

}  // namespace DevToolsPage
