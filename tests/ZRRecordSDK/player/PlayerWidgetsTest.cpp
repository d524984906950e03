// The player's widgets on their own: the anchored pop-up, the state buttons, the player
// slider, the trim slider, the save panel's format choice and the overlay controls.
#include <gtest/gtest.h>

#include <memory>

#include <QApplication>
#include <QComboBox>
#include <QFileDialog>
#include <QLabel>
#include <QTest>

#include "Statistic/ZRStatisticManager.h"
#include "export/ZRSavePanelAccessoryView.h"
#include "flow/ZRRecordSetting.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/ui/EventMonitor.h"
#include "player/ZRPlayerOverlayViewController.h"
#include "player/ZRPlayerSlider.h"
#include "player/ZRPopWindowController.h"
#include "player/ZRStateButton.h"
#include "player/ZRTrimSlider.h"
#include "support/TestEnvironment.h"

namespace {

// Gives each test a clean start: standard defaults and the shared record setting are reset both
// before and after the body, so a file type or quality chosen in one test can't leak into the
// next. The statistics counters are not reset here, so tests compare them with a value read
// beforehand.
class PlayerWidgets : public ::testing::Test {
 protected:
  void SetUp() override {
    platform::UserDefaults::resetStandardUserDefaults();
    ZRRecordSetting::resetForTesting();
  }
  void TearDown() override {
    ZRRecordSetting::resetForTesting();
    platform::UserDefaults::resetStandardUserDefaults();
  }
  // Reads one counter from a snapshot of the shared manager. A key that has not been counted yet
  // reads as 0, so the first use of a counter needs no special case.
  static quint64 counter(const QString& key) {
    return ZRStatisticManager::defaultStatisticManager()->counterSnapshot().value(key);
  }
  // As a member it is built before SetUp() runs and destroyed after TearDown(), so both resets
  // happen while the isolated home is in place.
  kavro::testing::IsolatedHome home;
};

// --- anchored pop-up --------------------------------------------------------------------

TEST_F(PlayerWidgets, PopUpHangsBelowOrStandsAboveItsAnchor) {
  ZRPopWindowController pop;
  // The origin is the lower left corner, with y growing upward. The pop-up is centred on the
  // arrow: x = 500 - 100 / 2 = 450. By default its top edge meets the arrow, so y = 300 - 60 =
  // 240; with direction 1 its bottom edge does, and y stays 300.
  EXPECT_EQ(pop.originForArrowPosition({500, 300}, {100, 60}), QPointF(450, 240));
  pop.setArrowDirection(1);
  EXPECT_EQ(pop.originForArrowPosition({500, 300}, {100, 60}), QPointF(450, 300));
  // Closed: cancelling does nothing.
  pop.cancelTracking();
  EXPECT_FALSE(pop.isOpen());
}

TEST_F(PlayerWidgets, PopUpClosesOnClicksOutsideButNotOnItsOpenerOrItself) {
  QWidget host;
  host.resize(300, 200);
  auto* opener = new QWidget(&host);
  opener->setGeometry(10, 10, 80, 30);
  auto* openerChild = new QWidget(opener);
  openerChild->setGeometry(5, 5, 20, 20);
  auto* elsewhere = new QWidget(&host);
  elsewhere->setGeometry(150, 100, 80, 40);
  host.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&host));

  // The pop-up hands its content back as it goes: the content is the caller's.
  auto content = std::make_unique<QWidget>();
  // Declared after the content, so it is destroyed first and can let go of the widget while that
  // still exists. Swapping the two would leave the controller with a dangling content view.
  ZRPopWindowController pop;
  content->resize(100, 60);
  pop.setContentView(content.get());
  pop.setSuperView(opener);
  // An ASSERT inside a lambda returns only from the lambda, so a failed opening is reported but
  // the test body carries on.
  auto open = [&] {
    pop.setArrowPosition({400, 400}, true);
    ASSERT_TRUE(pop.isOpen());
    ASSERT_TRUE(pop.isTrackingMouseDowns());
  };
  open();
  // Same arithmetic as for the bare origin: 400 - 50 = 350 and 400 - 60 = 340.
  EXPECT_EQ(pop.windowFrame(), QRectF(350, 340, 100, 60));

  // The opener covers x 10 to 89 in the host and its child x 15 to 34. The centre is at x 49, and
  // the shift by 20 gives 69, well clear of the child, so the opener itself receives the click.
  QTest::mouseClick(host.windowHandle(), Qt::LeftButton, {}, opener->geometry().center() + QPoint(20, 0));
  EXPECT_TRUE(pop.isOpen()) << "a click on the opener leaves it to the opener";
  QTest::mouseClick(pop.window()->windowHandle(), Qt::LeftButton, {}, QPoint(50, 30));
  EXPECT_TRUE(pop.isOpen()) << "a click inside the pop-up";
  // A right click closes it as well, and the mouse tracking must end together with the pop-up.
  QTest::mouseClick(host.windowHandle(), Qt::RightButton, {}, elsewhere->geometry().center());
  EXPECT_FALSE(pop.isOpen());
  EXPECT_FALSE(pop.isTrackingMouseDowns());

  open();
  // The child's geometry is relative to the opener, so the opener's corner is added to get host
  // coordinates: (10, 10) + (14, 14) = (24, 24). Only the exact opener widget is exempt from
  // closing; its children count as outside.
  QTest::mouseClick(host.windowHandle(), Qt::LeftButton, {}, opener->geometry().topLeft() + openerChild->geometry().center());
  EXPECT_FALSE(pop.isOpen()) << "a subview of the opener is not the opener";
  // The content view stays with the controller between openings.
  EXPECT_EQ(pop.contentView(), content.get());
}

