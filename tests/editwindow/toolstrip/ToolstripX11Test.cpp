// Drawing with every tool the strip offers, as a user does: the strip's buttons, the tool
// boxes and the colour strip pressed through the X server, strokes dragged on the picture,
// text typed, and the saved file read back.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QCursor>
#include <QDir>
#include <QFile>
#include <QSlider>
#include <QThread>
#include <cmath>

#include "editor/canvas/EditView.h"
#include "editor/canvas/EditablePanel.h"
#include "editor/canvas/GraphType.h"
#include "editwindow/EditWindowController.h"
#include "editwindow/toolstrip/Toolbar.h"
#include "editwindow/widgets/AlertWindowController.h"
#include "platform/graphics/ImageIO.h"
#include "platform/ui/Application.h"
#include "platform/ui/Screen.h"
#include "settings/Setting.h"
#include "support/BackgroundSaves.h"
#include "support/FreshSettings.h"
#include "support/X11Driving.h"
#include "editwindow/main/EditWindowX11Fixture.h"

using kavro::testing::waitUntil;
using kavro::testing::xdotool;

namespace {

// Twelve cells, one for each tool in the table of the drawing test, so every mark can be checked
// apart from the others.
constexpr int kColumns = 4, kRows = 3;
constexpr int kCellWidth = 300, kCellHeight = 240;

// Grey checks, so that the mosaic and blur brushes have something to change.
platform::Image checks() {
  QImage pixels(kColumns * kCellWidth, kRows * kCellHeight, QImage::Format_ARGB32_Premultiplied);
  // Squares of 4 pixels, alternating in both directions. On a plain area a mosaic or a blur would
  // give back the same colour, and the pixel count would find no change.
  for (int y = 0; y < pixels.height(); ++y)
    for (int x = 0; x < pixels.width(); ++x)
      pixels.setPixelColor(x, y, ((x / 4 + y / 4) % 2) ? QColor(70, 70, 70) : QColor(200, 200, 200));
  return platform::Image(pixels, 1.0);
}

using edittest::onScreen;
using edittest::xy;

class ToolstripX11Test : public edittest::EditWindowX11Fixture {
 protected:
  void openStrip(const platform::Image& image) {
    c = open(image, "tools.png");
    strip = c->toolbar();
    panel = c->editView()->panel();
  }

  // The pointer is moved by the X server, outside this process, so the position is polled before
  // anything is pressed. A failed ASSERT leaves only this function, which is why callers wrap it
  // in ASSERT_NO_FATAL_FAILURE.
  void moveTo(const QPoint& p) {
    xdotool(QStringLiteral("mousemove %1").arg(xy(p)).split(' '));
    ASSERT_TRUE(waitUntil([&] { return QCursor::pos() == p; }));
  }
  // Returns as soon as the click has been sent, not when it has taken effect; each caller waits
  // for the result it needs.
  void clickView(const platform::View* view) {
    ASSERT_NO_FATAL_FAILURE(moveTo(onScreen(view, view->bounds().center())));
    xdotool({"click", "1"});
  }
  // The strip button, then, for a box tool, the box's button once it has slid out.
  void chooseTool(ToolbarGraphButton* stripButton, ToolBoxController* (Toolbar::*box)() const, int boxIndex,
                  qint64 expected) {
    ASSERT_NO_FATAL_FAILURE(clickView(stripButton));
    if (box) {
      // Waits for the slide to finish too, since the button's place on the screen is worked out
      // once and a moving button would no longer be there.
      ASSERT_TRUE(waitUntil([&] { return (strip->*box)() && (strip->*box)()->isBoxShown() && !(strip->*box)()->isShowing(); }));
      ASSERT_NO_FATAL_FAILURE(clickView((strip->*box)()->buttons()[boxIndex]));
      // The box lies over the picture, so it has to be gone before the next stroke starts.
      ASSERT_TRUE(waitUntil([&] { return (strip->*box)()->view()->isHidden(); }));
    }
    ASSERT_TRUE(waitUntil([&] { return panel->graphType() == expected; })) << "tool " << expected;
  }
  // A cell's point (x right, y down from the cell's top-left) on the screen.
  QPoint inCell(int cell, int x, int y) const {
    // Cells are numbered along the rows: cell 6 is column 2, row 1. Its point (40, 40) lies at x
    // 640 and, 280 down from the top of 720, at y 440 in the view.
    const int col = cell % kColumns, row = cell / kColumns;
    const double H = kRows * kCellHeight;
    return onScreen(c->editView(), QPointF(col * kCellWidth + x, H - (row * kCellHeight + y)));
  }
  void drag(int cell) {
    ASSERT_NO_FATAL_FAILURE(moveTo(inCell(cell, 40, 40)));
    // The stops in between give the freehand tools a path to follow. All the points stay at least
    // 40 from the cell's edges, so a thick stroke doesn't spill into a neighbour.
    xdotool(QStringLiteral("mousedown 1 mousemove %1 mousemove %2 mousemove %3 mouseup 1")
                .arg(xy(inCell(cell, 100, 90)), xy(inCell(cell, 180, 120)), xy(inCell(cell, 240, 180)))
                .split(' '));
  }
  void placeAndType(int cell) {
    ASSERT_NO_FATAL_FAILURE(moveTo(inCell(cell, 30, 40)));
    xdotool({"click", "1"});
    // The editor must be open before the keys are sent, or the first letters would be typed with
    // no text item to receive them.
    ASSERT_TRUE(waitUntil([&] { return panel->editTextViewItem() != nullptr; }));
    xdotool({"type", "--delay", "20", "Kv"});
  }

