// The tool strip in the edit window: tools by button and box, width and colour to the canvas
// and the settings, the focused item's values, the crop toggle and the outside clicks.
#include <gtest/gtest.h>

#include <QColorDialog>
#include <QSlider>

#include "StripFixture.h"
#include "editor/canvas/GraphType.h"
#include "editor/canvas/Cursor.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/foundation/UserDefaults.h"

using striptest::StripTest;

namespace {

// Records what the strip tells its delegate, in order.
class RecordingDelegate : public QObject, public ToolbarDelegate {
 public:
  // One string per call, in order of arrival. The tests compare whole lists, so an extra, missing
  // or swapped call fails them just as a wrong value does.
  QStringList calls;
  // The type goes in as its number, so the lists further down read "graph 16" for the mosaic brush
  // and "graph 17" for the blur brush.
  void onGraphTypeChanged(qint64 t) override { calls << QString("graph %1").arg(t); }
  void onColorChanged(const QColor& c) override { calls << "color " + c.name(); }
  void onWeightChanged(float w) override { calls << QString("weight %1").arg(w); }
  void onPixelItemSelected() override { calls << "pixel"; }
  void onGaussItemSelected() override { calls << "gauss"; }
  void onBeginCut() override { calls << "begin cut"; }
  void onCancelCut() override { calls << "cancel cut"; }
};

}  // namespace

// Nothing is clicked here. The canvas, the strip buttons and the slider each hold their own copy
// of the width or the colour, and the copies must agree as soon as the window is open.
TEST_F(StripTest, AFreshWindowStartsWithTheStoredColourAndWidthAndTheRectangle) {
  EXPECT_EQ(strip->selectedGraphType(), GraphTypeRect);
  EXPECT_TRUE(strip->rectTypeButton()->isSelected());
  EXPECT_EQ(panel->graphType(), GraphTypeRect);
  EXPECT_EQ(panel->strokeColor(), QColor("#ff2068"));
  EXPECT_EQ(panel->strokeWidth(), 18.0f);
  EXPECT_EQ(strip->colorButton()->color(), QColor("#ff2068"));
  EXPECT_EQ(strip->strokeWidthButton()->strokeWidth(), 18.0f);
  EXPECT_EQ(strip->strokeWidthView()->value(), 18.0f);
  QStringList names;
  for (const auto& e : openEvents) names << e.name + "/" + e.label;
  // The opening selects the rectangle through the same path as a click, event included. Exactly
  // one event shows that it was selected once and not again by a later step of the opening.
  EXPECT_EQ(names.count("click_editor_shape/rect"), 1);
}

TEST_F(StripTest, EachStripButtonSelectsItsToolWithItsEvent) {
  struct Case {
    ToolbarGraphButton* button;
    qint64 type;
    const char* event;
    const char* tip;
  };
  // The rectangle stands last: a fresh window already has it, but by then the tag is the tool, so
  // its case is a real change like the others.
  const Case cases[] = {
      {strip->lineTypeButton(), GraphTypeLine, "click_editor_line", "直线"},
      {strip->arrowTypeButton(), GraphTypeFasionArrow, "click_editor_arrow", "箭头"},
      {strip->penButton(), GraphTypePen, "click_editor_paint/pen", "画笔"},
      {strip->textButton(), GraphTypeText, "click_editor_text", "文字"},
      {strip->pixelButton(), GraphTypePixel, "click_editor_blur/pixel", "马赛克画笔"},
      {strip->tagButton(), GraphTypeTag, "click_editor_mark/tag", "标签"},
      {strip->rectTypeButton(), GraphTypeRect, "click_editor_shape/rect", "矩形"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.event);
    // Drops whatever the closing press of the case before has sent, so the list compared below
    // holds this press alone.
    events.clear();
    click(c.button);
    EXPECT_EQ(panel->graphType(), c.type);
    EXPECT_EQ(strip->selectedGraphType(), c.type);
    EXPECT_EQ(c.button->toolTip(), c.tip);
    // Selection is exclusive: the pressed button must light up and the one lit before must go
    // dark, so the whole row is checked and not just the pressed button.
    for (ToolbarGraphButton* b : strip->graphButtons()) EXPECT_EQ(b->isSelected(), b == c.button);
    EXPECT_EQ(eventNames(), QStringList{c.event});
    // A second press closes the box the first one opened.
    click(c.button);
  }
}