// --- state buttons ----------------------------------------------------------------------

TEST_F(PlayerWidgets, StateButtonChoosesImageAndTextByStatusAndHover) {
  auto image = [](QColor c) {
    QImage i(4, 4, QImage::Format_ARGB32_Premultiplied);
    i.fill(c);
    return platform::Image(i, 1.0);
  };
  const platform::Image on = image(Qt::red), off = image(Qt::green), hoverOff = image(Qt::blue);
  // No hover image is set for the on state and no text for the off state, so the cases below also
  // cover the fallbacks.
  ZRStateButton button;
  button.setOnImage(on);
  button.setOffImage(off);
  button.setHoverOffImage(hoverOff);
  button.setOnAttString(ZRAttString{"on", QFont(), Qt::black});
  button.setHoverOnAttString(ZRAttString{"hover on", QFont(), Qt::black});
  struct Case {
    bool status, hover;
    const platform::Image* image;
    const char* text;
  };
  // On with hover falls back to the plain on image but uses its own hover text. Off has no text
  // with or without hover, which the comparison below writes as "-".
  for (const Case& c : {Case{true, true, &on, "hover on"}, Case{true, false, &on, "on"},
                        Case{false, true, &hoverOff, nullptr}, Case{false, false, &off, nullptr}}) {
    button.setStatus(c.status);
    button.setHover(c.hover);
    EXPECT_EQ(button.stateImage(), *c.image) << c.status << c.hover;
    const auto text = button.stateAttString();
    EXPECT_EQ(text ? text->text.toStdString() : std::string("-"), c.text ? c.text : "-");
  }
  ZRStateButton bare;
  EXPECT_TRUE(bare.stateImage().isNull()) << "no off image: nothing drawn";
  // Setting a status or hover value that is already in place must not cause another redraw.
  const int redraws = button.redrawCount();
  button.setStatus(button.status());
  button.setHover(button.isHover());
  EXPECT_EQ(button.redrawCount(), redraws);
  EXPECT_EQ(button.drawOriginForAttrString(std::nullopt), QPointF(0, 0));
}

