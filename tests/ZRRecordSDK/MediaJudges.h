#pragma once
// Outside judges of movies and GIFs for tests: runs ffprobe, ffmpeg or ImageMagick and reads
// what they say. A missing tool fails the test loudly.
#include <gtest/gtest.h>

#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QString>
#include <QStringList>
#include <vector>

namespace mediajudges {

// The program's standard output; a failure to start, finish or succeed fails the test.
inline QByteArray run(const QString& program, const QStringList& args) {
  const QString exe = QStandardPaths::findExecutable(program);
  if (exe.isEmpty()) {
    ADD_FAILURE() << program.toStdString() << " is not installed (scripts/setup installs it)";
    return {};
  }
  QProcess p;
  p.start(exe, args);
  if (!p.waitForFinished(120000)) ADD_FAILURE() << program.toStdString() << " did not finish";
  EXPECT_EQ(p.exitCode(), 0) << program.toStdString() << ": " << p.readAllStandardError().toStdString();
  return p.readAllStandardOutput();
}

struct GifProbe {
  int width = 0, height = 0;
  std::vector<int> delays;  // hundredths of a second, one per frame
};

inline GifProbe ffprobeGif(const QString& file) {
  GifProbe probe;
  const QString out = QString::fromUtf8(run("ffprobe", {"-v", "error", "-select_streams", "v", "-show_frames",
                                                         "-show_entries", "frame=width,height,pkt_duration", "-of",
                                                         "compact", file}));
  static const QRegularExpression row("pkt_duration=(\\d+)\\|width=(\\d+)\\|height=(\\d+)");
  for (auto it = row.globalMatch(out); it.hasNext();) {
    const auto m = it.next();
    probe.delays.push_back(m.captured(1).toInt());
    probe.width = m.captured(2).toInt();
    probe.height = m.captured(3).toInt();
  }
  return probe;
}

inline GifProbe identifyGif(const QString& file) {
  GifProbe probe;
  const QString out = QString::fromUtf8(run("identify", {"-format", "%w %h %T\\n", file}));
  for (const QString& line : out.split('\n', Qt::SkipEmptyParts)) {
    const QStringList f = line.split(' ');
    probe.width = f.value(0).toInt();
    probe.height = f.value(1).toInt();
    probe.delays.push_back(f.value(2).toInt());
  }
  return probe;
}

}  // namespace mediajudges
