// What the recording windows say, read from the windows themselves: the program speaks
// Chinese, and only file-type names may be written in Latin letters.
#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QFileDialog>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QRegularExpression>
#include <QTest>
#include <cerrno>

#include "export/ZRExportWaitingWindowController.h"
#include "export/ZRSavePanelAccessoryView.h"
#include "flow/ZRFailureMessage.h"
#include "flow/ZRMovieWriter.h"
#include "flow/ZRRecordSetting.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/ui/Application.h"
#include "platform/ui/Event.h"
#include "platform/ui/Screen.h"
#include "player/ZRPlayerAgent.h"
#include "player/ZRPlayerOverlayViewController.h"
#include "player/ZRPlayerViewController.h"
#include "player/ZRStateButton.h"
#include "select/ZRSelectionLabels.h"
#include "support/TestEnvironment.h"
#include "toolbar/ZRToolbar.h"

namespace {

// Words in Latin letters other than the file types the save dialog offers, and formats left
// unfilled.
QStringList latinWords(const QStringList& texts) {
  // A match has to begin with a letter, so "00:05" yields nothing, while "mp4" is taken whole with
  // its digit and can be compared with the list below.
  static const QRegularExpression word("[A-Za-z][A-Za-z0-9]*");
  static const QStringList fileTypes{"gif", "mp4", "mov"};
  QStringList found;
  for (const QString& text : texts) {
    // Each word is lowered before the comparison, so "MP4" passes as "mp4", but the list reports
    // it as it was written.
    for (const auto& m : word.globalMatch(text))
      if (!fileTypes.contains(m.captured().toLower())) found << m.captured();
    // A leftover placeholder is reported with its whole text. The word pattern cannot catch it, as
    // neither "%@" nor "%1" holds a letter.
    if (text.contains("%@") || text.contains("%1")) found << text;
  }
  return found;
}

// Every title a state button draws, in each of its four looks.
QStringList stateTexts(ZRStateButton* button) {
  QStringList texts;
  // The button is the live one of an open player, so its look is remembered here and put back
  // after the four combinations have been walked through.
  const bool hover = button->isHover(), status = button->status();
  for (bool h : {false, true})
    for (bool s : {false, true}) {
      button->setHover(h);
      button->setStatus(s);
      // A look without a title adds nothing, so the result may hold fewer than four texts.
      if (const auto title = button->stateAttString()) texts << title->text;
    }
  button->setHover(hover);
  button->setStatus(status);
  return texts;
}

// Writes 20 frames, each a little greener than the last (60 up to 60 + 8 * 19 = 212, within a
// colour's range). The player test waits for an upper trim time above 1.5, so a much shorter movie
// would make it time out. The checks are EXPECT because ASSERT cannot be used in a function that
// returns a value.
QString writeMovie(const QString& path) {
  ZRMovieWriter writer;
  QString error;
  EXPECT_TRUE(writer.open(path, 160, 96, 10, &error)) << error.toStdString();
  for (int i = 0; i < 20; ++i) {
    QImage frame(160, 96, QImage::Format_RGB32);
    frame.fill(QColor(40, 60 + 8 * i, 200));
    EXPECT_TRUE(writer.writeFrame(frame, i, &error)) << error.toStdString();
  }
  EXPECT_TRUE(writer.finish(&error)) << error.toStdString();
  return path;
}

// Settings, defaults and the player agent are shared by the whole process, so they are reset
// around each test; otherwise a language or quality left by one would show up in the next.
class ShownTextsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    platform::UserDefaults::resetStandardUserDefaults();
    ZRRecordSetting::resetForTesting();
    ASSERT_TRUE(home.isValid());
  }
  void TearDown() override {
    // The agent goes first and the events it leaves behind are run, so that nothing of the player
    // still works while the settings are being reset.
    ZRPlayerAgent::forceClean();
    QApplication::processEvents();
    ZRRecordSetting::resetForTesting();
    platform::UserDefaults::resetStandardUserDefaults();
  }
  kavro::testing::IsolatedHome home;
};

