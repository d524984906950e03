// The title bar of a real edit window, offscreen: its items, the zoom control and the zoom
// actions, undo and redo, greying, and the capture split button with the window hidden.
#include <QMenu>
#include <QTest>
#include <QWidgetAction>

#include "capture/CaptureManager.h"
#include "editwindow/EditWindowEnds.h"
#include "editwindow/titlebar/CaptureButton.h"
#include "editwindow/titlebar/ScaleSlider.h"
#include "editwindow/titlebar/TitlebarImages.h"
#include "editwindow/toolstrip/StripFixture.h"
#include "platform/foundation/AppInfo.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/foundation/UndoManager.h"
#include "support/FakeDesktop.h"

namespace {

using striptest::StripTest;

bool shows(const QAbstractButton* button, const char* image) {
  return button->icon().cacheKey() == TitlebarImages::icon(QString::fromLatin1(image)).cacheKey();
}

class TitlebarTest : public StripTest {
 protected:
  void TearDown() override {
    EditWindowEnds::install(nullptr);
    CaptureManager::resetSharedInstanceForTesting();
    QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    StripTest::TearDown();
  }
  // A rectangle dragged on the canvas: one undoable change.
  void drawRectangle(QPointF from = QPointF(50, 50)) {
    panel->mouseDownAt(from, 1);
    panel->mouseDraggedAt(from + QPointF(60, 40));
    panel->mouseUpAt(from + QPointF(60, 40));
    clock.advance(0.01);
    QCoreApplication::processEvents();
  }
  QList<CaptureToolbarItem*> items() const {
    QList<CaptureToolbarItem*> out = controller->titlebarItemsView()->findChildren<CaptureToolbarItem*>(
        QString(), Qt::FindDirectChildrenOnly);
    std::sort(out.begin(), out.end(), [](auto* a, auto* b) { return a->x() < b->x(); });
    return out;
  }
  QList<PopMenuButton*> menuEntries(PopDownButton* pop) const {
    QList<PopMenuButton*> out;
    for (QAction* a : pop->popMenu()->actions())
      if (auto* w = qobject_cast<QWidgetAction*>(a))
        if (auto* b = qobject_cast<PopMenuButton*>(w->defaultWidget())) out << b;
    return out;
  }
  void chooseEntry(PopMenuButton* entry) {
    QTest::mousePress(entry, Qt::LeftButton);
    QTest::mouseRelease(entry, Qt::LeftButton);
  }
  // Deferred deletes and the zero-delay hops run out.
  void settleAll() {
    for (int i = 0; i < 3; ++i) {
      clock.advance(0.1);
      QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
      QCoreApplication::processEvents();
    }
  }
};

TEST_F(TitlebarTest, TheItemsStandInTheDefaultOrderWithTheirTipsAndMinimumSize) {
  const QList<CaptureToolbarItem*> row = items();
  QStringList ids, tips;
  for (CaptureToolbarItem* item : row) {
    ids << item->itemIdentifier();
    tips << item->toolTip();
    EXPECT_GE(item->width(), 42);
    EXPECT_GE(item->height(), 27);
    EXPECT_TRUE(item->isVisible());
  }
  EXPECT_EQ(ids, QStringList({"title_bar_item_undo_id", "title_bar_item_scale_id", "title_bar_item_capture_id",
                              "title_bar_item_qrcode_id", "title_bar_item_share_id", "title_bar_item_save_id",
                              "title_bar_item_clipboard_id"}));
  EXPECT_EQ(tips, QStringList({"撤销-重做", "视图百分比", "截图", "二维码分享", "分享当前图片", "保存当前图片",
                               "复制当前图片到剪贴板，可使用Ctrl+V在其他窗口粘贴"}));
  // The two flexible spaces: the capture group in the middle, share, save and copy at the right.
  const int width = controller->titlebarItemsView()->width();
  EXPECT_LT(row[1]->geometry().right(), width / 3);
  EXPECT_GT(row[2]->x(), width / 4);
  EXPECT_LT(row[3]->geometry().right(), width * 3 / 4);
  EXPECT_GT(row[6]->geometry().right(), width - 20);
  EXPECT_EQ(controller->captureButton()->size(), QSize(114, 24));
  EXPECT_EQ(controller->scaleSlider()->size(), QSize(100, 32));
  // The row lies under the size label, inside the title bar.
  const QRect inWindow(controller->titlebarItemsView()->mapTo(controller->window(), QPoint(0, 0)),
                       controller->titlebarItemsView()->size());
  EXPECT_EQ(inWindow.bottom() + 1, controller->window()->height() - int(controller->scrollView()->frame().height()));

  EXPECT_EQ(controller->toolbarItemForIdentifier("title_bar_item_size_id"), nullptr);
  EXPECT_EQ(controller->toolbarItemForIdentifier(EditWindowController::kSpaceItemIdentifier), nullptr);
  EXPECT_TRUE(EditWindowController::toolbarAllowedItemIdentifiers().contains("title_bar_item_size_id"));
  // A later request wraps the same control in a new item.
  std::unique_ptr<CaptureToolbarItem> again(controller->toolbarItemForIdentifier("title_bar_item_save_id"));
  ASSERT_NE(again, nullptr);
  EXPECT_EQ(again->view(), controller->saveButton());
}

TEST_F(TitlebarTest, UndoAndRedoFollowTheCanvasAndActLikeTheyLook) {
  QPushButton* undo = controller->undoButton();
  QPushButton* redo = controller->redoButton();
  EXPECT_FALSE(undo->isEnabled());
  EXPECT_TRUE(shows(undo, "undo_disable"));
  EXPECT_TRUE(shows(redo, "redo_disable"));
  drawRectangle();
  ASSERT_EQ(panel->itemArray().size(), 1);
  EXPECT_TRUE(undo->isEnabled());
  EXPECT_TRUE(shows(undo, "undo"));
  EXPECT_FALSE(redo->isEnabled());

  events.clear();
  QTest::mouseClick(undo, Qt::LeftButton);
  EXPECT_EQ(panel->itemArray().size(), 0);
  EXPECT_FALSE(undo->isEnabled());
  EXPECT_TRUE(redo->isEnabled());
  EXPECT_TRUE(shows(redo, "redo"));
  QTest::mouseClick(redo, Qt::LeftButton);
  EXPECT_EQ(panel->itemArray().size(), 1);
  EXPECT_EQ(eventNames(), QStringList({"click_titlebar_undo", "click_titlebar_redo"}));

  // Another history in the process leaves the buttons alone.
  platform::UndoManager other;
  other.registerUndo([] {});
  QCoreApplication::processEvents();
  clock.advance(0.01);
  other.undo();
  EXPECT_TRUE(undo->isEnabled());
  EXPECT_FALSE(redo->isEnabled());

  // Greyed and restored: each looks as it acts, whatever it looked like before.
  controller->setTitlebarEnable(false);
  EXPECT_FALSE(undo->isEnabled());
  EXPECT_TRUE(shows(undo, "undo_disable"));
  controller->setTitlebarEnable(true);
  EXPECT_TRUE(undo->isEnabled());
  EXPECT_TRUE(shows(undo, "undo"));
  EXPECT_FALSE(redo->isEnabled());
  EXPECT_TRUE(shows(redo, "redo_disable"));
}

TEST_F(TitlebarTest, GreyingTheTitleBarDisablesEveryControl) {
  controller->setTitlebarEnable(false);
  EXPECT_FALSE(controller->scaleSlider()->isEnable());
  EXPECT_FALSE(controller->scaleSlider()->minButton()->isEnabled());
  EXPECT_FALSE(controller->shareButton()->isEnabled());
  EXPECT_FALSE(controller->saveButton()->isEnabled());
  EXPECT_FALSE(controller->clipboardButton()->isEnabled());
  EXPECT_TRUE(shows(controller->clipboardButton(), "copy_to_pasteboard_disable"));
  EXPECT_FALSE(controller->qrCodeButton()->isEnabled());
  EXPECT_TRUE(shows(controller->qrCodeButton(), "popmenu_qrcode_disable"));
  EXPECT_FALSE(controller->captureButton()->areaCaptureButton()->enable());
  EXPECT_EQ(controller->captureButton()->areaCaptureButton()->backgroundImageName(), "left_disable");
  EXPECT_EQ(controller->captureButton()->popButton()->arrowImageName(), "popmenu_poparrow_disable");
  // A disabled split button ignores presses on both halves.
  const int hidden = controller->window()->isVisible();
  QTest::mouseClick(controller->captureButton()->areaCaptureButton(), Qt::LeftButton);
  QTest::mousePress(controller->captureButton()->popButton(), Qt::LeftButton);
  settleAll();
  EXPECT_EQ(controller->window()->isVisible(), bool(hidden));
  EXPECT_FALSE(controller->captureButton()->popButton()->menuIsShow());

  controller->setTitlebarEnable(true);
  EXPECT_TRUE(controller->saveButton()->isEnabled());
  EXPECT_TRUE(shows(controller->clipboardButton(), "copy_to_pasteboard"));
  EXPECT_TRUE(shows(controller->qrCodeButton(), "popmenu_qrcode_normal"));
  EXPECT_EQ(controller->captureButton()->areaCaptureButton()->backgroundImageName(), "left_normal");
}

TEST(ScaleSliderTest, PositionsLabelsAndButtonsFollowTheZoom) {
  ScaleSlider s(QRect(0, 0, 100, 32));
  EXPECT_DOUBLE_EQ(s.value(), 1.0);
  EXPECT_DOUBLE_EQ(s.slider()->position(), 1.25);
  struct Case {
    double zoom, position;
    const char* label;
    bool minEnabled, maxEnabled;
  };
  for (const Case& c : {Case{0.5, 0.5, "50%", false, true}, Case{0.75, 0.875, "75%", true, true},
                        Case{1.0, 1.25, "合适", true, true}, Case{1.5, 1.625, "150%", true, true},
                        Case{2.0, 2.0, "200%", true, false}, Case{0.3, 0.5, "30%", false, true}}) {
    s.setValue(c.zoom);
    s.updateUI();
    EXPECT_DOUBLE_EQ(s.slider()->position(), c.position) << c.zoom;
    EXPECT_DOUBLE_EQ(s.realValue(), c.zoom);
    if (c.zoom >= 0.5) {
      EXPECT_NEAR(s.value(), c.zoom, 1e-9);
    }
    EXPECT_EQ(s.valueLabel()->text(), QString::fromUtf8(c.label)) << c.zoom;
    EXPECT_EQ(s.minButton()->isEnabled(), c.minEnabled) << c.zoom;
    EXPECT_EQ(s.maxButton()->isEnabled(), c.maxEnabled) << c.zoom;
    EXPECT_TRUE(shows(s.maxButton(), c.maxEnabled ? "scale_max_normal" : "scale_max_disable"));
    EXPECT_TRUE(shows(s.minButton(), c.minEnabled ? "scale_min_normal" : "scale_min_disable"));
  }
  // The label follows the knob: left end, middle, right end.
  s.setValue(0.5);
  s.updateUI();
  const int left = s.valueLabel()->x();
  s.setValue(2.0);
  s.updateUI();
  const int right = s.valueLabel()->x();
  EXPECT_EQ(left, 16 + 10 - 25);
  EXPECT_EQ(right, 16 + 68 - 10 - 25);

  s.setValue(1.95);
  EXPECT_DOUBLE_EQ(s.largerStepFactor(), 2.0);
  EXPECT_DOUBLE_EQ(s.largerFactor(), 2.0);
  EXPECT_DOUBLE_EQ(s.smallerFactor(), 1.0);
  s.setValue(0.55);
  EXPECT_DOUBLE_EQ(s.smallerStepFactor(), 0.5);
  EXPECT_DOUBLE_EQ(s.largerFactor(), 1.0);
  EXPECT_DOUBLE_EQ(s.smallerFactor(), 0.5);

  // Disabling disables both buttons whatever the zoom; enabling restores them from the knob.
  s.setValue(1.0);
  s.setEnable(false);
  EXPECT_FALSE(s.slider()->isEnabled());
  EXPECT_FALSE(s.minButton()->isEnabled());
  EXPECT_FALSE(s.maxButton()->isEnabled());
  s.setValue(2.0);
  s.setEnable(true);
  EXPECT_TRUE(s.minButton()->isEnabled());
  EXPECT_FALSE(s.maxButton()->isEnabled());
}

TEST_F(TitlebarTest, TheZoomControlZoomsThePicture) {
  ScaleSlider* s = controller->scaleSlider();
  EXPECT_DOUBLE_EQ(controller->scaleFactor(), 1.0);
  events.clear();
  QTest::mouseClick(s->maxButton(), Qt::LeftButton);
  EXPECT_DOUBLE_EQ(controller->scaleFactor(), 2.0);
  EXPECT_EQ(controller->editView()->frame().size(), QSizeF(800, 600));
  EXPECT_FALSE(s->maxButton()->isEnabled());
  QTest::mouseClick(s->minButton(), Qt::LeftButton);
  EXPECT_DOUBLE_EQ(controller->scaleFactor(), 1.0);
  QTest::mouseClick(s->minButton(), Qt::LeftButton);
  EXPECT_DOUBLE_EQ(controller->scaleFactor(), 0.5);
  EXPECT_EQ(s->valueLabel()->text(), "50%");
  EXPECT_EQ(eventNames(), QStringList(3, "click_titlebar_scalebar"));
  // The canvas's zoom keys step by a tenth, without an event.
  controller->zoomOutStep();
  EXPECT_NEAR(controller->scaleFactor(), 0.6, 1e-9);
  controller->zoomInStep();
  EXPECT_NEAR(controller->scaleFactor(), 0.5, 1e-9);
  EXPECT_EQ(events.size(), 3);
  // The knob dragged by the pointer: its zoom at every move.
  QSlider* slider = s->slider();
  slider->setSliderDown(true);
  slider->setSliderPosition(1625);
  slider->setSliderDown(false);
  EXPECT_NEAR(controller->scaleFactor(), 1.5, 1e-9);
  EXPECT_EQ(s->valueLabel()->text(), "150%");
}

TEST_F(TitlebarTest, TheLabelShowsOnlyWhileThePointerIsOverTheZoomControl) {
  ScaleSlider* s = controller->scaleSlider();
  EXPECT_FALSE(s->valueLabel()->isVisible());
  QEnterEvent enter(QPointF(5, 5), QPointF(5, 5), QPointF(5, 5));
  QApplication::sendEvent(s, &enter);
  EXPECT_TRUE(s->valueLabel()->isVisible());
  QEvent leave(QEvent::Leave);
  QApplication::sendEvent(s, &leave);
  EXPECT_FALSE(s->valueLabel()->isVisible());
}

TEST_F(TitlebarTest, TheSplitButtonsMenuHoldsItsEntriesAndTheScrollEntryOnlyWhenEnabledAtCreation) {
  PopDownButton* pop = controller->captureButton()->popButton();
  QStringList titles;
  for (PopMenuButton* b : menuEntries(pop)) titles << b->titleText();
  EXPECT_EQ(titles, QStringList({"打开...", "新建画板", "窗口截图...", "全屏截图...", "定时截图...", "录制屏幕..."}));
  int separators = 0;
  for (QAction* a : pop->popMenu()->actions()) separators += a->isSeparator();
  EXPECT_EQ(separators, 1);
  EXPECT_EQ(menuEntries(pop).first()->size(), QSize(149, 28));
  // A press opens the menu 0.05 s later, under the button; a second press closes it.
  QTest::mousePress(pop, Qt::LeftButton);
  EXPECT_TRUE(pop->isPressed());
  EXPECT_EQ(pop->arrowImageName(), "popmenu_poparrow_active");
  clock.advance(0.06);
  EXPECT_TRUE(pop->menuIsShow());
  EXPECT_EQ(pop->popMenu()->pos(), pop->mapToGlobal(QPoint(0, pop->height())));
  QTest::mouseRelease(pop, Qt::LeftButton);
  pop->popupMenu();
  EXPECT_FALSE(pop->menuIsShow());
  EXPECT_FALSE(pop->isPressed());

  // Enabled later, the entry stays out of this window's menu.
  Setting::sharedInstance()->setScrollCaptureEnabled(true);
  EXPECT_EQ(menuEntries(pop).size(), 6);
}

TEST_F(TitlebarTest, NewBoardFromTheMenuOpensABlankBoard) {
  PopDownButton* pop = controller->captureButton()->popButton();
  pop->popupMenu();
  events.clear();
  chooseEntry(menuEntries(pop)[1]);
  EXPECT_FALSE(pop->menuIsShow());
  EXPECT_EQ(controller->editView()->size(), QSizeF(720, 460));
  EXPECT_EQ(controller->window()->title(), platform::appinfo::localizedDisplayName());
  EXPECT_EQ(eventNames(), QStringList({"click_titlebar_popup/new"}));
}

class Ends : public EditWindowEnds {
 public:
  void openImageFile() override { ++opened; }
  bool startRecord() override {
    ++recordings;
    return accept;
  }
  int opened = 0, recordings = 0;
  bool accept = false;
};

TEST_F(TitlebarTest, OpenAndRecordingGoToTheShellAndARefusedRecordingBringsTheEditorBack) {
  Ends ends;
  EditWindowEnds::install(&ends);
  PopDownButton* pop = controller->captureButton()->popButton();
  drawRectangle();
  events.clear();
  chooseEntry(menuEntries(pop)[0]);
  EXPECT_EQ(ends.opened, 1);

  // Refused: the window hides, then comes back with its drawing.
  chooseEntry(menuEntries(pop)[5]);
  EXPECT_FALSE(controller->window()->isVisible());
  settleAll();
  EXPECT_EQ(ends.recordings, 1);
  EXPECT_TRUE(controller->window()->isVisible());
  EXPECT_EQ(panel->itemArray().size(), 1);

  // Started: the window stays out of the way.
  ends.accept = true;
  chooseEntry(menuEntries(pop)[5]);
  settleAll();
  EXPECT_EQ(ends.recordings, 2);
  EXPECT_FALSE(controller->window()->isVisible());
  EXPECT_EQ(eventNames(), QStringList({"click_titlebar_popup/open", "click_titlebar_popup/record",
                                       "click_titlebar_popup/record"}));
}

TEST_F(TitlebarTest, ARefusedCaptureBringsTheEditorBack) {
  // No screen to read: every capture is refused.
  kavro::testing::FakeDesktop desktop;
  kavro::testing::FakeDesktop::Installed installed(desktop);
  drawRectangle();
  events.clear();
  QTest::mouseClick(controller->captureButton()->areaCaptureButton(), Qt::LeftButton);
  EXPECT_FALSE(controller->window()->isVisible());
  settleAll();
  EXPECT_TRUE(controller->window()->isVisible());
  EXPECT_EQ(panel->itemArray().size(), 1);
  EXPECT_EQ(eventNames(), QStringList({"click_titlebar_areacap"}));

  // The scroll entry chosen after scroll capture was switched off again: nothing starts.
  PopDownButton* pop = controller->captureButton()->popButton();
  pop->capture(PopDownButton::ScrollIndex);
  EXPECT_EQ(CaptureManager::currentInstance() ? CaptureManager::currentInstance()->isCapturing() : false, false);
}

TEST_F(TitlebarTest, EachCaptureEntrySendsItsLabelAndARefusalShowsTheEditorAgain) {
  kavro::testing::FakeDesktop desktop;  // no display: every capture is refused
  kavro::testing::FakeDesktop::Installed installed(desktop);
  Setting::sharedInstance()->setScrollCaptureEnabled(true);
  PopDownButton* pop = controller->captureButton()->popButton();
  const struct {
    void (PopDownButton::*action)();
    const char* event;
  } cases[] = {{&PopDownButton::windowCaptureAction, "click_titlebar_popup/windowcap"},
               {&PopDownButton::desktopCaptureAction, "click_titlebar_popup/fullscreencap"},
               {&PopDownButton::timeCaptureAction, "click_titlebar_popup/timercap"},
               {&PopDownButton::scrollAction, "click_titlebar_popup/scrollcap"}};
  for (const auto& c : cases) {
    events.clear();
    (pop->*c.action)();
    EXPECT_FALSE(controller->window()->isVisible()) << c.event;
    settleAll();
    EXPECT_TRUE(controller->window()->isVisible()) << c.event;
    EXPECT_EQ(eventNames(), QStringList({c.event}));
  }
  // Indexes outside the menu do nothing.
  events.clear();
  pop->capture(7);
  EXPECT_TRUE(events.isEmpty());
}

TEST_F(TitlebarTest, ACancelledTimedCaptureBringsTheEditorBack) {
  kavro::testing::FakeDesktop desktop;
  desktop.addDisplay(QRectF(0, 0, 1920, 1080), 1);
  kavro::testing::FakeDesktop::Installed installed(desktop);
  drawRectangle();
  PopDownButton* pop = controller->captureButton()->popButton();
  events.clear();
  chooseEntry(menuEntries(pop)[4]);
  EXPECT_FALSE(controller->window()->isVisible());
  settleAll();
  ASSERT_NE(CaptureManager::currentInstance(), nullptr);
  EXPECT_TRUE(CaptureManager::currentInstance()->isCapturing());
  EXPECT_FALSE(controller->window()->isVisible());
  platform::NotificationCenter::defaultCenter()->post("timercapturedidcancelled");
  settleAll();
  EXPECT_TRUE(controller->window()->isVisible());
  EXPECT_EQ(panel->itemArray().size(), 1);
  EXPECT_EQ(eventNames(), QStringList({"click_titlebar_popup/timercap"}));
}

TEST_F(TitlebarTest, TheShareButtonActsOnPress) {
  events.clear();
  QTest::mousePress(controller->shareButton(), Qt::LeftButton);
  EXPECT_EQ(eventNames(), QStringList({"click_titlebar_share"}));
  QTest::mouseRelease(controller->shareButton(), Qt::LeftButton);
  EXPECT_EQ(events.size(), 1);
  QTest::mouseClick(controller->qrCodeButton(), Qt::LeftButton);
  EXPECT_EQ(eventNames().last(), "click_titlebar_qrcodeshare");
}

}  // namespace
