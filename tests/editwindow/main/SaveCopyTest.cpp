// Saving through the window-modal dialog and copying to the clipboard: proposed names and
// folders, the written file's type and pixels, the toasts, the usage events.
#include <sys/resource.h>

#include <QAbstractButton>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QHeaderView>
#include <QImageReader>
#include <QLineEdit>
#include <QMessageBox>
#include <QRegularExpression>
#include <QSettings>
#include <QTest>
#include <QTimer>
#include <QUrl>

#include "EditWindowFixture.h"
#include "Base/Util/ImageCapture.h"
#include "platform/foundation/FileSizeSignal.h"
#include "platform/graphics/ImageIO.h"
#include "support/ImageCompare.h"
#include "support/BackgroundSaves.h"
#include "support/FreshProcess.h"
#include "support/SmallDisk.h"
#include "support/X11Driving.h"

using edittest::EditWindowTest;
using edittest::testImage;

namespace {

// Confirms the open dialog with a file in a folder.
void confirm(EditWindowController* c, const QString& folder, const QString& name) {
  QFileDialog* panel = c->savePanel();
  ASSERT_NE(panel, nullptr);
  QDir().mkpath(folder);
  panel->setDirectory(folder);
  panel->selectFile(name);
  static_cast<QDialog*>(panel)->accept();  // the dialog's own check runs
  kavro::testing::waitForBackgroundSaves();
}

QByteArray contentsOf(const QString& path) {
  QFile f(path);
  return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// The picture saved as PNG through the dialog to folder/kept.png; the file's bytes. The toast
// of that save is gone.
QByteArray saveKept(EditWindowController* c, const QString& folder) {
  Setting::sharedInstance()->setSaveImageType(4);
  c->save();
  confirm(c, folder, "kept");
  AlertWindowController::releaseSharedInstance();
  return contentsOf(folder + "/kept.png");
}

// Saves over folder/kept.png again, as the dialog hands it on once the user agreed to replace it.
void saveOverKept(EditWindowController* c, const QString& folder) {
  c->saveImageWithDics({{EditWindowController::kSavePathKey, folder + "/kept.png"},
                        {EditWindowController::kSaveTypeKey, 4u},
                        {EditWindowController::kSaveImageKey, QVariant::fromValue(c->editView()->generateCutEditImage())}});
  kavro::testing::waitForBackgroundSaves();
}

QByteArray formatOf(const QString& path) {
  QImageReader reader(path);
  reader.setDecideFormatFromContent(true);
  return reader.format();
}

}  // namespace

TEST_F(EditWindowTest, TheDialogProposesANameFromTheTitle) {
  struct Case {
    QString title;  // null: a capture
    QString proposed;
  };
  for (const Case& t : {Case{QString(), QString()}, Case{"photo.png", "photo"},
                        Case{"/home/someone/Pictures/photo.png", "photo"}, Case{"notes", "notes"}}) {
    EditWindowController* c = open(testImage(QSizeF(40, 30)), t.title);
    c->save();
    ASSERT_NE(c->savePanel(), nullptr);
    const QString chosen = QFileInfo(c->savePanel()->selectedFiles().value(0)).completeBaseName();
    if (t.proposed.isNull())
      EXPECT_TRUE(QRegularExpression("^Kavro\\d{8}-\\d{6}$").match(chosen).hasMatch()) << chosen.toStdString();
    else
      EXPECT_EQ(chosen, t.proposed) << t.title.toStdString();
    EXPECT_EQ(c->savePanel()->defaultSuffix(), "jpg");  // the stored type, JPEG by default
    c->savePanel()->reject();
    EXPECT_EQ(c->savePanel(), nullptr);
  }
}

TEST_F(EditWindowTest, SavingWritesTheRenderedImageAndRetitlesTheWindow) {
  // A 2x picture: the file has its pixel size.
  EditWindowController* c = open(testImage(QSizeF(160, 100), 2.0));
  Setting::sharedInstance()->setSaveImageType(4);
  c->save();
  QFileDialog* panel = c->savePanel();
  ASSERT_NE(panel, nullptr);
  EXPECT_EQ(panel->parentWidget(), c->window());
  EXPECT_EQ(panel->windowModality(), Qt::WindowModal);
  EXPECT_EQ(QDir(panel->directory()).canonicalPath(), QDir(Setting::sharedInstance()->savePath()).canonicalPath());
  EXPECT_FALSE(Setting::sharedInstance()->hasSavedFile());

  const QString folder = homePath() + "/Desktop";
  confirm(c, folder, "shot");
  const QString path = folder + "/shot.png";
  ASSERT_TRUE(QFile::exists(path));
  EXPECT_EQ(formatOf(path), "png");
  const platform::Image written = platform::imageio::read(path);
  EXPECT_EQ(written.pixelSize(), QSize(320, 200));
  EXPECT_EQ(kavro::testing::differingPixels(written.qimage(), c->editView()->generateCutEditImage().qimage()), 0);
  EXPECT_EQ(c->window()->title(), "shot.png");
  EXPECT_EQ(toastText(), QStringLiteral("保存文件到Desktop"));
  EXPECT_TRUE(Setting::sharedInstance()->hasSavedFile());
  EXPECT_EQ(c->savePanel(), nullptr);

  // The next dialog proposes the saved name and opens where the last one was, not in Downloads.
  c->save();
  ASSERT_NE(c->savePanel(), nullptr);
  EXPECT_EQ(QFileInfo(c->savePanel()->selectedFiles().value(0)).completeBaseName(), "shot");
  EXPECT_EQ(QDir(c->savePanel()->directory()).canonicalPath(), QDir(folder).canonicalPath());
  c->savePanel()->reject();
}

TEST_F(EditWindowTest, AnUnknownStoredTypeSavesJpeg) {
  for (unsigned stored : {0u, 2u, 9u}) {
    EditWindowController* c = open(testImage(QSizeF(40, 30)), "odd.png");
    Setting::sharedInstance()->setSaveImageType(stored);
    c->save();
    ASSERT_NE(c->savePanelAccessory(), nullptr);
    EXPECT_EQ(c->savePanelAccessory()->fileType(), 3u);
    const QString folder = homePath() + QStringLiteral("/out%1").arg(stored);
    confirm(c, folder, "odd");
    EXPECT_EQ(formatOf(folder + "/odd.jpg"), "jpeg") << stored;
  }
}

// The dialog pre-selects the stored format and writes it nowhere: captures to a file go on in
// the format the preferences chose, and the next dialog offers that format again.
TEST_F(EditWindowTest, SavingInTheEditorLeavesTheStoredFormatToThePreferences) {
  for (const unsigned stored : {3u, 4u}) {
    SCOPED_TRACE(stored);
    Setting::sharedInstance()->setSaveImageType(stored);
    EditWindowController* c = open(testImage(QSizeF(40, 30)), "kept.png");
    c->save();
    ASSERT_NE(c->savePanelAccessory(), nullptr);
    EXPECT_EQ(c->savePanelAccessory()->fileType(), stored) << "pre-selected";
    const unsigned other = stored == 3 ? 4 : 3;
    c->savePanelAccessory()->fileTypePopupButton()->setCurrentIndex(other == 4 ? 1 : 0);
    c->savePanelAccessory()->fileTypeChanged();
    const QString folder = homePath() + QStringLiteral("/kept%1").arg(stored);
    confirm(c, folder, "kept");
    EXPECT_EQ(formatOf(folder + (other == 4 ? "/kept.png" : "/kept.jpg")), other == 4 ? "png" : "jpeg");
    EXPECT_EQ(Setting::sharedInstance()->saveImageType(), stored) << "the save wrote the stored format";
    c->save();
    ASSERT_NE(c->savePanelAccessory(), nullptr);
    EXPECT_EQ(c->savePanelAccessory()->fileType(), stored);
    c->savePanel()->reject();
    QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  }
}

TEST_F(EditWindowTest, ChoosingPngInTheDialogWritesPng) {
  EditWindowController* c = open(testImage(QSizeF(40, 30)), "pick.png");
  c->save();
  ASSERT_NE(c->savePanelAccessory(), nullptr);
  c->savePanelAccessory()->fileTypePopupButton()->setCurrentIndex(1);
  c->savePanelAccessory()->fileTypeChanged();
  const QString folder = homePath() + "/png";
  confirm(c, folder, "pick");
  EXPECT_EQ(formatOf(folder + "/pick.png"), "png");
  EXPECT_FALSE(QFile::exists(folder + "/pick.jpg"));
}

TEST_F(EditWindowTest, ATypedExtensionOfAnOfferedFormatPicksThatFormat) {
  struct Case {
    unsigned stored;
    QString typed;
    QString written;
    QByteArray format;
    unsigned chosen;
  };
  for (const Case& t : {Case{3, "name.png", "name.png", "png", 4}, Case{3, "loud.PNG", "loud.png", "png", 4},
                        Case{4, "photo.jpg", "photo.jpg", "jpeg", 3}, Case{4, "plain", "plain.png", "png", 4},
                        Case{3, "anim.gif", "anim.gif.jpg", "jpeg", 3}}) {
    SCOPED_TRACE(t.typed.toStdString());
    EditWindowController* c = open(testImage(QSizeF(40, 30)), "typed.png");
    Setting::sharedInstance()->setSaveImageType(t.stored);
    c->save();
    ASSERT_NE(c->savePanelAccessory(), nullptr);
    const QString folder = homePath() + "/typed" + QString::number(t.stored) + t.typed;
    confirm(c, folder, t.typed);
    EXPECT_EQ(QDir(folder).entryList(QDir::Files), QStringList{t.written});
    EXPECT_EQ(formatOf(folder + "/" + t.written), t.format);
    EXPECT_EQ(c->window()->title(), t.written);
  }
}

TEST_F(EditWindowTest, TheFormatChooserAndItsLabelLookEnabled) {
  EditWindowController* c = open(testImage(QSizeF(40, 30)));
  c->save();
  SavePanelAccessoryView* accessory = c->savePanelAccessory();
  ASSERT_NE(accessory, nullptr);
  for (QWidget* w : {static_cast<QWidget*>(accessory->fileTypeTextField()),
                     static_cast<QWidget*>(accessory->fileTypePopupButton())}) {
    EXPECT_TRUE(w->isEnabledTo(c->savePanel())) << w->metaObject()->className();
    EXPECT_TRUE(w->isEnabled()) << w->metaObject()->className();
  }
  c->savePanel()->reject();
}

TEST_F(EditWindowTest, ANewImageCancelsTheOpenDialog) {
  EditWindowController* c = open(testImage(QSizeF(40, 30)), "first.png");
  c->save();
  QPointer<QFileDialog> panel = c->savePanel();
  ASSERT_FALSE(panel.isNull());
  c->editImageWithSaveCheck(testImage(QSizeF(50, 50)), "second.png");
  EXPECT_EQ(c->savePanel(), nullptr);
  QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  EXPECT_TRUE(panel.isNull());
  EXPECT_EQ(c->window()->title(), "second.png");
  EXPECT_FALSE(Setting::sharedInstance()->hasSavedFile());
  EXPECT_TRUE(toastText().isEmpty());
}

TEST_F(EditWindowTest, AFailedWriteSaysSoAndKeepsTheTitle) {
  EditWindowController* c = open(testImage(QSizeF(40, 30)), "keep.png");
  c->saveImageWithDics({{EditWindowController::kSavePathKey, "/proc/kavro-no-such-folder/x"},
                        {EditWindowController::kSaveTypeKey, 3u},
                        {EditWindowController::kSaveImageKey, QVariant::fromValue(c->editView()->generateCutEditImage())}});
  kavro::testing::waitForBackgroundSaves();
  EXPECT_EQ(toastText(), QStringLiteral("保存文件失败：文件夹不存在"));
  EXPECT_EQ(c->window()->title(), "keep.png");
}

TEST_F(EditWindowTest, ASaveOnAFullDiskKeepsThePreviousFileAndSaysWhy) {
  const QString folder = homePath() + "/full";
  kavro::testing::SmallDisk disk(64, folder);
  ASSERT_TRUE(disk.isValid()) << disk.error().toStdString();
  EditWindowController* c = open(testImage(QSizeF(300, 200)), "kept.png");
  const QByteArray before = saveKept(c, folder);
  ASSERT_TRUE(before.startsWith("\x89PNG"));

  disk.fill();
  saveOverKept(c, folder);
  EXPECT_EQ(toastText(), QStringLiteral("保存文件失败：磁盘空间不足"));
  EXPECT_EQ(contentsOf(folder + "/kept.png"), before);
  EXPECT_EQ(QDir(folder).entryList(QDir::Files | QDir::Hidden, QDir::Name), QStringList({"filler", "kept.png"}));
}

// Past the file-size limit (ulimit -f) the save fails like any other write, with the reason,
// and the program goes on: the previous copy stays, nothing half-written is left or reported
// as saved. In a process of its own: the limit is the whole process's.
TEST_F(EditWindowTest, ASavePastTheFileSizeLimitKeepsThePreviousFileAndSaysWhy) {
  const QString folder = homePath() + "/limited";
  EditWindowController* c = open(testImage(QSizeF(300, 200)), "kept.png");
  const QByteArray before = saveKept(c, folder);
  ASSERT_GT(before.size(), 200);

  kavro::testing::inAFreshProcess([&] {
    platform::ignoreFileSizeSignal();  // as the program does at start
    const rlimit limit{rlim_t(before.size() / 2), RLIM_INFINITY};
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &limit), 0);
    saveOverKept(c, folder);
    EXPECT_EQ(toastText(), QStringLiteral("保存文件失败：文件太大"));
    EXPECT_EQ(c->window()->title(), "kept.png");
    EXPECT_EQ(contentsOf(folder + "/kept.png"), before);
    EXPECT_EQ(QDir(folder).entryList(QDir::Files | QDir::Hidden, QDir::Name), QStringList({"kept.png"}));
  });
}

