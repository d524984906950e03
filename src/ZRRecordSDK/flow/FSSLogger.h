#pragma once
// The library's logger. Debug lines go to __NO_NSLog__, which prints nothing; beside it sits
// a logger on spdlog, set up when the library is loaded, that has no sink, and the line
// formatter "<yyyy/MM/dd HH:mm:ss:SSS> [<tag>] <text>".
#include <QDateTime>
#include <QString>
#include <memory>
#include <spdlog/formatter.h>
#include <spdlog/logger.h>

// Message flags, as the logging levels are numbered.
enum FSSLogFlag : int { FSSLogFlagError = 1, FSSLogFlagWarning = 2, FSSLogFlagInfo = 4, FSSLogFlagDebug = 8, FSSLogFlagVerbose = 16 };

struct FSSLogMessage {
  QDateTime timestamp;
  int flag = FSSLogFlagVerbose;
  QString message;
};

class FSSLogFileFormatter final : public spdlog::formatter {
 public:
  FSSLogFileFormatter() : FSSLogFileFormatter(QString()) {}
  // An empty pattern means "yyyy/MM/dd HH:mm:ss:SSS" (Qt spells the milliseconds zzz).
  explicit FSSLogFileFormatter(const QString& datePattern);

  // "<time> [ERR|WAR|INF|VER] <text>": flag 1 ERR, 2 WAR, 4 INF, anything else VER.
  QString formatLogMessage(const FSSLogMessage& message) const;
  static int flagForLevel(spdlog::level::level_enum level);

  void format(const spdlog::details::log_msg& msg, spdlog::memory_buf_t& dest) override;
  std::unique_ptr<spdlog::formatter> clone() const override;

 private:
  QString datePattern_;
};

class FSSLogger {
 public:
  static FSSLogger* sharedInstance();
  // What loading the library does: the colour switch in the environment, then the loggers.
  static void load();
  // Sets XcodeColors to YES when the environment has no value for it.
  static void setupXcodeColorsEnv();
  // Runs its set-up once per process; the set-up adds no sink.
  void configureLoggers();

  static unsigned long ddLogLevel();
  static void ddSetLogLevel(unsigned long level);

  std::shared_ptr<spdlog::logger> logger() const { return logger_; }
  std::shared_ptr<spdlog::sinks::sink> fileLogger() const { return fileLogger_; }

 private:
  FSSLogger();
  std::shared_ptr<spdlog::logger> logger_;
  std::shared_ptr<spdlog::sinks::sink> fileLogger_;  // never set
};