TEST_F(StripTest, TheStickerButtonWithoutAStickerMovesOnlyTheHighlight) {
  // Puts a tool other than the initial rectangle on the canvas, so the check below can tell "left
  // alone" from "set back to the start".
  click(strip->lineTypeButton());
  // A place in the side bar's strip with no stickers behind it.
  strip->stikcerSideBar()->setTitleViewSelectedIndex(9);
  events.clear();
  click(strip->stickerButton());
  EXPECT_TRUE(strip->stickerButton()->isSelected());
  EXPECT_EQ(strip->selectedGraphType(), GraphTypeSticker);
  // The strip and the canvas disagree on purpose at this point: with no sticker to place, the
  // canvas keeps drawing lines while the strip shows the sticker button as chosen.
  EXPECT_EQ(panel->graphType(), GraphTypeLine);
  EXPECT_EQ(eventNames(), QStringList{"click_editor_sticker"});
}

TEST_F(StripTest, ABoxChoiceBecomesItsStripButtonsTool) {
  click(strip->rectTypeButton());
  // Asked for after the click, and checked for null, because the box's controller need not exist
  // before its strip button has been pressed.
  ToolBoxController* box = strip->rectBoxController();
  ASSERT_NE(box, nullptr);
  EXPECT_TRUE(box->isBoxShown());
  EXPECT_FALSE(box->view()->isHidden());
  // Buttons stand 40 points apart, so three need 2 * 40 + 46 = 126 points; the tag box with two
  // buttons comes to 40 + 46 = 86.
  EXPECT_EQ(box->contentWidth(), 126);
  // Open: rectangle, rounded rectangle, oval from left to right.
  QList<qint64> types;
  QList<double> xs;
  // The comma joins two appends into one loop body, which keeps types and xs in step: entry i of
  // both lists describes the same button.
  for (ToolBoxGraphButton* b : box->buttons()) types << b->type(), xs << b->frame().x();
  // The array runs against the screen order: index 0 is the rightmost button at x 80 and the last
  // index the leftmost at x 0. Indices into buttons() elsewhere in the tests count this way too.
  EXPECT_EQ(types, (QList<qint64>{GraphTypeOval, GraphTypeRoundRect, GraphTypeRect}));
  EXPECT_EQ(xs, (QList<double>{80, 40, 0}));
  // The box's right edge lies 15 points left of the strip button.
  const QRectF strip_ = strip->rectTypeButton()->convertRectToView(strip->rectTypeButton()->bounds(), nullptr);
  // Both rectangles are converted to window coordinates first, since the box and the strip button
  // lie in different views and their own frames can't be compared.
  EXPECT_EQ(box->view()->convertRectToView(box->view()->bounds(), nullptr).right(), strip_.left() - 15);

  events.clear();
  // Index 1 is the middle button, the rounded rectangle. The choice has to reach the canvas,
  // change the strip button's type and tip, send one event and close the box.
  click(box->buttons()[1]);
  EXPECT_EQ(panel->graphType(), GraphTypeRoundRect);
  EXPECT_EQ(strip->rectTypeButton()->type(), GraphTypeRoundRect);
  EXPECT_EQ(strip->rectTypeButton()->toolTip(), "圆角矩形");
  EXPECT_EQ(eventNames(), QStringList{"click_editor_shape/roundrect"});
  EXPECT_FALSE(box->isBoxShown());
  EXPECT_TRUE(box->view()->isHidden());

  // The strip button now stands for the rounded rectangle and opens the box again.
  click(strip->lineTypeButton());
  // The line tool came in between, so this press proves that the strip button remembers the last
  // box choice: it selects the rounded rectangle again and not the plain one it began with.
  click(strip->rectTypeButton());
  EXPECT_EQ(panel->graphType(), GraphTypeRoundRect);
  EXPECT_TRUE(box->isBoxShown());
}