TEST_F(EditWindowTest, CopyPutsPngOfTheRenderOnTheClipboard) {
  EditWindowController* c = open(testImage(QSizeF(90, 60), 2.0));
  ASSERT_EQ(Setting::sharedInstance()->saveImageType(), 3u);  // JPEG for files; the copy is PNG all the same
  events.clear();
  c->copyToClipboard();
  const QByteArray png = platform::Pasteboard::generalPasteboard()->dataForType(platform::Pasteboard::kTypePNG);
  ASSERT_TRUE(png.startsWith("\x89PNG"));
  const platform::Image copied = platform::imageio::decode(png);
  EXPECT_EQ(copied.pixelSize(), QSize(180, 120));
  EXPECT_EQ(kavro::testing::differingPixels(copied.qimage(), c->editView()->generateCutEditImage().qimage(), true), 0);
  EXPECT_EQ(toastText(), QStringLiteral("成功复制到剪贴板"));
  ASSERT_EQ(events.size(), 1);
  EXPECT_EQ(events[0].name, "click_titlebar_savetoclipboard");
  EXPECT_TRUE(events[0].label.isEmpty());
}

TEST_F(EditWindowTest, TheSaveButtonSendsOneEventAndOpensTheDialog) {
  EditWindowController* c = open(testImage(QSizeF(40, 30)));
  events.clear();
  c->saveAndRecord();
  ASSERT_EQ(events.size(), 1);
  EXPECT_EQ(events[0].name, "click_titlebar_save");
  EXPECT_TRUE(events[0].label.isEmpty());
  EXPECT_NE(c->savePanel(), nullptr);
}

