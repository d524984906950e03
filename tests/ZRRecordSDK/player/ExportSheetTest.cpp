// The export sheet over the player, on both roads and in both kinds: its bar is full exactly
// when the output has taken its name, and a Cancel pressed while the bar is short of that
// leaves no file, keeps the player with its recording and is counted once, whether it comes
// early, late, or as the output, complete, is about to take its name.
#include <gtest/gtest.h>

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProgressBar>
#include <QPushButton>
#include <chrono>
#include <functional>
#include <thread>

#include "ZRRecordSDK/player/PlayerFixtures.h"
#include "platform/foundation/Folders.h"
#include "player/ZRPlayer.h"

namespace {

enum class Road { Gif, Mp4, Pasteboard };

const char* nameOf(Road road) {
  switch (road) {
    case Road::Gif: return "GIF to a file";
    case Road::Mp4: return "MP4 to a file";
    case Road::Pasteboard: return "MP4 to the clipboard";
  }
  return "";
}

QStringList filesIn(const QString& folder, QDir::Filters extra = {}) {
  return QDir(folder).entryList(QDir::Files | QDir::NoDotAndDotDot | extra, QDir::Name);
}

qint64 sizeOf(const QString& path) { return QFileInfo(path).size(); }

// Waits for `ready` while the main thread runs nothing else: what the export hands it
// meanwhile (its progress, the naming of its output) waits until the test is done.
bool holdMainThreadUntil(const std::function<bool()>& ready, std::chrono::seconds limit) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (!ready()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

class ExportSheetTest : public PlayerRoadTest {
 protected:
  void SetUp() override {
    PlayerRoadTest::SetUp();
    // Long enough that the bar passes through its middle while the work goes on.
    movie = writeMovie("long.mov", 10.0);
    ZRRecordSetting::sharedInstance()->setPreferredGIFTimescale(0.05f);
    out = home.path() + "/out";
    ASSERT_TRUE(QDir().mkpath(out));
  }

  QString folderOf(Road road) const { return road == Road::Pasteboard ? platform::folders::downloads() : out; }
  // Outputs under their names, and the hidden temporaries of writes still under way.
  QStringList outputs(Road road) const { return filesIn(folderOf(road)); }
  QStringList temporaries(Road road) const {
    QStringList hidden;
    for (const QString& name : filesIn(folderOf(road), QDir::Hidden))
      if (name.startsWith('.')) hidden << name;
    return hidden;
  }
  QString recordings() const { return home.path() + "/.local/share/Kavro/Record"; }

  // Starts the export as the player's buttons do, high quality; the sheet comes up next.
  ZRExportWaitingWindowController* begin(ZRPlayerViewController* controller, Road road) {
    if (road == Road::Pasteboard)
      controller->trimDidFinishNeedSave(false, true);
    else
      controller->exportToURL(QUrl::fromLocalFile(out + (road == Road::Gif ? "/clip.gif" : "/clip.mp4")), true);
    return controller->exportController();
  }

  QString out;
};

TEST_F(ExportSheetTest, TheBarIsFullExactlyWhenTheOutputHasTakenItsName) {
  for (Road road : {Road::Gif, Road::Mp4, Road::Pasteboard}) {
    SCOPED_TRACE(nameOf(road));
    ZRPlayerViewController* controller = open();
    ASSERT_TRUE(controller);
    delegate.calls.clear();
    ZRExportWaitingWindowController* sheet = begin(controller, road);
    ASSERT_TRUE(sheet);
    QProgressBar* bar = sheet->indicator();
    struct Seen {
      int value;
      QStringList outputs;
      qint64 size;
    };
    std::vector<Seen> seen;
    const QMetaObject::Connection watching = QObject::connect(bar, &QProgressBar::valueChanged, bar, [&](int value) {
      const QStringList now = outputs(road);
      seen.push_back({value, now, now.isEmpty() ? -1 : sizeOf(folderOf(road) + "/" + now.first())});
    });
    const quint64 cancels = counter("ZR_Trim_Save_Cancel_Count");
    ASSERT_TRUE(QTest::qWaitFor([&] { return !delegate.calls.empty(); }, 60000));
    ASSERT_FALSE(delegate.error) << delegate.error->localizedDescription.toStdString();
    EXPECT_EQ(bar->value(), bar->maximum());
    // Once the export is done, Cancel and Escape have nothing to call off.
    EXPECT_FALSE(sheet->cancleButton()->isEnabled());
    QTest::keyClick(sheet->window(), Qt::Key_Escape);
    EXPECT_EQ(counter("ZR_Trim_Save_Cancel_Count"), cancels);
    QObject::disconnect(watching);

    const QStringList finished = outputs(road);
    ASSERT_EQ(finished.size(), 1);
    const qint64 finalSize = sizeOf(folderOf(road) + "/" + finished.first());
    int full = 0;
    for (const Seen& s : seen) {
      if (s.value < bar->maximum()) {
        EXPECT_TRUE(s.outputs.isEmpty()) << "the output took its name with the bar at " << s.value << " of "
                                         << bar->maximum();
      } else if (full++ == 0) {
        EXPECT_EQ(s.outputs, finished) << "the bar was full before the output took its name";
        EXPECT_EQ(s.size, finalSize) << "the bar was full before the output was whole";
      }
    }
    EXPECT_GE(full, 1);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !window; }, 5000)) << "a finished export closes the player";
    QFile::remove(folderOf(road) + "/" + finished.first());
    movie = writeMovie("long.mov", 10.0);  // the player deleted it with its window
  }
}