TEST_F(StripTest, TheTagBoxOffersTheTagAndTheNoteOnly) {
  click(strip->tagButton());
  ToolBoxController* box = strip->tagBoxController();
  ASSERT_NE(box, nullptr);
  QList<qint64> types;
  for (ToolBoxGraphButton* b : box->buttons()) types << b->type();
  EXPECT_EQ(types, (QList<qint64>{GraphTypeNote, GraphTypeTag}));
  EXPECT_EQ(box->contentWidth(), 86);
  // Index 0 is the right-hand button, the note. The strip's tag button takes over its tip, as the
  // rectangle button does for its own box.
  click(box->buttons()[0]);
  EXPECT_EQ(panel->graphType(), GraphTypeNote);
  EXPECT_EQ(strip->tagButton()->toolTip(), "便签");
}

// An open box lies over the picture: each of its buttons draws a light tile of its own, so the
// tools read over a dark or busy picture, with the picture showing only in the gaps.
TEST_F(StripTest, AnOpenBoxDrawsEachButtonOnATile) {
  // Each row names the getter by member pointer instead of holding the controller, so it can be
  // called again after the click, when the controller exists.
  const struct {
    const char* box;
    ToolbarGraphButton* button;
    ToolBoxController* (Toolbar::*controller)() const;
    int count;
  } cases[] = {
      {"tags", strip->tagButton(), &Toolbar::tagBoxController, 2},
      {"shapes", strip->rectTypeButton(), &Toolbar::rectBoxController, 3},
      {"pens", strip->penButton(), &Toolbar::penBoxController, 2},
      {"blur tools", strip->pixelButton(), &Toolbar::blurBoxController, 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.box);
    click(c.button);
    // A press toggles the box, so one press may leave it closed. A missing controller counts as
    // closed, and a second press then opens it.
    if (!(strip->*c.controller)() || !(strip->*c.controller)()->isBoxShown()) click(c.button);
    ToolBoxController* box = (strip->*c.controller)();
    ASSERT_NE(box, nullptr);
    ASSERT_TRUE(box->isBoxShown());
    ASSERT_EQ(box->buttons().size(), c.count);
    QWidget* view = box->view();
    QImage pixels(view->size(), QImage::Format_ARGB32);
    pixels.fill(Qt::transparent);
    // The image starts out transparent and only children are drawn, without the window background.
    // A pixel that no button paints therefore keeps alpha 0, which is what the gap check relies
    // on.
    view->render(&pixels, QPoint(), QRegion(), QWidget::DrawChildren);
    for (int i = 0; i < c.count; ++i) {
      // Button i starts at 40 * i, and its tile is about 34 wide: for the second one the side
      // probes fall at x 44 and 69, and the gap probe, if a third follows, at x 77.
      const int left = 40 * i;
      // Beside the glyph, at both sides of the tile and above and below it.
      for (const QPoint at : {QPoint(left + 4, 17), QPoint(left + 29, 17), QPoint(left + 17, 3), QPoint(left + 17, 31)}) {
        const QColor colour = pixels.pixelColor(at);
        EXPECT_GT(colour.alpha(), 200) << "button " << i << " has no tile at " << at.x() << "," << at.y();
        EXPECT_GT(colour.lightness(), 200) << "button " << i << " at " << at.x() << "," << at.y();
      }
      // The glyph on it stands out.
      int dark = 0;
      // Each comparison adds 0 or 1, so this counts the dark pixels in the 18 by 19 middle of the
      // tile. The tile itself is lighter than 200, so what falls below 160 belongs to the glyph.
      for (int y = 8; y < 27; ++y)
        for (int x = left + 8; x < left + 26; ++x) dark += pixels.pixelColor(x, y).lightness() < 160;
      EXPECT_GT(dark, 10) << "button " << i << " shows no tool";
      // Between two buttons the picture shows.
      if (i + 1 < c.count) {
        // Alpha exactly 0 means nothing was painted here; a single backdrop behind all the buttons
        // would fail this check while passing the ones for the tiles.
        EXPECT_EQ(pixels.pixelColor(left + 37, 17).alpha(), 0);
      }
    }
    click(c.button);  // closes the box
  }
}