TEST_F(EditWindowTest, TheDialogAsksBeforeReplacingTheFileThatWouldBeWritten) {
  // "photo.v2" has an extension of its own, so the dialog would not add "jpg"; the file
  // written is "photo.v2.jpg" all the same, and that is the one to ask about.
  EditWindowController* c = open(testImage(QSizeF(40, 30)), "photo.v2.png");
  const QString folder = homePath() + "/existing";
  QDir().mkpath(folder);
  const QString existing = folder + "/photo.v2.jpg";
  {
    QFile f(existing);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("keep me");
  }
  c->save();
  QFileDialog* panel = c->savePanel();
  ASSERT_NE(panel, nullptr);
  panel->setDirectory(folder);
  panel->selectFile("photo.v2");
  QString asked;
  QTimer answer;
  answer.setInterval(10);
  QObject::connect(&answer, &QTimer::timeout, [&] {
    for (QWidget* w : QApplication::topLevelWidgets())
      if (auto* box = qobject_cast<QMessageBox*>(w); box && box->isVisible()) {
        asked = box->text();
        box->done(QMessageBox::No);
      }
  });
  answer.start();
  static_cast<QDialog*>(panel)->accept();
  answer.stop();
  EXPECT_TRUE(asked.contains("photo.v2.jpg")) << asked.toStdString();
  QFile f(existing);
  ASSERT_TRUE(f.open(QIODevice::ReadOnly));
  EXPECT_EQ(f.readAll(), "keep me");
  EXPECT_EQ(c->savePanel(), panel);  // still open for another name
  panel->reject();
}

