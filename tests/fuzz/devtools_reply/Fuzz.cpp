// What a browser's debugging port sends back to browser scroll capture: the HTTP answer to
// /json/list with its page targets, and the WebSocket frames on a page's socket carrying the
// answers to Runtime.evaluate. The input is read both ways.
#include "FuzzSupport.h"
#include "capture/DevToolsPage.h"

using namespace DevToolsPage::wire;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const QByteArray bytes(reinterpret_cast<const char*>(data), qsizetype(size));

  httpReplyComplete(bytes);
  if (const auto list = jsonOfHttpReply(bytes))
    for (const QByteArray& path : pagePaths(*list)) fuzz::require(path.startsWith('/'), "a page path is a path");

  QByteArray buffer = bytes;
  for (int messages = 0; messages < 64; ++messages) {
    QByteArray message;
    const qsizetype before = buffer.size();
    const Frames step = takeFrames(&buffer, &message);
    fuzz::require(buffer.size() <= before, "frames only leave the buffer");
    if (step != Frames::Message) break;
    QJsonObject result;
    if (evaluateAnswer(message, 1, &result) == Answer::Result) textOf(result);
  }
  return 0;
}
