/*
 * Turns log records into single text lines and keeps one spdlog logger for the process, left
 * without sinks. A spdlog message enters through format, which maps its level to a flag, converts
 * its time and text, and lets formatLogMessage build the line. Loading sets the environment
 * variable first, then clears the sinks once.
 */
#include "flow/FSSLogger.h"

#include <cstdlib>
#include <mutex>

#include "ZRRecordSDK/ZRRecordSDK.h"

extern "C" {
unsigned long ddLogLevel = 0;

void __NO_NSLog__(const char* /*format*/, ...) {}
}

FSSLogFileFormatter::FSSLogFileFormatter(const QString& datePattern)
    : datePattern_(datePattern.isEmpty() ? QString("yyyy/MM/dd HH:mm:ss:zzz") : datePattern) {}

QString FSSLogFileFormatter::formatLogMessage(const FSSLogMessage& message) const {
  const char* tag = "VER";
  // The flag is compared whole, not as a bit mask: a combined 3 gives VER, as does the debug flag
  // 8.
  switch (message.flag) {
    case FSSLogFlagError: tag = "ERR"; break;
    case FSSLogFlagWarning: tag = "WAR"; break;
    case FSSLogFlagInfo: tag = "INF"; break;
    default: break;
  }
  // One arg call fills all three places, so a "%2" inside the message text stays as written;
  // chained calls would replace it.
  return QString("%1 [%2] %3").arg(message.timestamp.toString(datePattern_), tag, message.message);
}

int FSSLogFileFormatter::flagForLevel(spdlog::level::level_enum level) {
  switch (level) {
    case spdlog::level::critical:
    case spdlog::level::err: return FSSLogFlagError;
    case spdlog::level::warn: return FSSLogFlagWarning;
    case spdlog::level::info: return FSSLogFlagInfo;
    case spdlog::level::debug: return FSSLogFlagDebug;
    default: return FSSLogFlagVerbose;
  }
}

void FSSLogFileFormatter::format(const spdlog::details::log_msg& msg, spdlog::memory_buf_t& dest) {
  FSSLogMessage m;
  m.timestamp = QDateTime::fromMSecsSinceEpoch(
      std::chrono::duration_cast<std::chrono::milliseconds>(msg.time.time_since_epoch()).count());
  m.flag = flagForLevel(msg.level);
  m.message = QString::fromUtf8(msg.payload.data(), qsizetype(msg.payload.size()));
  const QByteArray line = formatLogMessage(m).toUtf8() + '\n';
  // Appends to what dest already holds; the size leaves out the terminating null.
  dest.append(line.constData(), line.constData() + line.size());
}

std::unique_ptr<spdlog::formatter> FSSLogFileFormatter::clone() const {
  return std::make_unique<FSSLogFileFormatter>(datePattern_);
}

FSSLogger::FSSLogger() : logger_(std::make_shared<spdlog::logger>("ZRRecordSDK")) {}

FSSLogger* FSSLogger::sharedInstance() {
  // Never deleted, so the pointer stays valid while other statics are destroyed.
  static FSSLogger* instance = new FSSLogger;
  return instance;
}

void FSSLogger::load() {
  setupXcodeColorsEnv();
  sharedInstance()->configureLoggers();
}

void FSSLogger::setupXcodeColorsEnv() { setenv("XcodeColors", "YES", 0); }

void FSSLogger::configureLoggers() {
  static std::once_flag once;
  // The library's lines go nowhere: the logger keeps no sink.
  std::call_once(once, [this] { logger_->sinks().clear(); });
}

// The :: reaches the global variable; the plain name here would mean this method.
unsigned long FSSLogger::ddLogLevel() { return ::ddLogLevel; }

void FSSLogger::ddSetLogLevel(unsigned long level) { ::ddLogLevel = level; }