TEST_F(EditWindowTest, AfterTheFirstSaveTheDialogOpensWhereTheLastFileWent) {
  // The folder the file dialogs showed last, kept in Qt's settings from the program's last run.
  const QString kept = homePath() + "/Pictures/kept";
  QDir().mkpath(kept);
  QSettings(QSettings::UserScope, "QtProject").setValue("FileDialog/lastVisited", QUrl::fromLocalFile(kept));
  Setting::sharedInstance()->setHasSavedFile(true);
  EditWindowController* c = open(testImage(QSizeF(40, 30)), "kept.png");
  c->save();
  ASSERT_NE(c->savePanel(), nullptr);
  EXPECT_EQ(QDir(c->savePanel()->directory()).canonicalPath().toStdString(), QDir(kept).canonicalPath().toStdString());

  // A full path typed into the name field saves in another folder, which the next dialog shows.
  const QString typed = homePath() + "/typed/in";
  QDir().mkpath(typed);
  auto* name = c->savePanel()->findChild<QLineEdit*>("fileNameEdit");
  ASSERT_NE(name, nullptr);
  name->setText(typed + "/shot");
  static_cast<QDialog*>(c->savePanel())->accept();
  kavro::testing::waitForBackgroundSaves();
  ASSERT_TRUE(QFile::exists(typed + "/shot.jpg"));
  QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  c->save();
  ASSERT_NE(c->savePanel(), nullptr);
  EXPECT_EQ(QDir(c->savePanel()->directory()).canonicalPath().toStdString(), QDir(typed).canonicalPath().toStdString());
  c->savePanel()->reject();
}

