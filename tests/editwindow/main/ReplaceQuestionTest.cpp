// A new image over unsaved work: a capture that exists only in the editor, or drawing since
// the last save or copy, is not replaced without asking (save, discard, cancel).
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QMessageBox>
#include <QPushButton>

#include "EditWindowFixture.h"
#include "editor/canvas/GraphType.h"
#include "platform/graphics/ImageIO.h"
#include "support/BackgroundSaves.h"
#include "support/ImageCompare.h"

using edittest::EditWindowTest;
using edittest::testImage;

namespace {

// Sends new images at a board that may hold unsaved work and checks three things: whether the
// question shows, which image stays on the board, and whether work still counts as unsaved.
// openUnsavedCapture and drawRect are the two ways a test gets something to lose, and answer
// presses a button of the open question. Test images differ in size, so the canvas size alone
// tells which one is on the board.
class ReplaceQuestionTest : public EditWindowTest {
 protected:
  // A capture that went only to the editor.
  EditWindowController* openUnsavedCapture(const QSizeF& size) {
    EditWindowController* c = EditWindowController::sharedInstance();
    // The last argument marks the image as held nowhere but here, so hasUnsavedWork() is true
    // before anything is drawn.
    c->editImageWithSaveCheck(testImage(size), QString(), true);
    // Steps the test's clock past the activation delay instead of waiting for it.
    clock.advance(EditWindowController::kActivationDelay);
    return c;
  }

  // A rectangle dragged on an empty part of the canvas; the undo group closes on the next turn.
  void drawRect(EditWindowController* c) {
    EditablePanel* panel = c->editView()->panel();
    c->onGraphTypeChanged(GraphTypeRect);
    // A thin outline, so the next rectangle's press misses this one.
    c->onWeightChanged(2);
    const int before = panel->itemArray().size();
    // Each rectangle is 10 wide and starts 15 further right: the first covers x 5 to 15, the
    // second 20 to 30. The 5 point gap keeps a press from landing on an earlier outline and
    // picking it up.
    const QPointF origin(5 + 15 * before, 5);
    panel->mouseDownAt(origin, 1);
    panel->mouseDraggedAt(origin + QPointF(5, 5));
    panel->mouseDraggedAt(origin + QPointF(10, 12));
    panel->mouseUpAt(origin + QPointF(10, 12));
    ASSERT_EQ(panel->itemArray().size(), before + 1);
    // Runs what was queued for the next turn, so this rectangle is its own undo step before the
    // test goes on.
    clock.advance(0);
  }

  // Returns void because ASSERT_NE leaves with a plain return; a missing question then ends the
  // helper before the null box is used.
  static void answer(EditWindowController* c, QMessageBox::StandardButton button) {
    QMessageBox* box = c->replaceQuestion();
    ASSERT_NE(box, nullptr);
    box->button(button)->click();
  }
};

}  // namespace

TEST_F(ReplaceQuestionTest, WithoutUnsavedWorkTheNewImageReplacesTheBoardAtOnce) {
  EditWindowController* c = open(testImage(QSizeF(100, 80)), "file.png");
  EXPECT_FALSE(c->hasUnsavedWork());
  // Opening, zooming and choosing a tool change nothing that could be lost.
  c->zoomOutStep();
  c->onGraphTypeChanged(GraphTypeRect);
  clock.advance(0);
  c->editImageWithSaveCheck(testImage(QSizeF(60, 40)), "next.png");
  EXPECT_EQ(c->replaceQuestion(), nullptr);
  EXPECT_EQ(c->window()->title(), "next.png");
  EXPECT_EQ(c->editView()->size(), QSizeF(60, 40));
}