TEST_F(StripTest, OnlyTheFirstBrushChoiceAfterANewImageIsToldFirst) {
  RecordingDelegate d;
  strip->setDelegate(&d);
  d.calls.clear();
  click(strip->pixelButton());
  click(strip->blurBoxController()->buttons()[0]);  // the blur brush
  click(strip->pixelButton());
  click(strip->blurBoxController()->buttons()[1]);  // the mosaic brush again
  // Press by press: the strip button gives "cancel cut", "pixel", "graph 16"; the blur brush
  // "gauss", "graph 17"; the strip button again "cancel cut", "graph 17"; the mosaic brush "graph
  // 16". The second round has neither "pixel" nor "gauss", since both brushes were announced in
  // the first.
  EXPECT_EQ(d.calls, (QStringList{"cancel cut", "pixel", "graph 16", "gauss", "graph 17", "cancel cut", "graph 17",
                                  "graph 16"}));
  strip->reset();
  d.calls.clear();
  // Called directly, not through a press, so no "cancel cut" comes first. After reset the mosaic
  // brush counts as unused, and "pixel" is told again ahead of the type.
  strip->switchGraph(strip->blurBoxController()->buttons()[1]);
  EXPECT_EQ(d.calls, (QStringList{"pixel", "graph 16"}));
}

TEST_F(StripTest, TheSliderSnapsToMultiplesOfThree) {
  // A value goes to the nearest multiple, and a half goes up: 10.4 / 3 is 3.47 and gives 3 * 3 =
  // 9, while 10.5 / 3 is 3.5 and gives 4 * 3 = 12. 4.49 stays just under the half at 4.5.
  const std::pair<float, float> cases[] = {{10.4f, 9}, {10.5f, 12}, {24, 24}, {3, 3}, {4.49f, 3}, {22.6f, 24}};
  for (const auto& [moved, reported] : cases) {
    SCOPED_TRACE(moved);
    EXPECT_EQ(StrokeWidthView::snappedValue(moved), reported);
  }
  // The slider's own range keeps values outside 3 to 24 from being reported.
  StrokeWidthView* view = strip->strokeWidthView();
  // QSlider clamps setValue to its range, so these two calls end at the minimum and the maximum,
  // which must come out as exactly 3 and 24.
  view->scaleBar()->setValue(view->scaleBar()->minimum() - 500);
  EXPECT_EQ(panel->strokeWidth(), 3.0f);
  view->scaleBar()->setValue(view->scaleBar()->maximum() + 500);
  EXPECT_EQ(panel->strokeWidth(), 24.0f);
}