TEST_F(EditWindowTest, TheNameOfAFolderGoesIntoIt) {
  EditWindowController* c = open(testImage(QSizeF(40, 30)), "into.png");
  const QString folder = homePath() + "/Pictures";
  QDir().mkpath(folder + "/inner");
  c->save();
  QFileDialog* panel = c->savePanel();
  ASSERT_NE(panel, nullptr);
  panel->setDirectory(folder);
  auto* name = panel->findChild<QLineEdit*>("fileNameEdit");
  ASSERT_NE(name, nullptr);
  name->setText("inner");
  static_cast<QDialog*>(panel)->accept();
  EXPECT_FALSE(QFile::exists(folder + "/inner.jpg"));
  ASSERT_EQ(c->savePanel(), panel);
  EXPECT_EQ(QDir(panel->directory()).canonicalPath().toStdString(), QDir(folder + "/inner").canonicalPath().toStdString());
  EXPECT_EQ(name->text().toStdString(), "into");  // the proposed name again
  name->setText("shot");
  static_cast<QDialog*>(panel)->accept();
  kavro::testing::waitForBackgroundSaves();
  EXPECT_TRUE(QFile::exists(folder + "/inner/shot.jpg"));
}

namespace {

// Words in Latin letters among what a user reads in a window: its labels, buttons (text and
// tip), column titles and choosers. File and folder names are left out, and so are the
// format names.
QStringList latinWordsShown(QWidget* window) {
  static const QRegularExpression word("[A-Za-z]{2,}");
  QStringList texts{window->windowTitle()};
  for (QWidget* w : window->findChildren<QWidget*>()) {
    if (!w->isVisibleTo(window)) continue;
    if (auto* label = qobject_cast<QLabel*>(w)) texts << label->text();
    if (auto* button = qobject_cast<QAbstractButton*>(w)) texts << button->text() << button->toolTip();
    if (auto* header = qobject_cast<QHeaderView*>(w))
      for (int i = 0; i < header->count(); ++i)
        if (!header->isSectionHidden(i)) texts << header->model()->headerData(i, header->orientation()).toString();
    if (auto* combo = qobject_cast<QComboBox*>(w); combo && combo->objectName() != "lookInCombo")
      for (int i = 0; i < combo->count(); ++i) texts << combo->itemText(i);
  }
  QStringList found;
  for (const QString& text : texts)
    for (const auto& m : word.globalMatch(text))
      if (m.captured() != "jpg" && m.captured() != "png") found << m.captured();
  return found;
}

QList<QComboBox*> formatChoosers(QFileDialog* panel) {
  QList<QComboBox*> found;
  for (QComboBox* combo : panel->findChildren<QComboBox*>())
    if (combo->isVisibleTo(panel) && combo->findText("jpg", Qt::MatchContains) >= 0) found << combo;
  return found;
}

}  // namespace