TEST_F(PlayerWidgets, QualityAndPopoverButtonsPlaceTheirText) {
  const ZRAttString text{"standard", QFont("helvetica"), Qt::black};
  const QSizeF size = text.size();
  ZRPopoverQualityStateButton left;
  left.resize(120, 26);
  EXPECT_EQ(left.drawOriginForAttrString(text).x(), 0);
  ZRPopoverQualityStateButton right;
  right.resize(120, 26);
  right.setAlignment(Qt::AlignRight);
  // Right alignment puts the text's end at the button's right edge, rounded down to a whole pixel.
  // The default alignment above starts at 0.
  EXPECT_EQ(right.drawOriginForAttrString(text).x(), std::floor(120 - size.width()));
  ZRQualityStateButton quality;
  quality.resize(120, 24);
  const double arrow = quality.popArrowImage().size().width();
  // Checked first because a missing image would have width 0, and the position below would then
  // still agree with itself.
  EXPECT_GT(arrow, 0) << "the pull-down image is a resource of the library";
  // The text ends 8 pixels before the arrow image, which takes up the right end of the button.
  EXPECT_EQ(quality.drawOriginForAttrString(text).x(), std::floor(120 - arrow - 8 - size.width()));
}

// --- player slider ----------------------------------------------------------------------

TEST_F(PlayerWidgets, PlayerSliderKnobGeometry) {
  ZRPlayerSlider slider;
  slider.resize(200, 30);
  slider.setMinValue(0);
  slider.setMaxValue(10);
  slider.setDoubleValue(0);
  // The knob is 5 wide and starts 3 from the left edge. Its height is the slider's 30 less 5 above
  // and 5 below.
  EXPECT_EQ(slider.knobRect(), QRectF(3, 5, 5, 20));
  slider.setDoubleValue(10);
  // At the maximum the knob keeps the same margin of 3 on the right: 200 - 3 - 5 = 192.
  EXPECT_EQ(slider.knobRect().x(), 200 - 8);
  slider.resize(300, 30);
  EXPECT_EQ(slider.sliderCell()->size(), QSizeF(300, 30));
  EXPECT_EQ(slider.knobRect().x(), 300 - 8);
  // The bar is inset by 3 at the sides and 4 at top and bottom: 300 - 6 = 294 and 30 - 8 = 22.
  EXPECT_EQ(slider.sliderCell()->barRectFlipped(true), QRectF(3, 4, 294, 22));
  slider.setMaxValue(0);
  // Minimum and maximum are both 0 now, so a position can't be worked out by dividing by the span;
  // the knob rests at the left end.
  EXPECT_EQ(slider.knobRect().x(), 3) << "no span";
}

// --- trim slider ------------------------------------------------------------------------

TEST_F(PlayerWidgets, TrimSliderKeepsItsHandlesInOrder) {
  ZRTrimSlider slider;
  slider.resize(400, 24);
  slider.setMinValue(0);
  slider.setMaxValue(10);
  // The scale is set before the values because changing an end of the scale moves the matching
  // handle to it, as the end of this test shows.
  slider.setLowerValue(6);
  slider.setSelectedValue(8);
  int upperActions = 0;
  slider.setUpperAction([&](ZRTrimSlider*) { ++upperActions; });
  // Drag the upper handle to the far left.
  slider.mouseDownAt(slider.upperHandleCenter().x());
  // The pointer goes far past the lower handle, but the upper value stops at the lower one, 6, and
  // pulls the play head down from 8 to 6 with it.
  slider.mouseDraggedTo(-500);
  slider.mouseUp();
  EXPECT_EQ(slider.upperValue(), 6);
  EXPECT_EQ(slider.selectedValue(), 6);
  EXPECT_EQ(slider.lowerValue(), 6);
  // One call for the press and one for the drag; the release adds none.
  EXPECT_EQ(upperActions, 2);
  // Equal ends touch, the range has no width.
  EXPECT_EQ(slider.rangeRect().width(), 0);
  // The handles lie outside the range they enclose, so with equal values their inner edges meet
  // instead of the handles overlapping.
  EXPECT_EQ(slider.lowerHandleRect().right(), slider.upperHandleRect().left());

  slider.setMinValue(2);
  slider.setMaxValue(20);
  // The lower value goes from 6 to 2 although 6 would still fit the new scale: a new end resets
  // its handle and doesn't merely clamp it.
  EXPECT_EQ(slider.lowerValue(), 2);
  EXPECT_EQ(slider.upperValue(), 20);
  EXPECT_GE(slider.selectedValue(), 2);
  EXPECT_LE(slider.selectedValue(), 20);
}