TEST_F(ShownTextsTest, TheToolbarTheTipThePlayerTheExportAndTheSaveDialogSpeakChinese) {
  // The dialogs' stock texts come from the toolkit. Without its translations the final check would
  // fail on them, so the test stops here with the real reason.
  ASSERT_TRUE(platform::Application::useProgramLanguageForStockTexts()) << "the toolkit's translations are missing";
  QStringList texts;

  // The tip over every display before the first press.
  ZRSelectTipView tip(QRectF(0, 0, 1920, 1080));
  texts << tip.tipString();
  EXPECT_EQ(tip.tipString(), "请选择录制区域");

  // The toolbar's button before and after the start.
  ZRToolbarWindowController toolbar{QPointF(0, 0)};
  ZRToolbarButton* button = toolbar.toolbarView()->button();
  texts << button->stringText();
  EXPECT_EQ(button->stringText(), "开始");
  button->mouseDown(platform::Event());
  button->mouseUp(platform::Event());
  texts << button->stringText();
  EXPECT_EQ(button->stringText(), "完成");

  // The player's window with its controls.
  const QString movie = writeMovie(home.path() + "/raw.mov");
  ZRPlayerAgent* agent = ZRPlayerAgent::sharedInstance();
  agent->playVideoWithURL(QUrl::fromLocalFile(movie), platform::Screen::mainScreen());
  // The player window is created some time after the request, so the pointer stays null until the
  // event loop has run.
  ASSERT_TRUE(QTest::qWaitFor([&] { return agent->playWindowController() != nullptr; }, 5000));
  ZRPlayerWindowController* player = agent->playWindowController();
  ASSERT_TRUE(QTest::qWaitFor([&] { return player->playerViewController()->upperTrimTime() > 1.5; }, 20000));
  texts << player->window()->windowTitle();
  EXPECT_EQ(player->window()->windowTitle(), "卡沃");
  ZRPlayerOverlayViewController* overlay = player->overlayViewController();
  // The casts give the braced list a single element type, which the loop needs to deduce it.
  for (ZRStateButton* b : {static_cast<ZRStateButton*>(overlay->playButton()),
                           static_cast<ZRStateButton*>(overlay->qualityButton()),
                           static_cast<ZRStateButton*>(overlay->popoverHighQualityButton()),
                           static_cast<ZRStateButton*>(overlay->popoverStandardQualityButton())}) {
    texts << stateTexts(b) << b->toolTip();
  }
  // Both names are found whatever the current quality is, because stateTexts sets the status both
  // ways.
  EXPECT_TRUE(stateTexts(overlay->qualityButton()).contains("高清"));
  EXPECT_TRUE(stateTexts(overlay->qualityButton()).contains("标清"));
  for (QAbstractButton* b : {overlay->cancelButton(), overlay->finishButton(), overlay->saveButton()})
    texts << b->text() << b->toolTip();
  EXPECT_EQ(overlay->finishButton()->toolTip(), "复制到剪贴板");
  for (QLabel* l : {overlay->currentTimeLabel(), overlay->remainingTimeLabel()}) texts << l->text() << l->toolTip();
  // This also reaches labels that have no accessor. Labels read twice do no harm, since the list
  // is only searched for words.
  for (QLabel* l : overlay->view()->findChildren<QLabel*>()) texts << l->text() << l->toolTip();

  // The save dialog's format chooser.
  player->playerViewController()->trimDidFinishNeedSave(true, true);
  QFileDialog* panel = player->playerViewController()->savePanel();
  ASSERT_TRUE(panel);
  ZRSavePanelAccessoryView* accessory = nullptr;
  // The accessory is recognised by its dynamic type among all the dialog's child widgets.
  for (QWidget* child : panel->findChildren<QWidget*>())
    if (auto* view = dynamic_cast<ZRSavePanelAccessoryView*>(child)) accessory = view;
  ASSERT_TRUE(accessory);
  texts << accessory->fileTypeTextField()->text() << panel->windowTitle();
  for (int i = 0; i < accessory->fileTypePopupButton()->count(); ++i)
    texts << accessory->fileTypePopupButton()->itemText(i);
  EXPECT_EQ(accessory->fileTypePopupButton()->count(), 3);
  panel->reject();

  // The export window on both roads.
  for (const bool copy : {false, true}) {
    ZRExportWaitingWindowController exporting(nullptr, copy, QUrl::fromLocalFile(home.path() + "/out.mov"), false,
                                              {0, 1}, nullptr);
    texts << exporting.window()->windowTitle() << exporting.tipLabel()->text() << exporting.cancleButton()->text();
    EXPECT_EQ(exporting.tipLabel()->text(), copy ? "正在转换并复制到下载文件夹…" : "正在转换…");
    EXPECT_EQ(exporting.cancleButton()->text(), "取消");
  }

  // What a failure says, before its details.
  for (const char* key : {"RecordFailed", "ExportFailed"}) {
    QMessageBox* box = zrFailureMessage(key, ZRError{zr::kSystemErrorDomain, ENOSPC, "writing: No space left on device"}, nullptr);
    texts << box->windowTitle() << box->text() << box->informativeText();
    // The details carry the system's own English wording, so they are compared here and kept out
    // of the texts that must be Chinese.
    EXPECT_EQ(box->detailedText(), "writing: No space left on device");
    // The box was made without a parent, so nothing else deletes it.
    delete box;
  }

  // Comparing joined words with an empty string makes a failure print the offending words,
  // followed by all the texts collected.
  EXPECT_EQ(latinWords(texts).join(' ').toStdString(), "") << texts.join(" | ").toStdString();
}

// The judge itself: English words fail, file types and times pass.
TEST(ShownTexts, OnlyFileTypeNamesPassInLatinLetters) {
  EXPECT_EQ(latinWords({"开始", "00:05", "gif", "MP4", "mov", "格式:"}), QStringList());
  EXPECT_EQ(latinWords({"Start", "正在转换并复制到%@…", "High 高清", "x"}),
            QStringList({"Start", "正在转换并复制到%@…", "High", "x"}));
}

}  // namespace