TEST_F(EditWindowTest, TheDialogSpeaksChineseOffersOneFormatChooserAndTheStoredFormat) {
  ASSERT_TRUE(platform::Application::useProgramLanguageForStockTexts()) << "the toolkit's translations are missing";
  EditWindowController* c = open(testImage(QSizeF(40, 30)), "shot.png");
  const QString folder = homePath() + "/Pictures";
  QDir().mkpath(folder);
  c->save();
  QPointer<QFileDialog> panel = c->savePanel();
  ASSERT_NE(panel, nullptr);
  ASSERT_TRUE(panel->isVisible());
  EXPECT_EQ(latinWordsShown(panel).join(' ').toStdString(), "");
  const QList<QComboBox*> choosers = formatChoosers(panel);
  ASSERT_EQ(choosers.size(), 1);
  EXPECT_EQ(choosers.first(), c->savePanelAccessory()->fileTypePopupButton());
  EXPECT_EQ(choosers.first()->currentText(), "jpg");  // the stored format, JPEG at first

  // The user picks png with the keyboard, types a name and presses Return.
  panel->setDirectory(folder);
  QTest::keyClick(choosers.first(), Qt::Key_Down);
  EXPECT_EQ(choosers.first()->currentText(), "png");
  EXPECT_EQ(panel->nameFilters(), QStringList{"png (*.png)"});
  EXPECT_EQ(formatChoosers(panel).size(), 1) << "a choice brought the dialog's own chooser back";
  auto* name = panel->findChild<QLineEdit*>("fileNameEdit");
  ASSERT_NE(name, nullptr);
  name->clear();
  QTest::keyClicks(name, "first");
  QTest::keyClick(name, Qt::Key_Return);
  kavro::testing::waitForBackgroundSaves();
  EXPECT_EQ(formatOf(folder + "/first.png"), "png");
  EXPECT_EQ(Setting::sharedInstance()->saveImageType(), 3u) << "only the preferences choose what captures write";
  QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);

  // The next dialog offers the stored format again. Choosing png and cancelling stores nothing.
  c->save();
  ASSERT_NE(c->savePanelAccessory(), nullptr);
  EXPECT_EQ(c->savePanelAccessory()->fileType(), 3u);
  EXPECT_EQ(c->savePanelAccessory()->fileTypePopupButton()->currentText(), "jpg");
  EXPECT_EQ(c->savePanel()->defaultSuffix(), "jpg");
  QTest::keyClick(c->savePanelAccessory()->fileTypePopupButton(), Qt::Key_Down);
  EXPECT_EQ(c->savePanelAccessory()->fileType(), 4u);
  EXPECT_EQ(c->savePanel()->defaultSuffix(), "png");
  QTest::keyClick(c->savePanel(), Qt::Key_Escape);
  EXPECT_EQ(c->savePanel(), nullptr);
  EXPECT_EQ(Setting::sharedInstance()->saveImageType(), 3u);

  // Saving over the file asks first, in Chinese too.
  c->save();
  panel = c->savePanel();
  ASSERT_NE(panel, nullptr);
  QTest::keyClick(c->savePanelAccessory()->fileTypePopupButton(), Qt::Key_Down);
  EXPECT_EQ(c->savePanelAccessory()->fileTypePopupButton()->currentText(), "png");
  panel->setDirectory(folder);
  panel->selectFile("first");
  QStringList asked;
  QTimer answer;
  answer.setInterval(10);
  QObject::connect(&answer, &QTimer::timeout, [&] {
    for (QWidget* w : QApplication::topLevelWidgets())
      if (auto* box = qobject_cast<QMessageBox*>(w); box && box->isVisible() && asked.isEmpty()) {
        asked = QStringList{box->text()} + latinWordsShown(box);
        asked.removeAll("first");  // the file's name
        box->done(QMessageBox::No);
      }
  });
  answer.start();
  static_cast<QDialog*>(panel)->accept();
  answer.stop();
  ASSERT_FALSE(asked.isEmpty()) << "no question";
  EXPECT_TRUE(asked.first().contains("first.png")) << asked.first().toStdString();
  EXPECT_EQ(asked.mid(1).join(' ').toStdString(), "") << asked.first().toStdString();
  panel->reject();
}