TEST_F(ExportSheetTest, ACancelWhileTheBarIsShortOfItsEndLeavesNoFileAndKeepsThePlayer) {
  ZRPlayerViewController* controller = open();
  ASSERT_TRUE(controller);
  platform::Pasteboard::generalPasteboard()->clearContents();
  enum class When { AFifth, ThreeQuarters, OutputComplete };
  const struct {
    Road road;
    When when;
  } cases[] = {{Road::Gif, When::AFifth},          {Road::Gif, When::ThreeQuarters},
               {Road::Gif, When::OutputComplete},  {Road::Mp4, When::AFifth},
               {Road::Mp4, When::ThreeQuarters},   {Road::Mp4, When::OutputComplete},
               {Road::Pasteboard, When::AFifth},   {Road::Pasteboard, When::ThreeQuarters},
               {Road::Pasteboard, When::OutputComplete}};
  bool first = true;
  for (const auto& [road, when] : cases) {
    SCOPED_TRACE(std::string(nameOf(road)) + (when == When::AFifth          ? ", at a fifth"
                                              : when == When::ThreeQuarters ? ", at three quarters"
                                                                            : ", as the output is complete"));
    // The first case keeps the sheet's own delays: it ends 2 s after the click.
    if (first) ZRExportWaitingWindowController::setCloseDelaysForTesting(1.0, 2.0);
    const quint64 cancels = counter("ZR_Trim_Save_Cancel_Count");
    ZRExportWaitingWindowController* sheet = begin(controller, road);
    ASSERT_TRUE(sheet);
    QProgressBar* bar = sheet->indicator();
    int clickedAt = -1;
    QElapsedTimer sinceClick;
    const auto click = [&] {
      clickedAt = bar->value();
      sinceClick.start();
      sheet->cancleButton()->click();
      // A second press, or Escape (which hides the sheet at once), is not counted again.
      sheet->cancleButton()->click();
      if (!first) QTest::keyClick(sheet->window(), Qt::Key_Escape);
    };
    QMetaObject::Connection watching;
    if (when == When::OutputComplete) {
      ASSERT_TRUE(QTest::qWaitFor([&] { return sheet->window()->isVisible(); }, 5000));
      // The output, complete, waits beside its name for the main thread (or has taken it).
      const bool complete = holdMainThreadUntil(
          [&] {
            if (!outputs(road).isEmpty()) return true;
            const QStringList pending = temporaries(road), converted = filesIn(recordings());
            return pending.size() == 1 && converted.size() == 1 &&
                   sizeOf(folderOf(road) + "/" + pending.first()) == sizeOf(recordings() + "/" + converted.first()) &&
                   sizeOf(recordings() + "/" + converted.first()) > 0;
          },
          std::chrono::seconds(60));
      ASSERT_TRUE(complete);
      click();
    } else {
      const int threshold = int((when == When::AFifth ? 0.2 : 0.75) * bar->maximum());
      watching = QObject::connect(bar, &QProgressBar::valueChanged, bar, [&](int value) {
        if (clickedAt < 0 && value >= threshold && value < bar->maximum()) click();
      });
      ASSERT_TRUE(QTest::qWaitFor([&] { return clickedAt >= 0 || !delegate.calls.empty(); }, 60000));
      ASSERT_GE(clickedAt, 0) << "the bar went to its end without passing " << threshold;
    }
    QObject::disconnect(watching);
    EXPECT_LT(clickedAt, bar->maximum());
    EXPECT_EQ(counter("ZR_Trim_Save_Cancel_Count"), cancels + 1);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !sheet->window()->isVisible(); }, 10000));
    if (first) {
      EXPECT_GE(sinceClick.elapsed(), 1900) << "the sheet ends 2 s after the click";
      ZRExportWaitingWindowController::setCloseDelaysForTesting(0.01, 0.02);
      first = false;
    }
    // The export has stopped and cleared its temporary files.
    ASSERT_TRUE(QTest::qWaitFor([&] { return filesIn(recordings()).isEmpty() && temporaries(road).isEmpty(); }, 20000))
        << filesIn(recordings()).join(", ").toStdString() << " " << temporaries(road).join(", ").toStdString();
    QApplication::processEvents();
    EXPECT_TRUE(outputs(road).isEmpty()) << outputs(road).join(", ").toStdString();
    EXPECT_TRUE(delegate.calls.empty()) << "a cancelled export reports nothing";
    EXPECT_TRUE(platform::Pasteboard::generalPasteboard()->fileURLs().isEmpty());
    EXPECT_EQ(counter("ZR_Trim_Save_Cancel_Count"), cancels + 1);
    ASSERT_TRUE(window && window->isVisible()) << "the player stays";
    ASSERT_TRUE(QFileInfo::exists(movie)) << "with its recording";
    EXPECT_FALSE(controller->player()->decodingSuspended());
  }
}

}  // namespace