TEST_F(StripTest, WidthAndColourReachTheCanvasAndTheSettingsAndSurviveARestart) {
  click(strip->strokeWidthButton());
  StrokeWidthView* widthView = strip->strokeWidthView();
  EXPECT_TRUE(widthView->isShow());
  EXPECT_FALSE(widthView->isHidden());
  EXPECT_EQ(eventNames(), QStringList{"click_editor_thickness"});
  // The user drags the slider.
  widthView->scaleBar()->setValue(1040);
  EXPECT_EQ(panel->strokeWidth(), 9.0f);
  EXPECT_EQ(strip->strokeWidthButton()->strokeWidth(), 9.0f);
  EXPECT_EQ(Setting::sharedInstance()->strokeWidthInUsed(), 9.0);

  click(strip->colorButton());
  ToolbarColorView* colors = strip->strokeColorView();
  EXPECT_TRUE(colors->isShown());
  // The colour strip opening was a click outside the width panel: it slid back and hid.
  EXPECT_FALSE(widthView->isShow());
  EXPECT_TRUE(widthView->isHidden());
  // The second swatch of the palette; the colour it must deliver is written out below rather than
  // read from the swatch, so a wrong palette entry shows up too.
  ToolbarColorItem* green = colors->itemArray()[1];
  click(green);
  EXPECT_EQ(panel->strokeColor(), QColor("#0ded01"));
  EXPECT_EQ(strip->colorButton()->color(), QColor("#0ded01"));
  EXPECT_EQ(Setting::sharedInstance()->colorInUsed(), QColor("#0ded01"));
  EXPECT_FALSE(colors->isShown());
  EXPECT_TRUE(colors->isHidden());

  // A restart: the settings are read afresh, and a new window starts with them.
  EditWindowController::resetSharedInstanceForTesting();
  // The old window waits for a deferred delete, and no event loop runs here to carry it out.
  // Sending those events by hand frees it before the new window opens.
  QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  platform::UserDefaults::resetStandardUserDefaults();
  Setting::resetSharedInstanceForTesting();
  // The checks go through the returned controller, because widthView, colors and green belong to
  // the window that has just been freed.
  EditWindowController* again = open(edittest::testImage(QSizeF(200, 100)));
  EXPECT_EQ(again->editView()->panel()->strokeWidth(), 9.0f);
  EXPECT_EQ(again->editView()->panel()->strokeColor(), QColor("#0ded01"));
  EXPECT_EQ(again->toolbar()->strokeWidthButton()->strokeWidth(), 9.0f);
  EXPECT_EQ(again->toolbar()->colorButton()->color(), QColor("#0ded01"));
  EXPECT_EQ(again->toolbar()->strokeWidthView()->value(), 9.0f);
}

TEST_F(StripTest, MoreColoursOpensTheColourDialogWhoseChoiceIsUsed) {
  click(strip->colorButton());
  ToolbarColorView* colors = strip->strokeColorView();
  MoreColorButton* more = colors->showPanelButton();
  EXPECT_EQ(more->title(), "更多颜色…");
  // Released outside the button, it still opens the dialog.
  press(more);
  release(colors, QPointF(2, 2));
  settle();
  // Null when no dialog is open, so the assert also proves that the release outside the button was
  // enough to open it.
  QColorDialog* dialog = ColorWell::openDialog();
  ASSERT_NE(dialog, nullptr);
  EXPECT_TRUE(dialog->isVisible());
  // The dialog starts from the colour in use and not from a default, so accepting it unchanged
  // would keep the colour.
  EXPECT_EQ(dialog->currentColor(), QColor("#ff2068"));
  dialog->setCurrentColor(QColor(10, 20, 30));
  dialog->accept();
  EXPECT_EQ(panel->strokeColor(), QColor(10, 20, 30));
  EXPECT_EQ(strip->colorButton()->color(), QColor(10, 20, 30));
  EXPECT_EQ(Setting::sharedInstance()->colorInUsed(), QColor(10, 20, 30));
}

TEST_F(StripTest, AFocusedItemsWidthAndColourAreShownButNotStored) {
  auto post = [](const QVariantMap& info) {
    platform::NotificationCenter::defaultCenter()->post(EditablePanel::ChangeFocusItemNotification, info);
  };
  // Three places follow the focused item: the width button, the slider and the colour button. The
  // settings and the canvas width must stay at 18, or focusing an old item would alter the next
  // one drawn.
  post({{"exist", true}, {"strokeWidth", 6.0}, {"strokeColor", QColor(1, 2, 3)}});
  EXPECT_EQ(strip->strokeWidthButton()->strokeWidth(), 6.0f);
  EXPECT_EQ(strip->strokeWidthView()->value(), 6.0f);
  EXPECT_EQ(strip->colorButton()->color(), QColor(1, 2, 3));
  EXPECT_TRUE(strip->colorButton()->isEnabled());
  EXPECT_EQ(Setting::sharedInstance()->strokeWidthInUsed(), 18.0);
  EXPECT_EQ(Setting::sharedInstance()->colorInUsed(), QColor("#ff2068"));
  EXPECT_EQ(panel->strokeWidth(), 18.0f);

  // A sticker has neither: both buttons go dark whatever the tool, and ignore clicks.
  post({{"exist", true}});
  EXPECT_FALSE(strip->strokeWidthButton()->isEnabled());
  EXPECT_FALSE(strip->colorButton()->isEnabled());
  click(strip->colorButton());
  EXPECT_FALSE(strip->strokeColorView()->isShown());
  EXPECT_TRUE(events.isEmpty());

  // With the focus gone the rule of the current tool applies again; the tool is still the
  // rectangle, which takes both colour and width.
  post({{"exist", false}});
  EXPECT_TRUE(strip->strokeWidthButton()->isEnabled());
  EXPECT_TRUE(strip->colorButton()->isEnabled());
}