TEST_F(ReplaceQuestionTest, AnUnsavedCaptureStaysUntilTheUserDiscardsIt) {
  EditWindowController* c = openUnsavedCapture(QSizeF(100, 80));
  EXPECT_TRUE(c->hasUnsavedWork());
  // One way for an image to reach the editor, with the label that a failure prints.
  struct Arrival {
    const char* road;
    std::function<void()> arrive;
  };
  const Arrival arrivals[] = {
      {"another capture", [&] { c->editImageWithSaveCheck(testImage(QSizeF(60, 40)), QString(), true); }},
      {"a file", [&] { c->editImageWithSaveCheck(testImage(QSizeF(60, 40)), "file.png"); }},
      {"a new board", [&] { c->editImageWithSaveCheck(platform::Image(), QString()); }},
      {"a paste", [&] { c->onImageCopied(testImage(QSizeF(60, 40))); }},
  };
  for (const Arrival& a : arrivals) {
    SCOPED_TRACE(a.road);
    a.arrive();
    ASSERT_NE(c->replaceQuestion(), nullptr);
    EXPECT_TRUE(c->replaceQuestion()->isVisible());
    EXPECT_EQ(c->replaceQuestion()->parentWidget(), c->window());
    EXPECT_EQ(c->editView()->size(), QSizeF(100, 80));
    // Cancel must leave the board and its unsaved state as they were, since the next arrival in
    // the loop starts from the same capture.
    answer(c, QMessageBox::Cancel);
    EXPECT_EQ(c->replaceQuestion(), nullptr);
    EXPECT_EQ(c->editView()->size(), QSizeF(100, 80));
    EXPECT_TRUE(c->hasUnsavedWork());
  }

  // Images that arrive while the question is open: the newest counts.
  c->editImageWithSaveCheck(testImage(QSizeF(60, 40)), "older.png");
  c->editImageWithSaveCheck(testImage(QSizeF(70, 50)), "newer.png");
  // The two waiting images are 60 x 40 and 70 x 50, so title and size both show that the later one
  // replaced the earlier.
  answer(c, QMessageBox::Discard);
  EXPECT_EQ(c->window()->title(), "newer.png");
  EXPECT_EQ(c->editView()->size(), QSizeF(70, 50));
  EXPECT_FALSE(c->hasUnsavedWork());
  EXPECT_EQ(c->replaceQuestion(), nullptr);
}

TEST_F(ReplaceQuestionTest, DrawingSinceTheLastSaveOrCopyIsUnsavedWork) {
  EditWindowController* c = open(testImage(QSizeF(100, 80)), "file.png");
  drawRect(c);
  EXPECT_TRUE(c->hasUnsavedWork());
  c->copyToClipboard();
  EXPECT_FALSE(c->hasUnsavedWork());
  drawRect(c);
  EXPECT_TRUE(c->hasUnsavedWork());
  // Saves without the dialog. The path has no extension; type 4 adds it, giving drawn.png.
  c->saveImageWithDics({{EditWindowController::kSavePathKey, homePath() + "/drawn"},
                        {EditWindowController::kSaveTypeKey, 4u},
                        {EditWindowController::kSaveImageKey, QVariant::fromValue(c->editView()->generateCutEditImage())}});
  kavro::testing::waitForBackgroundSaves();
  ASSERT_TRUE(QFile::exists(homePath() + "/drawn.png"));
  EXPECT_FALSE(c->hasUnsavedWork());
  c->editImageWithSaveCheck(testImage(QSizeF(60, 40)), "next.png");
  EXPECT_EQ(c->replaceQuestion(), nullptr);
  EXPECT_EQ(c->editView()->size(), QSizeF(60, 40));

  // A failed save keeps the work unsaved; undoing the drawing is a change too.
  drawRect(c);
  // Nothing can be created under /proc, even by root, so this write fails whoever runs the test.
  c->saveImageWithDics({{EditWindowController::kSavePathKey, "/proc/kavro-no-such-folder/x"},
                        {EditWindowController::kSaveTypeKey, 4u},
                        {EditWindowController::kSaveImageKey, QVariant::fromValue(c->editView()->generateCutEditImage())}});
  kavro::testing::waitForBackgroundSaves();
  EXPECT_TRUE(c->hasUnsavedWork());
  c->copyToClipboard();
  // The copy held the rectangle; after the undo the board no longer matches what was copied.
  c->editView()->panel()->undoManager()->undo();
  EXPECT_TRUE(c->hasUnsavedWork());
  c->editImageWithSaveCheck(testImage(QSizeF(50, 50)), "third.png");
  EXPECT_NE(c->replaceQuestion(), nullptr);
  EXPECT_EQ(c->editView()->size(), QSizeF(60, 40));
}

