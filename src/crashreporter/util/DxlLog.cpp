/*
 * Passes each log line that the level allows either to the sink, when one is set, or to Qt's info
 * output.
 */
#include "crashreporter/util/DxlLog.h"

#include <QDebug>
#include <mutex>

int dxlLogLevel = 0;

namespace dxllog {

namespace {
std::mutex g_sinkMutex;
std::function<void(const QString&)> g_sink;
}  // namespace

void write(Level level, const QString& line) {
  if (level != Workflow && dxlLogLevel < level) return;
  {
    // Held while the sink runs, so a sink must not log itself.
    std::lock_guard l(g_sinkMutex);
    if (g_sink) {
      g_sink(line);
      return;
    }
  }
  qInfo().noquote() << line;
}

void setSinkForTesting(std::function<void(const QString&)> sink) {
  std::lock_guard l(g_sinkMutex);
  g_sink = std::move(sink);
}

}  // namespace dxllog