  EditWindowController* c = nullptr;
  Toolbar* strip = nullptr;
  EditablePanel* panel = nullptr;
};

}  // namespace

TEST_F(ToolstripX11Test, EveryToolOfTheStripDrawsAnItemThatIsSaved) {
  const platform::Image picture = checks();
  ASSERT_NO_FATAL_FAILURE(openStrip(picture));
  ASSERT_NE(strip, nullptr);

  // Green from the colour strip first.
  ASSERT_NO_FATAL_FAILURE(clickView(strip->colorButton()));
  // Shown is not enough: the strip is already shown while it slides, and a swatch still on the
  // move would be missed.
  ASSERT_TRUE(waitUntil([&] { return strip->strokeColorView()->isShown() && !strip->strokeColorView()->showAnimation()->isAnimating(); }));
  ASSERT_NO_FATAL_FAILURE(clickView(strip->strokeColorView()->itemArray()[1]));
  ASSERT_TRUE(waitUntil([&] { return panel->strokeColor() == QColor("#0ded01"); }));
  EXPECT_EQ(Setting::sharedInstance()->colorInUsed(), QColor("#0ded01"));

  using Box = ToolBoxController* (Toolbar::*)() const;
  struct Tool {
    ToolbarGraphButton* button;
    Box box;
    int boxIndex;
    qint64 type;
    bool typed;
  };
  // The position in this table is also the cell the tool draws in, and the check at the end uses
  // it to name a failing tool. Box indices count from the right, so the plain rectangle is 2. The
  // three typed tools come last, so no pending text joins the items while a stroke is being
  // counted.
  const Tool tools[] = {
      {strip->rectTypeButton(), &Toolbar::rectBoxController, 2, GraphTypeRect, false},
      {strip->rectTypeButton(), &Toolbar::rectBoxController, 1, GraphTypeRoundRect, false},
      {strip->rectTypeButton(), &Toolbar::rectBoxController, 0, GraphTypeOval, false},
      {strip->lineTypeButton(), nullptr, 0, GraphTypeLine, false},
      {strip->arrowTypeButton(), nullptr, 0, GraphTypeFasionArrow, false},
      {strip->penButton(), &Toolbar::penBoxController, 1, GraphTypePen, false},
      {strip->penButton(), &Toolbar::penBoxController, 0, GraphTypeBrush, false},
      {strip->pixelButton(), &Toolbar::blurBoxController, 1, GraphTypePixel, false},
      {strip->pixelButton(), &Toolbar::blurBoxController, 0, GraphTypeGauss, false},
      {strip->textButton(), nullptr, 0, GraphTypeText, true},
      {strip->tagButton(), &Toolbar::tagBoxController, 1, GraphTypeTag, true},
      {strip->tagButton(), &Toolbar::tagBoxController, 0, GraphTypeNote, true},
  };
  int cell = 0;
  for (const Tool& t : tools) {
    SCOPED_TRACE(t.type);
    // Taken before the tool is chosen, so for a stroke the count must grow by exactly one over
    // both steps, choosing and drawing.
    const qsizetype before = panel->itemArray().size();
    ASSERT_NO_FATAL_FAILURE(chooseTool(t.button, t.box, t.boxIndex, t.type));
    if (t.typed)
      ASSERT_NO_FATAL_FAILURE(placeAndType(cell));
    else
      ASSERT_NO_FATAL_FAILURE(drag(cell));
    // A new text joins the items when its editing ends, at the next choice of a tool.
    if (!t.typed) {
      ASSERT_TRUE(waitUntil([&] { return panel->itemArray().size() == before + 1; }));
    }
    ++cell;
  }
  // One more choice of a tool ends the editing of the last note, which would otherwise be missing
  // from the items and from the saved picture.
  ASSERT_NO_FATAL_FAILURE(chooseTool(strip->lineTypeButton(), nullptr, 0, GraphTypeLine));
  ASSERT_TRUE(waitUntil([&] { return panel->itemArray().size() == cell && !panel->editTextViewItem(); }));

  // The process number in the name keeps test runs going on at the same time from writing to one
  // file.
  const QString path = QDir(QDir::tempPath()).filePath(QStringLiteral("kavro-tools-%1.png").arg(QCoreApplication::applicationPid()));
  QVariantMap dics;
  dics.insert(EditWindowController::kSavePathKey, path);
  dics.insert(EditWindowController::kSaveTypeKey, unsigned(platform::BitmapFileType::PNG));
  dics.insert(EditWindowController::kSaveImageKey, QVariant::fromValue(c->editView()->generateCutEditImage()));
  c->saveImageWithDics(dics);
  // The file is written in the background; reading it at once could find it missing or half
  // written.
  kavro::testing::waitForBackgroundSaves();
  const QImage saved = platform::imageio::read(path).qimage().convertToFormat(QImage::Format_RGB32);
  // Removed before the first check, so a failing assert leaves no file behind.
  QFile::remove(path);
  const QImage original = picture.qimage().convertToFormat(QImage::Format_RGB32);
  // An assert and not an expectation: the loops below read both images at the same places and need
  // them to be equally large.
  ASSERT_EQ(saved.size(), original.size());
  for (int i = 0; i < cell; ++i) {
    const int col = i % kColumns, row = i / kColumns;
    int changed = 0, green = 0;
    for (int y = row * kCellHeight; y < (row + 1) * kCellHeight; ++y)
      for (int x = col * kCellWidth; x < (col + 1) * kCellWidth; ++x) {
        changed += saved.pixel(x, y) != original.pixel(x, y);
        // Counts the exact colour only, so blended pixels along the edges don't help; the solid
        // part of the outline must reach 200 by itself.
        green += saved.pixel(x, y) == qRgb(0x0d, 0xed, 0x01);
      }
    // A cell has 300 * 240 = 72000 pixels, so more than 200 changed ones means a visible mark
    // without fixing its shape.
    EXPECT_GT(changed, 200) << "cell " << i << " (tool " << tools[i].type << ")";
    if (i == 0) {
      EXPECT_GT(green, 200) << "the rectangle takes the colour chosen in the strip";
    }
  }
}