TEST_F(StripTest, TheEnableRuleFollowsTheTool) {
  struct Case {
    qint64 type;
    bool color, width;
  };
  // The cases that tell the two flags apart are the brushes and the note, with a width but no
  // colour, and the tag, with a colour but no width. A rule that used one flag for both buttons
  // would fail there.
  const Case cases[] = {{GraphTypeNone, false, false}, {GraphTypeSticker, false, false}, {GraphTypePixel, false, true},
                        {GraphTypeGauss, false, true}, {GraphTypeNote, false, true},     {GraphTypeTag, true, false},
                        {GraphTypeLocation, true, true}, {GraphTypeRect, true, true},    {GraphTypeText, true, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.type);
    strip->setSelectedGraphType(c.type);
    EXPECT_EQ(strip->colorButton()->isEnabled(), c.color);
    EXPECT_EQ(strip->strokeWidthButton()->isEnabled(), c.width);
  }
}

TEST_F(StripTest, TheCropButtonTogglesACropAndItsEndBringsTheToolBack) {
  RecordingDelegate d;
  strip->setDelegate(&d);
  // Gives the strip a tool other than the initial one to return to, so the end of the crop can be
  // seen to restore the last tool and not the rectangle.
  click(strip->lineTypeButton());
  d.calls.clear();
  events.clear();

  // Pressed and released outside: nothing.
  press(strip->cutButton());
  // The crop button acts on a release inside it, unlike the button for more colours, which also
  // acts when released elsewhere.
  release(strip->view(), QPointF(2, 2));
  settle();
  EXPECT_TRUE(d.calls.isEmpty());

  click(strip->cutButton());
  EXPECT_EQ(d.calls, QStringList{"begin cut"});
  EXPECT_EQ(strip->selectedToolbarButton(), strip->cutButton());
  EXPECT_TRUE(strip->cutButton()->isSelected());
  // A crop leaves no drawing tool selected, and by the enable rule for GraphTypeNone the colour
  // button goes dark with it.
  EXPECT_EQ(strip->selectedGraphType(), GraphTypeNone);
  for (ToolbarGraphButton* b : strip->graphButtons()) EXPECT_FALSE(b->isSelected());
  EXPECT_FALSE(strip->colorButton()->isEnabled());
  EXPECT_EQ(eventNames(), QStringList{"click_editor_clip"});

  d.calls.clear();
  click(strip->cutButton());
  // One press reaches the delegate as two cancels, so a delegate has to accept a cancel that comes
  // when the crop has already been given up.
  EXPECT_EQ(d.calls, (QStringList{"cancel cut", "cancel cut"}));
  EXPECT_EQ(strip->selectedToolbarButton(), nullptr);
  // The recording delegate runs no crop and so can't report its end; the test posts the
  // notification itself. It is this post, not the press before it, after which the line tool must
  // be back.
  platform::NotificationCenter::defaultCenter()->post(Toolbar::CutEndNotification);
  EXPECT_TRUE(strip->lineTypeButton()->isSelected());
  EXPECT_FALSE(strip->cutButton()->isSelected());
  EXPECT_TRUE(strip->colorButton()->isEnabled());

  // Another strip button during a crop cancels it.
  click(strip->cutButton());
  d.calls.clear();
  click(strip->textButton());
  // Only the two ends of the list are fixed: the crop is cancelled before anything else, and the
  // text tool, number 12, arrives last.
  EXPECT_EQ(d.calls.first(), "cancel cut");
  EXPECT_EQ(d.calls.last(), "graph 12");
}