TEST_F(PlayerWidgets, TrimSliderClicks) {
  ZRTrimSlider slider;
  slider.resize(400, 24);
  slider.setMinValue(0);
  slider.setMaxValue(100);
  slider.setLowerValue(20);
  slider.setUpperValue(80);
  slider.setSelectedValue(50);
  std::vector<std::string> actions;
  slider.setLowerAction([&](ZRTrimSlider* s) { actions.push_back("lower " + std::to_string(s->lowerValue())); });
  slider.setUpperAction([&](ZRTrimSlider*) { actions.push_back("upper"); });
  slider.setSelectedAction([&](ZRTrimSlider*) { actions.push_back("selected"); });

  slider.mouseDownAt(slider.lowerHandleRect().left() - 2);  // left of the lower handle
  slider.mouseUp();
  slider.mouseDownAt(slider.upperHandleRect().right() + 2);  // right of the upper handle
  slider.mouseUp();
  EXPECT_TRUE(actions.empty());
  // This point is the border between the lower handle and the range, and belongs to neither, so
  // the click moves nothing and calls nothing.
  slider.mouseDownAt(slider.rangeRect().left());  // exactly on the range's edge
  slider.mouseUp();
  EXPECT_TRUE(actions.empty());
  EXPECT_EQ(slider.selectedValue(), 50);

  slider.mouseDownAt(slider.lowerHandleCenter().x());
  // The press alone calls the action, without a drag, and the value stays 20. The tip with the
  // handle's time is open only while the button is held.
  ASSERT_EQ(actions.size(), 1u);
  EXPECT_EQ(actions[0], "lower " + std::to_string(20.0));
  ASSERT_TRUE(slider.tipPopover());
  EXPECT_TRUE(slider.tipPopover()->isOpen());
  EXPECT_EQ(slider.tipView()->text(), "00:20");
  slider.mouseUp();
  EXPECT_FALSE(slider.tipPopover()->isOpen());

  // A click inside the range moves the play head under the pointer.
  actions.clear();
  const double x = slider.rangeRect().left() + slider.rangeRect().width() * 0.75;
  slider.mouseDownAt(x);
  slider.mouseUp();
  ASSERT_EQ(actions, std::vector<std::string>{"selected"});
  // Compared in pixels with a tolerance of 1, since the position goes through a value and back.
  EXPECT_NEAR(slider.selectedHandleCenter().x(), x, 1.0);
}

TEST_F(PlayerWidgets, TrimSliderTimesAndDegenerateScales) {
  // The function takes whole seconds, so the caller drops the fraction first: 75.9 becomes 75,
  // which is 1 minute 15. Minutes don't roll over into hours, so 3600 reads "60:00".
  EXPECT_EQ(ZRTrimSlider::formatSeconds(long(std::floor(75.9))), "01:15");
  EXPECT_EQ(ZRTrimSlider::formatSeconds(3600), "60:00");
  EXPECT_EQ(ZRTrimSlider::formatSeconds(0), "00:00");
  ZRTrimSlider slider;
  slider.resize(10, 24);  // narrower than its two end handles
  slider.setMinValue(5);
  slider.setMaxValue(5);
  // With minimum equal to maximum and almost no width, a division by the span would give NaN or
  // infinity, which would show up in these rectangles.
  for (const QRectF& r : {slider.lowerHandleRect(), slider.upperHandleRect(), slider.selectedHandelRect(),
                          slider.rangeRect()}) {
    EXPECT_TRUE(std::isfinite(r.x()) && std::isfinite(r.width()));
  }
  slider.mouseDownAt(5);
  slider.mouseDraggedTo(50);
  slider.mouseUp();
  EXPECT_EQ(slider.lowerValue(), 5);
  EXPECT_EQ(slider.upperValue(), 5);
}

// --- save panel accessory ---------------------------------------------------------------

