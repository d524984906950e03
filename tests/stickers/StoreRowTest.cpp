// The store row and its download ring, on a manual clock.
#include <gtest/gtest.h>

#include <QApplication>
#include <QTest>

#include "stickers/SPTableItemView.h"
#include "support/ManualScheduler.h"

namespace {

// Checks a sticker store row, its progress ring and the tinted row background without waiting for
// real time: the fixture's manual clock moves the animations, and small recording delegates note
// what the widgets report. A press travels from the row's button to its delegate as an index;
// progress then goes through the row into the ring, whose end brings the button back. State is
// read between clock steps, so the size and order of the advances matter.
struct Downloads : SPTableItemViewDelegate {
  QList<quint64> asked;
  void downloadStickersWithIndex(quint64 index) override { asked << index; }
};

struct RingDelegate : LoadingViewDelegate {
  int finished = 0;
  void animationDidFinish() override { ++finished; }
};

class StoreRowTest : public ::testing::Test {
 protected:
  // Delivers pending deleteLater deletions while the clock still exists, since the fixture's
  // members are destroyed only after this.
  void TearDown() override { QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete); }
  kavro::testing::ManualScheduler clock_;
};

TEST_F(StoreRowTest, APressAsksForTheDownloadAndTheFullRingGivesTheButtonBack) {
  SPTableItemView row;
  Downloads downloads;
  row.setDelegate(&downloads);
  row.setIndex(3);
  row.setDownloaded(false);
  row.show();
  EXPECT_EQ(row.downloadButton()->text(), "下载");
  QTest::mouseClick(row.downloadButton(), Qt::LeftButton);
  EXPECT_EQ(downloads.asked, QList<quint64>{3});
  EXPECT_FALSE(row.downloadButton()->isVisible());
  // The clock stands still between these calls, so the ring has not moved yet when 1.0 arrives.
  for (float p : {0.3f, 0.6f, 1.0f}) row.setProgress(p);
  ASSERT_NE(row.loadingView(), nullptr);
  EXPECT_EQ(row.loadingView()->geometry(), QRect(219, 25, 22, 22));
  clock_.advance(0.99);
  ASSERT_NE(row.loadingView(), nullptr);  // the last move runs from 0 and takes a second
  clock_.advance(0.03);
  EXPECT_EQ(row.loadingView(), nullptr);
  EXPECT_TRUE(row.downloadButton()->isVisible());
  row.setDownloaded(true);
  EXPECT_EQ(row.downloadButton()->text(), "已下载");
  EXPECT_FALSE(row.downloadButton()->isEnabled());
}

TEST_F(StoreRowTest, DownloadedRowsAndRowsWithoutADelegateIgnoreThePress) {
  SPTableItemView row;
  row.show();
  row.setDownloaded(false);
  row.downloadButtonAction();
  EXPECT_TRUE(row.downloadButton()->isVisible());
  Downloads downloads;
  row.setDelegate(&downloads);
  row.setDownloaded(true);
  // Called directly because a downloaded row's button is disabled, so a mouse click would not
  // reach the row's own check.
  row.downloadButtonAction();
  EXPECT_TRUE(downloads.asked.isEmpty());
  EXPECT_TRUE(row.downloadButton()->isVisible());
  row.setTitle("Cats");
  // A null title is ignored and the earlier text stays.
  row.setTitle(QString());
  EXPECT_EQ(row.titleLable()->text(), "Cats");
}

TEST_F(StoreRowTest, RingTellsOnceWhenFullAndDrawsFromTheTop) {
  LoadingView ring;
  RingDelegate delegate;
  ring.setDelegate(&delegate);
  ring.resize(22, 22);
  EXPECT_FLOAT_EQ(ring.lineWith(), 2.0f);
  // Zero is refused as a width and the default of 2 stays.
  ring.setLineWith(0);
  EXPECT_FLOAT_EQ(ring.lineWith(), 2.0f);
  ring.setProgress(0.5f);
  clock_.advance(0.6);
  EXPECT_EQ(delegate.finished, 0);
  EXPECT_FLOAT_EQ(ring.currProgress(), 0.5f);
  QImage half = ring.grab().toImage();
  // Edges are antialiased: tell the blue track from the grey ring by their hue.
  const auto blue = [](const QColor& c) { return c.alpha() > 0 && c.blue() > c.red() + 80; };
  const auto grey = [](const QColor& c) { return c.alpha() > 0 && std::abs(c.blue() - c.red()) < 30; };
  // The ring's centre is near (11, 11) and it fills clockwise from the top, so half progress
  // colours the right side only.
  EXPECT_TRUE(blue(half.pixelColor(15, 2))) << half.pixelColor(15, 2).name().toStdString();  // right of 12: filled
  EXPECT_TRUE(blue(half.pixelColor(19, 11)));  // 3 o'clock
  EXPECT_TRUE(grey(half.pixelColor(6, 2))) << half.pixelColor(6, 2).name().toStdString();  // left of 12: empty
  EXPECT_TRUE(grey(half.pixelColor(2, 11)));  // 9 o'clock
  ring.setProgress(1.0f);
  // Going from 0.5 to 1.0 takes half a second: 0.49 falls just short and 0.52 is past the end.
  clock_.advance(0.49);
  EXPECT_EQ(delegate.finished, 0);
  clock_.advance(0.03);
  EXPECT_EQ(delegate.finished, 1);
  // More time after the end must not report a second finish.
  clock_.advance(1);
  EXPECT_EQ(delegate.finished, 1);
}

TEST_F(StoreRowTest, TheSelectedRowIsTintedAndOthersDrawNothing) {
  SPTableRowView row;
  row.resize(300, 80);
  row.setClicked(true);
  row.setAttribute(Qt::WA_TranslucentBackground);
  const QImage tinted = row.grab().toImage();
  row.setClicked(false);
  const QImage cleared = row.grab().toImage();
  EXPECT_NE(tinted.pixelColor(10, 10), cleared.pixelColor(10, 10));
  EXPECT_EQ(tinted.pixelColor(290, 10), cleared.pixelColor(290, 10));  // past 274 points
  EXPECT_EQ(tinted.pixelColor(10, 75), cleared.pixelColor(10, 75));    // past 72 points
}

}  // namespace