TEST_F(StripTest, AClickElsewhereClosesTheOpenPopOuts) {
  click(strip->penButton());
  ToolBoxController* box = strip->penBoxController();
  ASSERT_TRUE(box && box->isBoxShown());
  click(strip->strokeWidthButton());
  // The press on another strip button closed the box; the width panel is out.
  EXPECT_FALSE(box->isBoxShown());
  EXPECT_TRUE(strip->strokeWidthView()->isShow());
  // A click inside the panel leaves it out.
  click(strip->strokeWidthView(), QPointF(5, 5));
  EXPECT_TRUE(strip->strokeWidthView()->isShow());
  // A click on the picture closes it, after the click has reached the canvas.
  press(controller->editView(), QPointF(20, 20));
  release(controller->editView(), QPointF(20, 20));
  EXPECT_TRUE(strip->strokeWidthView()->isShow());
  // Exactly the delay is enough to make the panel count as closed; its slide back may still be
  // running, so only isShow is checked.
  clock.advance(Toolbar::kOutsideClickDelay);
  EXPECT_FALSE(strip->strokeWidthView()->isShow());
}

TEST_F(StripTest, OverlappingSlidesEndInTheStateAskedForLast) {
  StrokeWidthView* view = strip->strokeWidthView();
  // Show, hide and show again start 0.05 seconds apart, each while the one before is still moving.
  // The end of the overtaken hide must not hide the panel after the last show.
  view->updateStrokeWidthViewAnimation();
  clock.advance(0.05);
  view->hideStrokeWidthView();
  clock.advance(0.05);
  view->updateStrokeWidthViewAnimation();
  settle();
  EXPECT_TRUE(view->isShow());
  EXPECT_FALSE(view->isHidden());
  const double W = view->superview()->frame().width();
  // At rest the panel's right edge lies 60 points from the right edge of its superview; a slide
  // that started halfway must still end exactly there.
  EXPECT_EQ(view->frame().x(), W - 60 - view->frame().width());

  click(strip->penButton());
  ToolBoxController* box = strip->penBoxController();
  box->closeBoxView();
  clock.advance(0.05);
  box->showBoxView();
  settle();
  EXPECT_TRUE(box->isBoxShown());
  EXPECT_FALSE(box->view()->isHidden());
  // Index 1 is the left-hand one of the two pen tools, so x 0 is its open place.
  EXPECT_EQ(box->buttons()[1]->frame().x(), 0);

  // Closing while the slide-in runs: the buttons go back from where they are.
  box->closeBoxView();
  settle();
  box->showBoxView();
  // Stops the clock inside the slide-in. Button 0 travels from contentWidth, 86, to its open place
  // at 40, so a position strictly between the two shows that it is still on its way.
  clock.advance(0.075);
  const double halfway = box->buttons()[0]->frame().x();
  EXPECT_GT(halfway, 40);
  EXPECT_LT(halfway, box->contentWidth());
  box->closeBoxView();
  settle();
  EXPECT_TRUE(box->view()->isHidden());
  // A closed box parks its buttons at contentWidth, its right edge, which is where the next
  // slide-in starts.
  EXPECT_EQ(box->buttons()[0]->frame().x(), box->contentWidth());
}

TEST_F(StripTest, ThePointerOverAnOpenPopOutIsInFrontOfTheCanvas) {
  click(strip->strokeWidthButton());
  StrokeWidthView* view = strip->strokeWidthView();
  // The move goes to the window, not to the view, so the ordinary hit testing decides which view
  // is under the pointer.
  QTest::mouseMove(controller->window()->windowHandle(), qtPoint(view, QPointF(10, 10)));
  EXPECT_TRUE(Cursor::sharedInstance()->inForegroundView());
  QTest::mouseMove(controller->window()->windowHandle(), qtPoint(controller->editView(), QPointF(20, 20)));
  // Leaving counts as much as entering: a flag left set would go on reporting a pop-out in front
  // while the pointer is over the canvas.
  EXPECT_FALSE(Cursor::sharedInstance()->inForegroundView());
}