namespace {

// Every text the dialog shows through its views: the file list's rows (names left out, they
// are the user's) and the side bar's places, as their models give them.
QStringList viewTexts(QFileDialog* panel) {
  QStringList texts;
  for (QAbstractItemView* view : panel->findChildren<QAbstractItemView*>()) {
    if (!view->isVisibleTo(panel) || !view->model()) continue;
    const QAbstractItemModel* model = view->model();
    const bool places = view->objectName() == "sidebar";
    const QModelIndex root = places ? QModelIndex() : view->rootIndex();
    for (int row = 0; row < model->rowCount(root); ++row)
      for (int column = places ? 0 : 1; column < model->columnCount(root); ++column)
        texts << model->index(row, column, root).data().toString();
  }
  return texts;
}

// English words of the toolkit's own: what was left untranslated, as a user saw it.
QStringList stockEnglishWords(const QStringList& texts) {
  static const QStringList stock = {
      "home",  "computer", "folder", "file", "image", "document", "bytes", "byte", "name", "size",
      "type",  "kind",     "date",   "modified", "am", "pm", "jan", "feb", "mar", "apr", "may", "jun",
      "jul",   "aug",      "sep",    "oct",  "nov",   "dec", "mon", "tue", "wed", "thu", "fri", "sat",
      "sun",   "today",    "yesterday", "look", "in", "save", "cancel", "open", "back", "forward"};
  static const QRegularExpression word("[A-Za-z]+");
  QStringList found;
  for (const QString& text : texts)
    for (const auto& m : word.globalMatch(text))
      if (stock.contains(m.captured().toLower())) found << m.captured() + " (in \"" + text + "\")";
  return found;
}

}  // namespace

TEST_F(EditWindowTest, TheDialogsFileListAndPlacesSpeakChineseToo) {
  ASSERT_TRUE(platform::Application::useProgramLanguageForStockTexts()) << "the toolkit's translations are missing";
  // A folder holding a folder and a picture of the offered format: each row shows a kind and
  // a date, the picture a size.
  const QString folder = homePath() + "/shots";
  QDir().mkpath(folder + "/Folder");
  QImage picture(8, 8, QImage::Format_RGB32);
  picture.fill(Qt::red);
  ASSERT_TRUE(picture.save(folder + "/image.jpg"));
  // The dialog as at a first save: no places kept from an earlier test's home (the toolkit
  // keeps its settings file for the whole process).
  QSettings(QSettings::UserScope, QStringLiteral("QtProject")).remove(QStringLiteral("FileDialog"));

  EditWindowController* c = open(testImage(QSizeF(40, 30)), "shot.png");
  c->save();
  QFileDialog* panel = c->savePanel();
  ASSERT_NE(panel, nullptr);
  panel->setDirectory(folder);
  auto* details = panel->findChild<QAbstractButton*>("detailModeButton");
  ASSERT_NE(details, nullptr);
  details->click();  // the list with sizes, kinds and dates
  // The side bar names its places again whenever a folder is read: the home folder's place
  // keeps its Chinese name through that.
  QStringList texts;
  ASSERT_TRUE(kavro::testing::waitUntil([&] {
    texts = viewTexts(panel);
    return texts.filter(QRegularExpression("\\d{4}")).size() >= 2 && texts.contains(QStringLiteral("主文件夹"));
  })) << texts.join(" | ").toStdString();
  EXPECT_EQ(stockEnglishWords(texts).join(", ").toStdString(), "") << texts.join(" | ").toStdString();
  EXPECT_TRUE(texts.contains(QStringLiteral("JPEG 图像"))) << texts.join(" | ").toStdString();
  EXPECT_TRUE(texts.contains(QStringLiteral("文件夹"))) << texts.join(" | ").toStdString();
  EXPECT_TRUE(texts.contains(QStringLiteral("计算机"))) << texts.join(" | ").toStdString();
  panel->reject();
}