TEST_F(PlayerWidgets, SavePanelFormatChoice) {
  // Set before the accessory is built, so the pop-up button starts on the stored type and the
  // panel gets its filter and suffix from it.
  ZRRecordSetting::sharedInstance()->setFileType("mov");
  QFileDialog panel;
  panel.setOption(QFileDialog::DontUseNativeDialog);
  ZRSavePanelAccessoryView accessory(QRect(0, 0, 400, 40));
  accessory.setSavePanel(&panel);
  EXPECT_EQ(accessory.fileTypePopupButton()->currentText(), "mov");
  EXPECT_EQ(panel.nameFilters(), QStringList{"*.mov"});
  EXPECT_EQ(panel.defaultSuffix(), "mov");
  EXPECT_EQ(accessory.fileTypePopupButton()->geometry(), QRect(70, 10, 260, 20));
  EXPECT_EQ(accessory.fileTypeTextField()->geometry(), QRect(-3, 10, 70, 20));
  accessory.updateViewLayout();
  EXPECT_EQ(accessory.fileTypeTextField()->x(), -9);
  accessory.show();
  accessory.resize(600, 40);
  QApplication::processEvents();
  // The button keeps its width of 260 and stays centred: (600 - 260) / 2 = 170, just as (400 -
  // 260) / 2 gave 70 before.
  EXPECT_EQ(accessory.fileTypePopupButton()->x(), 170);

  accessory.fileTypePopupButton()->setCurrentIndex(0);
  // Called directly, so the check doesn't depend on which combo box signal is connected. The
  // choice must reach both the stored setting and the panel's filter.
  accessory.fileTypeChanged();
  EXPECT_EQ(ZRRecordSetting::sharedInstance()->fileType(), "gif");
  EXPECT_EQ(panel.nameFilters(), QStringList{"*.gif"});
  EXPECT_EQ(accessory.fileTypes(), (QStringList{"gif", "mp4", "mov"}));
}

// --- overlay controls -------------------------------------------------------------------

class RecordingTransportDelegate : public QObject, public ZRTransportDelegate {
 public:
  // Each call is kept as text in order of arrival, so one comparison checks which calls came,
  // their order and their number. Trim calls and the finish call include their arguments; a jump
  // leaves out its time.
  std::vector<std::string> calls;
  void play() override { calls.push_back("play"); }
  void pause() override { calls.push_back("pause"); }
  void stop() override { calls.push_back("stop"); }
  void trimLowerToTime(double t) override { calls.push_back("lower " + QString::number(t).toStdString()); }
  void trimUpperToTime(double t) override { calls.push_back("upper " + QString::number(t).toStdString()); }
  void jumpedToTime(double) override { calls.push_back("jump"); }
  void trimDidFinishNeedSave(bool needSave, bool high) override {
    calls.push_back(std::string("finish ") + (needSave ? "save" : "copy") + (high ? " high" : " standard"));
  }
};

TEST_F(PlayerWidgets, OverlayPlayFinishAndLabels) {
  ZRPlayerOverlayViewController overlay;
  RecordingTransportDelegate delegate;
  overlay.setDelegate(&delegate);
  const quint64 plays = counter("ZR_Play_PlayButton_Count");
  overlay.playBack(overlay.playButton());
  overlay.playBack(overlay.playButton());
  // The same method toggles: the first call plays and the second pauses. Only the start of
  // playback is counted, so two calls add 1.
  EXPECT_EQ(counter("ZR_Play_PlayButton_Count"), plays + 1);
  EXPECT_EQ(delegate.calls, (std::vector<std::string>{"play", "pause"}));

  delegate.calls.clear();
  overlay.playBack(overlay.playButton());
  EXPECT_EQ(overlay.currentTimeLabel()->palette().color(QPalette::WindowText), QColor("#00baff"));
  // Finishing during playback pauses first and only then reports the end, so the delegate never
  // gets the finish while still playing. Button and label colour return to their stopped look.
  overlay.finishTrim();
  EXPECT_EQ(delegate.calls, (std::vector<std::string>{"play", "pause", "finish copy high"}));
  EXPECT_FALSE(overlay.playButton()->status());
  EXPECT_EQ(overlay.currentTimeLabel()->palette().color(QPalette::WindowText), QColor("#0d0015"));

  overlay.setTrimSliderMinTime(0, 20);
  overlay.playerSlider()->setUpperValue(10.2);
  // The current time is cut to whole seconds, 5.7 to 5. The time left is 10.2 - 5.7 = 4.5 and
  // reads 5, so it isn't simply cut the same way.
  overlay.setCurrentTime(5.7);
  EXPECT_EQ(overlay.currentTimeLabel()->text(), "00:05");
  EXPECT_EQ(overlay.remainingTimeLabel()->text(), "00:05");
  overlay.setCurrentTime(50);  // clamped into the kept range
  // 50 is held at the upper trim value 10.2, not at the slider's maximum of 20, and is then cut to
  // 10.
  EXPECT_EQ(overlay.currentTimeLabel()->text(), "00:10");
}