TEST_F(ToolstripX11Test, TheWidthSliderDraggedByThePointerGivesMultiplesOfThreeAndAClickElsewhereClosesIt) {
  ASSERT_NO_FATAL_FAILURE(openStrip(checks()));
  ASSERT_NE(strip, nullptr);
  ASSERT_NO_FATAL_FAILURE(clickView(strip->strokeWidthButton()));
  StrokeWidthView* panelView = strip->strokeWidthView();
  ASSERT_TRUE(waitUntil([&] { return panelView->isShow() && !panelView->showAnimation()->isAnimating(); }));
  QSlider* slider = panelView->scaleBar();
  // Along the slider's groove, from its left end to its right end.
  auto grooveAt = [&](double fraction) {
    // The groove is taken to begin 8 in from either end: for a slider 216 wide, fraction 0 is x 8
    // and fraction 1 is x 208.
    const QPoint local(qRound(8 + (slider->width() - 16) * fraction), slider->height() / 2);
    return slider->mapToGlobal(local);
  };
  QList<float> seen;
  // The press takes the handle where it stands (the stored 18).
  ASSERT_NO_FATAL_FAILURE(
      moveTo(grooveAt(double(slider->value() - slider->minimum()) / (slider->maximum() - slider->minimum()))));
  xdotool({"mousedown", "1"});
  for (double f : {0.0, 0.2, 0.45, 0.7, 1.0}) {
    ASSERT_NO_FATAL_FAILURE(moveTo(grooveAt(f)));
    // The server can report the new position before Qt has handled the move, so pending events are
    // run before the width is read.
    QCoreApplication::processEvents();
    seen << panel->strokeWidth();
  }
  xdotool({"mouseup", "1"});
  for (float w : seen) {
    EXPECT_GE(w, 3.0f);
    EXPECT_LE(w, 24.0f);
    // Exact comparison is fine here: multiples of three this small have no rounding error as
    // floats.
    EXPECT_EQ(std::fmod(w, 3.0f), 0.0f) << w;
  }
  // The ends of the groove must give the ends of the range, so the drag covers all of 3 to 24 and
  // not just some multiples in the middle.
  EXPECT_EQ(seen.first(), 3.0f);
  EXPECT_EQ(seen.last(), 24.0f);
  EXPECT_EQ(Setting::sharedInstance()->strokeWidthInUsed(), 24.0);
  EXPECT_EQ(strip->strokeWidthButton()->strokeWidth(), 24.0f);

  // A click on the picture closes the panel, after the canvas had the click.
  ASSERT_NO_FATAL_FAILURE(moveTo(inCell(5, 150, 120)));
  xdotool({"click", "1"});
  // Both states are awaited, since the panel stops counting as shown when the close begins but is
  // hidden once it has slid back.
  EXPECT_TRUE(waitUntil([&] { return !panelView->isShow() && panelView->isHidden(); }));
}
