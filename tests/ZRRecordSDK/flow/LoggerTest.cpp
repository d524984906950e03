// The library's logger: line layout and level tags, and what loading the library does.
#include <gtest/gtest.h>

#include <QProcess>
#include <QRegularExpression>
#include <spdlog/sinks/ostream_sink.h>
#include <sstream>

#include "ZRRecordSDK/ZRRecordSDK.h"
#include "flow/FSSLogger.h"
#include "support/Sanitizers.h"

namespace {

TEST(LoggerTest, LineCarriesStampTagAndText) {
  const FSSLogFileFormatter formatter;
  // The 89 milliseconds must come out padded as "089".
  const QDateTime t(QDate(2026, 3, 4), QTime(5, 6, 7, 89));
  // Only error, warning and info have tags of their own. Debug, verbose and a flag of 0 all fall
  // to "VER".
  const QList<QPair<int, QString>> tags{{FSSLogFlagError, "ERR"},   {FSSLogFlagWarning, "WAR"},
                                        {FSSLogFlagInfo, "INF"},    {FSSLogFlagDebug, "VER"},
                                        {FSSLogFlagVerbose, "VER"}, {0, "VER"}};
  for (const auto& [flag, tag] : tags)
    EXPECT_EQ(formatter.formatLogMessage({t, flag, "hello"}), "2026/03/04 05:06:07:089 [" + tag + "] hello");
  // A pattern given to the constructor replaces only the stamp; the tag and the text keep their
  // places.
  EXPECT_EQ(FSSLogFileFormatter("HH:mm").formatLogMessage({t, FSSLogFlagInfo, "x"}), "05:06 [INF] x");
}

TEST(LoggerTest, SpdlogLinesGoThroughTheFormatter) {
  std::ostringstream out;
  auto sink = std::make_shared<spdlog::sinks::ostream_sink_mt>(out);
  sink->set_formatter(std::make_unique<FSSLogFileFormatter>());
  spdlog::logger logger("test", sink);
  // spdlog's default level is info, which would drop the debug line and leave three lines instead
  // of four.
  logger.set_level(spdlog::level::trace);
  logger.warn("disk {}", "full");
  logger.error("e");
  logger.info("i");
  logger.debug("d");
  // The last line ends with a newline, so the empty part after it is skipped.
  const QStringList lines = QString::fromStdString(out.str()).split('\n', Qt::SkipEmptyParts);
  ASSERT_EQ(lines.size(), 4);
  const QRegularExpression layout(R"(^\d{4}/\d\d/\d\d \d\d:\d\d:\d\d:\d{3} \[(ERR|WAR|INF|VER)\] .+$)");
  for (const QString& line : lines) EXPECT_TRUE(layout.match(line).hasMatch()) << line.toStdString();
  EXPECT_TRUE(lines[0].endsWith(" [WAR] disk full"));
  EXPECT_TRUE(lines[1].endsWith(" [ERR] e"));
  EXPECT_TRUE(lines[2].endsWith(" [INF] i"));
  EXPECT_TRUE(lines[3].endsWith(" [VER] d"));
}

TEST(LoggerTest, LoggerOfTheLibraryHasNoSinkAndLevelHooksShareTheVariable) {
  FSSLogger::load();
  EXPECT_TRUE(FSSLogger::sharedInstance()->logger()->sinks().empty());
  EXPECT_EQ(FSSLogger::sharedInstance()->fileLogger(), nullptr);
  // Sets the level through the hook and reads it from the global variable, then checks the getter
  // after setting 0, which is also the level left for later tests.
  FSSLogger::ddSetLogLevel(4);
  EXPECT_EQ(ddLogLevel, 4u);
  FSSLogger::ddSetLogLevel(0);
  EXPECT_EQ(FSSLogger::ddLogLevel(), 0u);
}

// Loads the shared library into a fresh python process and reports what loading did.
QString loadLibrary(const QByteArray& colours) {
  QProcess p;
  QProcessEnvironment env = kavro::testing::uninstrumentedHostEnvironment(QProcessEnvironment::systemEnvironment());
  // Removed first, so that a value in the developer's own environment cannot decide the outcome. A
  // null argument leaves the variable unset, which differs from an empty value.
  env.remove("XcodeColors");
  if (!colours.isNull()) env.insert("XcodeColors", colours);
  p.setProcessEnvironment(env);
  // The script asks libc's getenv because Python's os.environ is a copy made at startup and would
  // miss a change made by the library. The "__NO_NSLog__" call must return without printing: its
  // format includes %n with a plain number as argument.
  p.start("python3", {"-c", R"(
import ctypes, sys
lib = ctypes.CDLL(sys.argv[1])
libc = ctypes.CDLL(None)
libc.getenv.restype = ctypes.c_char_p
lib["__NO_NSLog__"](b"%s %d %n", b"x", 3)
print(libc.getenv(b"XcodeColors").decode(), ctypes.c_ulong.in_dll(lib, "ddLogLevel").value, end="")
)", ZR_LIBRARY_PATH});
  if (!p.waitForFinished(30000)) return "timeout";
  // Standard error is appended, so a Python traceback or a stray message makes the comparison fail
  // and shows up in its output.
  return QString::fromUtf8(p.readAllStandardOutput()) + QString::fromUtf8(p.readAllStandardError());
}

TEST(LoggerTest, LoadingTheLibrarySetsTheColourSwitchOnlyWhenUnset) {
  // The output is the switch followed by the exported log level: an unset variable becomes "YES",
  // and the next case shows that an existing "NO" is kept.
  EXPECT_EQ(loadLibrary(QByteArray()).toStdString(), "YES 0");
  EXPECT_EQ(loadLibrary("NO").toStdString(), "NO 0");
}

}  // namespace