TEST_F(PlayerWidgets, OverlayQualityChoiceIsRemembered) {
  {
    ZRPlayerOverlayViewController overlay;
    EXPECT_TRUE(overlay.qualityButton()->status()) << "high by default";
    overlay.qualityControl(overlay.qualityButton());
    ASSERT_TRUE(overlay.qualityPopoverController());
    EXPECT_TRUE(overlay.qualityPopoverController()->isOpen());
    // One choice has four effects: it closes the pop-up, switches the main button, clears the high
    // quality button and stores the setting.
    overlay.popoverStandardQualityAction(overlay.popoverStandardQualityButton());
    EXPECT_FALSE(overlay.qualityPopoverController()->isOpen());
    EXPECT_FALSE(overlay.qualityButton()->status());
    EXPECT_FALSE(overlay.popoverHighQualityButton()->status());
    EXPECT_FALSE(ZRRecordSetting::sharedInstance()->highResolution());
  }
  // The first overlay is already destroyed, so its choice can only arrive here through the stored
  // setting.
  ZRPlayerOverlayViewController next;
  EXPECT_FALSE(next.qualityButton()->status());
  EXPECT_TRUE(next.popoverStandardQualityButton()->status());
  RecordingTransportDelegate delegate;
  next.setDelegate(&delegate);
  next.saveTrim();
  // Saving passes needSave as true, where finishTrim() passes false. Nothing was playing, so no
  // pause comes first.
  EXPECT_EQ(delegate.calls, (std::vector<std::string>{"finish save standard"}));
}

TEST_F(PlayerWidgets, OverlayCancelCountsAndClosesTheWindowWithoutADelegate) {
  QWidget window;
  ZRPlayerOverlayViewController overlay;
  // With no delegate set, this parent link is the overlay's only tie to the window that cancelling
  // has to close.
  overlay.view()->setParent(&window);
  window.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
  const quint64 cancels = counter("ZR_Trim_Cancel_Count");
  overlay.cancelTrim();
  EXPECT_EQ(counter("ZR_Trim_Cancel_Count"), cancels + 1);
  EXPECT_FALSE(window.isVisible());
  // A QWidget deletes its children when it is destroyed. Taking the view out again ends the
  // window's ownership before the locals are torn down.
  overlay.view()->setParent(nullptr);
}

TEST_F(PlayerWidgets, OverlayTrimActionsReachThePlayer) {
  ZRPlayerOverlayViewController overlay;
  RecordingTransportDelegate delegate;
  overlay.setDelegate(&delegate);
  overlay.view()->resize(640, 64);
  overlay.setTrimSliderMinTime(0, 10);
  ZRTrimSlider* slider = overlay.playerSlider();
  EXPECT_EQ(slider->geometry(), QRect(0, 0, 640, 24));
  slider->mouseDownAt(slider->upperHandleCenter().x());
  slider->mouseUp();
  slider->mouseDownAt(slider->lowerHandleCenter().x());
  slider->mouseUp();
  // Pressing a handle forwards its unchanged value once, and the release sends nothing more.
  // Setting the time range above must not reach the delegate either, or the list would be longer.
  EXPECT_EQ(delegate.calls, (std::vector<std::string>{"upper 10", "lower 0"}));
}

}  // namespace