TEST_F(ReplaceQuestionTest, DrawingWhileTheFileIsWrittenStaysUnsaved) {
  EditWindowController* c = open(testImage(QSizeF(100, 80)), "file.png");
  drawRect(c);
  // The image is rendered here, before the second rectangle, so the file can hold only the first.
  c->saveImageWithDics({{EditWindowController::kSavePathKey, homePath() + "/drawn"},
                        {EditWindowController::kSaveTypeKey, 4u},
                        {EditWindowController::kSaveImageKey, QVariant::fromValue(c->editView()->generateCutEditImage())}});
  // The file is written on a worker: nothing is said and the title waits until it is complete.
  EXPECT_EQ(c->savesInFlight(), 1);
  EXPECT_TRUE(toastText().isEmpty());
  EXPECT_EQ(c->window()->title(), "file.png");
  drawRect(c);
  // Lets the worker finish and its report arrive; only then do the toast, title and count change.
  kavro::testing::waitForBackgroundSaves();
  EXPECT_EQ(c->savesInFlight(), 0);
  EXPECT_EQ(toastText(), QStringLiteral("保存文件到%1").arg(QDir(homePath()).dirName()));
  EXPECT_EQ(c->window()->title(), "drawn.png");
  const platform::Image written = platform::imageio::read(homePath() + "/drawn.png");
  EXPECT_EQ(written.pixelSize(), QSize(100, 80));
  // The second rectangle is in no file.
  EXPECT_TRUE(c->hasUnsavedWork());
}

TEST_F(ReplaceQuestionTest, SaveWritesTheBoardThenOpensTheNewImage) {
  EditWindowController* c = openUnsavedCapture(QSizeF(100, 80));
  Setting::sharedInstance()->setSaveImageType(4);
  // Rendered now because the board is gone once the save succeeds; the file is compared with this.
  const platform::Image board = c->editView()->generateCutEditImage();

  // A cancelled save keeps the board.
  c->editImageWithSaveCheck(testImage(QSizeF(60, 40)), "next.png");
  answer(c, QMessageBox::Save);
  ASSERT_NE(c->savePanel(), nullptr);
  // Cancelling the dialog also drops the waiting image, so next.png is sent again below.
  c->savePanel()->reject();
  EXPECT_EQ(c->editView()->size(), QSizeF(100, 80));
  EXPECT_TRUE(c->hasUnsavedWork());

  c->editImageWithSaveCheck(testImage(QSizeF(60, 40)), "next.png");
  answer(c, QMessageBox::Save);
  QFileDialog* panel = c->savePanel();
  ASSERT_NE(panel, nullptr);
  const QString folder = homePath() + "/kept";
  QDir().mkpath(folder);
  panel->setDirectory(folder);
  panel->selectFile("board");
  // accept() is protected in QFileDialog but public in QDialog; being virtual, the call through
  // the base still runs the file dialog's own version.
  static_cast<QDialog*>(panel)->accept();
  kavro::testing::waitForBackgroundSaves();
  const platform::Image written = platform::imageio::read(folder + "/board.png");
  ASSERT_EQ(written.pixelSize(), QSize(100, 80));
  EXPECT_EQ(kavro::testing::differingPixels(written.qimage(), board.qimage()), 0);
  // The waiting image opens after the save, so the title ends as next.png, not board.png.
  EXPECT_EQ(c->window()->title(), "next.png");
  EXPECT_EQ(c->editView()->size(), QSizeF(60, 40));
  EXPECT_FALSE(c->hasUnsavedWork());
}