TEST_F(StripTest, FeedbackWithoutASupportSiteSendsItsEventAndOpensNothing) {
  EXPECT_EQ(strip->responseButton()->title(), "反馈");
  click(strip->responseButton());
  EXPECT_EQ(eventNames(), QStringList{"click_editor_response"});
  // The feedback button is no tool, so the rectangle from the opening stays selected on the
  // canvas.
  EXPECT_EQ(panel->graphType(), GraphTypeRect);
}

TEST_F(StripTest, AStripOutlivedByItsViewLeavesTheButtonsInert) {
  // The window, freed on the next loop turn, keeps the strip's view a moment longer than the
  // controller keeps the strip.
  QPointer<ToolbarGraphButton> line = strip->lineTypeButton();
  EditWindowController::resetSharedInstanceForTesting();
  ASSERT_TRUE(line);
  // Sent directly, since a simulated click could turn the event loop and free the window before
  // the button acts.
  line->sendAction();
  EXPECT_TRUE(events.isEmpty());
}

TEST_F(StripTest, TheRingFollowsThePointerOverTheSwatchesOnly) {
  click(strip->colorButton());
  ToolbarColorView* colors = strip->strokeColorView();
  ASSERT_TRUE(colors->isShown());
  auto moveTo = [&](const platform::View* view, QPointF at) {
    QTest::mouseMove(controller->window()->windowHandle(), qtPoint(view, at));
  };
  // One swatch from each row of six: 0 in the first, 7 in the second, and 13, the last one, in the
  // third.
  for (int i : {0, 7, 13}) {
    ToolbarColorItem* swatch = colors->itemArray()[i];
    // A point well off the centre, so the ring has to centre on the swatch and not on the pointer.
    moveTo(swatch, QPointF(4, 20));
    EXPECT_EQ(colors->selectView()->frame().center(), swatch->frame().center()) << i;
  }
  // The gap between two swatches, and the button.
  const QRectF first = colors->itemArray()[0]->frame();
  // Swatches are 26 wide and 30 apart, which leaves gaps of 4; 2 past the right edge is the middle
  // of one.
  moveTo(colors, QPointF(first.right() + 2, first.center().y()));
  EXPECT_EQ(colors->selectView()->frame().topLeft(), QPointF(-100, -100));
  // Brings the ring back onto a swatch first. Without this it would already be parked at (-100,
  // -100), and the check for the button would prove nothing.
  moveTo(colors->itemArray()[2], QPointF(13, 13));
  moveTo(colors->showPanelButton(), QPointF(20, 10));
  EXPECT_EQ(colors->selectView()->frame().topLeft(), QPointF(-100, -100));
}

TEST_F(StripTest, ASwatchReleasedWhileTheStripSlidesInChangesNothing) {
  click(strip->colorButton());
  ToolbarColorView* colors = strip->strokeColorView();
  ToolbarColorItem* green = colors->itemArray()[1];
  // Taken in window coordinates before the slide begins, because afterwards the swatch moves and
  // its own coordinates lead elsewhere.
  const QPointF at = green->convertPointToView(green->bounds().center(), nullptr);
  colors->hideColorView();
  // Just long enough for the slide to be under way, with the strip still almost in place beneath
  // the pointer.
  clock.advance(0.01);
  // Qt counts y down from the top and these views count it up from the bottom, so y is taken from
  // the window height: 100 up in a window 500 high is 400 down.
  QTest::mouseClick(controller->window()->windowHandle(), Qt::LeftButton, {},
                    QPoint(qRound(at.x()), qRound(controller->window()->height() - at.y())));
  settle();
  EXPECT_EQ(panel->strokeColor(), QColor("#ff2068"));
  EXPECT_EQ(Setting::sharedInstance()->colorInUsed(), QColor("#ff2068"));
}
