// The edit window's way in: the activation delay from the tray, replacing images, the blank
// board, the window's size for an image, closing back to the tray.
#include <QMenuBar>
#include <QWheelEvent>
#include <QWindow>
#include <QRegularExpression>

#include "EditWindowFixture.h"
#include "editwindow/EditWindowEnds.h"

using edittest::EditWindowTest;
using edittest::testImage;
using platform::ActivationPolicy;
using platform::Application;

TEST_F(EditWindowTest, FromTheTrayTheImageOpensAfterTheActivationDelay) {
  EditWindowController* c = EditWindowController::sharedInstance();
  c->editImageWithSaveCheck(testImage(QSizeF(300, 200)), "first.png");
  EXPECT_EQ(Application::activationPolicy(), ActivationPolicy::Prohibited);
  EXPECT_FALSE(c->window()->isVisible());
  clock.advance(0.19);
  EXPECT_FALSE(c->window()->isVisible());
  clock.advance(0.01);
  EXPECT_EQ(Application::activationPolicy(), ActivationPolicy::Regular);
  ASSERT_TRUE(c->window()->isVisible());
  EXPECT_EQ(c->window()->title(), "first.png");
  EXPECT_EQ(c->editView()->size(), QSizeF(300, 200));

  // With the window open, a new image replaces the current one at once.
  c->editImageWithSaveCheck(testImage(QSizeF(120, 80)), "second.png");
  EXPECT_EQ(c->window()->title(), "second.png");
  EXPECT_EQ(c->editView()->size(), QSizeF(120, 80));
  EXPECT_EQ(clock.pendingCount(), 0);
}

TEST_F(EditWindowTest, TheNewestImageOfTheActivationDelayIsShown) {
  EditWindowController* c = EditWindowController::sharedInstance();
  c->editImageWithSaveCheck(testImage(QSizeF(300, 200)), "older.png");
  clock.advance(0.1);
  c->editImageWithSaveCheck(testImage(QSizeF(120, 80)), "newer.png");
  EXPECT_FALSE(c->window()->isVisible());
  clock.advance(0.1);
  EXPECT_EQ(c->window()->title(), "newer.png");
  EXPECT_EQ(c->editView()->size(), QSizeF(120, 80));
  clock.advance(1.0);
  EXPECT_EQ(c->window()->title(), "newer.png");
  EXPECT_EQ(c->editView()->size(), QSizeF(120, 80));
}

TEST_F(EditWindowTest, NoImageOpensAWhiteBoardWithTheApplicationsName) {
  EditWindowController* c = open(platform::Image(), "ignored.png");
  EXPECT_EQ(c->window()->title(), "卡沃");
  EXPECT_EQ(c->sizeLabelString(), QStringLiteral("卡沃\n720 × 460"));
  const platform::Image board = c->editView()->generateCutEditImage();
  ASSERT_EQ(board.pixelSize(), QSize(720, 460));
  EXPECT_EQ(board.qimage().pixelColor(0, 0), QColor(Qt::white));
  EXPECT_EQ(board.qimage().pixelColor(719, 459), QColor(Qt::white));
  // A size without pixels has nothing to annotate either.
  c->editImageWithSaveCheck(platform::Image::withSize(QSizeF(50, 50)), "empty.png");
  EXPECT_EQ(c->editView()->size(), QSizeF(720, 460));
}

TEST_F(EditWindowTest, TheWindowFitsTheImage) {
  struct Case {
    QSizeF image;
    QSizeF picture;  // the scroll view's size
    double factor;
  };
  // A 1920 x 1080 screen: at most 1440 x 810 for the picture and its margins.
  for (const Case& c : {
           Case{{100, 80}, {740, 530}, 1.0},           // the minimum size
           Case{{1000, 600}, {1080, 670}, 1.0},        // the image and its margins
           Case{{3000, 1000}, {1440, 530}, 0.5},       // kept in 75% of the screen, zoom at least 0.5
           Case{{1000, 2000}, {740, 810}, 0.5},        // tall: the height limits
       }) {
    EditWindowController* controller = open(testImage(c.image));
    EXPECT_EQ(controller->scrollView()->frame(), QRectF(QPointF(0, 0), c.picture)) << c.image.width();
    EXPECT_EQ(controller->dragView()->frame(), controller->scrollView()->frame());
    EXPECT_EQ(controller->toolbarView()->frame(),
              QRectF(c.picture.width(), 0, EditWindowController::kToolStripWidth, c.picture.height()));
    EXPECT_DOUBLE_EQ(controller->scaleFactor(), c.factor) << c.image.width();
    EXPECT_EQ(controller->editView()->bounds().size(), c.image);
    EXPECT_EQ(controller->editView()->frame().size(), c.image * c.factor);
    // The picture area fills the window under the title bar.
    const QRectF content = controller->window()->contentView()->frame();
    EXPECT_EQ(content.width(), c.picture.width() + EditWindowController::kToolStripWidth);
    EXPECT_EQ(controller->titlebarView()->frame().y(), c.picture.height());
    EXPECT_EQ(controller->window()->firstResponder(), controller->editView()->panel());
  }
}

TEST_F(EditWindowTest, ClosingReturnsToTheTrayAndTheNextImageBuildsANewWindow) {
  EditWindowController* c = open(testImage(QSizeF(300, 200)));
  QPointer<platform::Window> window = c->window();
  QPointer<EditWindowController> controller = c;
  window->performClose();
  EXPECT_EQ(Application::activationPolicy(), ActivationPolicy::Accessory);
  EXPECT_FALSE(EditWindowController::exist());
  QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  EXPECT_TRUE(controller.isNull());
  QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);  // the window goes after its controller
  EXPECT_TRUE(window.isNull());

  EditWindowController* next = open(testImage(QSizeF(50, 50)));
  EXPECT_TRUE(next->window()->isVisible());
  EXPECT_EQ(Application::activationPolicy(), ActivationPolicy::Regular);
}

TEST_F(EditWindowTest, PastedImagesOpenUnderTheApplicationsName) {
  EditWindowController* c = open(testImage(QSizeF(300, 200)), "shot.png");
  c->onImageCopied(testImage(QSizeF(64, 32)));
  EXPECT_EQ(c->window()->title(), "卡沃");
  EXPECT_EQ(c->editView()->size(), QSizeF(64, 32));
}

TEST_F(EditWindowTest, ZoomKeysStepWithinTheRange) {
  EditWindowController* c = open(testImage(QSizeF(300, 200)));
  ASSERT_DOUBLE_EQ(c->scaleFactor(), 1.0);
  c->zoomOutStep();
  EXPECT_NEAR(c->scaleFactor(), 1.1, 1e-9);
  EXPECT_NEAR(c->editView()->frame().width(), 330, 1e-6);
  for (int i = 0; i < 20; ++i) c->zoomOutStep();
  EXPECT_DOUBLE_EQ(c->scaleFactor(), 2.0);
  for (int i = 0; i < 30; ++i) c->zoomInStep();
  EXPECT_DOUBLE_EQ(c->scaleFactor(), 0.5);
  EXPECT_EQ(c->editView()->bounds().size(), QSizeF(300, 200));
}

TEST_F(EditWindowTest, ToolRequestsReachTheCanvas) {
  EditWindowController* c = open(testImage(QSizeF(300, 200)));
  EditablePanel* panel = c->editView()->panel();
  c->onGraphTypeChanged(2);
  EXPECT_EQ(panel->graphType(), 2);
  c->onColorChanged(QColor(0, 200, 0));
  EXPECT_EQ(panel->strokeColor(), QColor(0, 200, 0));
  c->onWeightChanged(7);
  EXPECT_EQ(panel->strokeWidth(), 7.0f);
}

TEST_F(EditWindowTest, HidingTheWindow) {
  EditWindowController::hideWindowWithAnimate(false);  // nothing to hide
  EXPECT_FALSE(EditWindowController::exist());
  EditWindowController* c = open(testImage(QSizeF(300, 200)));
  EditWindowController::hideWindowWithAnimate(false);
  EXPECT_FALSE(c->window()->isVisible());
  EXPECT_TRUE(EditWindowController::exist());
}

TEST_F(EditWindowTest, TheSizeLabelFollowsTheWindowsActivity) {
  EditWindowController* c = open(testImage(QSizeF(321.6, 200.2)), "a-rather-long-title.png");
  EXPECT_EQ(c->sizeLabelString(), QStringLiteral("a-rather-long-title.png\n321 × 200"));
  QApplication::processEvents();
  ASSERT_TRUE(c->isWindowActive());
  EXPECT_EQ(c->sizeLabelTitleColor(), QColor::fromRgbF(0.23046875f, 0.21875f, 0.23046875f));

  platform::Window other(QRectF(0, 0, 200, 100));
  other.makeKeyAndOrderFront();
  QApplication::processEvents();
  ASSERT_FALSE(c->isWindowActive());
  EXPECT_EQ(c->sizeLabelTitleColor(), QColor::fromRgbF(0.671875f, 0.671875f, 0.671875f));
}

TEST_F(EditWindowTest, TheShellsMainMenuShowsAboveThePicture) {
  Application::setMainMenuFactory([](QWidget* parent) {
    auto* bar = new QMenuBar(parent);
    bar->addMenu(QStringLiteral("文件"));
    return bar;
  });
  EditWindowController* c = open(testImage(QSizeF(100, 80)));
  ASSERT_NE(c->mainMenu(), nullptr);
  EXPECT_TRUE(c->mainMenu()->isVisible());
  EXPECT_EQ(c->mainMenu()->window(), c->window());
  EXPECT_EQ(c->scrollView()->frame(), QRectF(0, 0, 740, 530));
  const double menuHeight = c->mainMenu()->height();
  EXPECT_GT(menuHeight, 0);
  EXPECT_EQ(c->window()->contentRect().height(), 530 + c->titlebarView()->frame().height() + menuHeight);
  // The menu bar's top edge is the window's, and it spans the window's width.
  EXPECT_EQ(c->mainMenu()->mapTo(c->window(), QPoint(0, 0)), QPoint(0, 0));
  EXPECT_EQ(c->mainMenu()->width(), c->window()->width());
  c->editImageWithSaveCheck(testImage(QSizeF(1200, 300)), "wide.png");
  EXPECT_EQ(c->mainMenu()->width(), c->window()->width());
}

TEST_F(EditWindowTest, ResizingTheWindowKeepsTheZoomAndCentresThePicture) {
  EditWindowController* c = open(testImage(QSizeF(100, 80)));
  const QSizeF content = c->window()->contentRect().size();
  c->window()->setContentSize(content + QSizeF(200, 100));
  QApplication::processEvents();
  EXPECT_EQ(c->scrollView()->frame().size(), QSizeF(940, 630));
  EXPECT_DOUBLE_EQ(c->scaleFactor(), 1.0);
  EXPECT_EQ(c->editView()->frame(), QRectF((940 - 180) / 2.0 + 40, (630 - 150) / 2.0 + 40, 100, 80));
  EXPECT_EQ(c->toolbarView()->frame().x(), 940);
}

TEST_F(EditWindowTest, TheWheelOverThePictureScrollsIt) {
  EditWindowController* c = open(testImage(QSizeF(3000, 3000)));
  ASSERT_DOUBLE_EQ(c->scaleFactor(), 0.5);
  const QPointF before = c->scrollView()->scrollPosition();
  ASSERT_GT(c->scrollView()->maxScrollPosition().y(), 0);
  // A notch towards the user over the middle of the picture, through the window.
  QWindow* handle = c->window()->windowHandle();
  const QRectF picture = c->scrollView()->frame();
  const QPointF at(picture.center().x(), c->window()->height() - picture.center().y());
  QWheelEvent wheel(at, handle->mapToGlobal(at), QPoint(), QPoint(0, -120), Qt::NoButton, Qt::NoModifier,
                    Qt::NoScrollPhase, false);
  QApplication::sendEvent(handle, &wheel);
  EXPECT_LT(c->scrollView()->scrollPosition().y(), before.y());
  EXPECT_EQ(c->scrollView()->scrollPosition().x(), before.x());
}

// A file opened from the tray: the wait before the window shows runs while the image is still
// read, counting the time the editor took to build; the window shows once both are over, and an
// editor let go before any image came leaves the program in the tray.
TEST_F(EditWindowTest, TheWaitBeforeShowingRunsWhileTheImageIsRead) {
  struct Case {
    double built;      // seconds the editor's build took
    double imageAt;    // seconds after the wait began that the image comes; < 0: never
    double shownAt;    // seconds after the wait began that the window shows; < 0: never
  } cases[] = {{0, 0.05, 0.2}, {0.05, 0.1, 0.15}, {0, 0.35, 0.35}, {0.3, 0.02, 0.02}, {0, -1, -1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.imageAt);
    Application::resetForTesting();
    EditWindowController* controller = EditWindowController::sharedInstance();
    controller->awaitImage(c.built);
    EXPECT_TRUE(controller->isAwaitingImage());
    double now = 0;
    double shown = -1;
    const auto step = [&](double to) {
      clock.advance(to - now);
      now = to;
      if (shown < 0 && controller->window()->isVisible()) shown = now;
    };
    for (double t = 0.01; t <= 0.5; t += 0.01) {
      if (c.imageAt >= 0 && std::abs(t - c.imageAt) < 0.005) {
        step(t);
        controller->editImageWithSaveCheck(testImage(QSizeF(300, 200)), "file.png");
        if (shown < 0 && controller->window()->isVisible()) shown = now;
      }
      step(t);
    }
    if (c.shownAt < 0) {
      EXPECT_LT(shown, 0);
      EXPECT_FALSE(controller->hasShown());
      EditWindowController::resetSharedInstanceForTesting();
      EXPECT_EQ(Application::activationPolicy(), ActivationPolicy::Accessory);
      continue;
    }
    EXPECT_NEAR(shown, std::max(c.shownAt, 0.0), 0.011);
    EXPECT_EQ(controller->editView()->bounds().size(), QSizeF(300, 200));
    EXPECT_EQ(controller->window()->title(), "file.png");
    EXPECT_EQ(Application::activationPolicy(), ActivationPolicy::Regular);
    EXPECT_FALSE(controller->isAwaitingImage());
    EditWindowController::resetSharedInstanceForTesting();
  }
}

// The about window lives in the shell, which the edit window reaches through what it installs.
TEST_F(EditWindowTest, AnOpenAboutWindowIsOrderedFrontBeforeTheBoardComesUp) {
  struct Ends : EditWindowEnds {
    void openImageFile() override {}
    bool startRecord() override { return false; }
    void orderAboutWindowFront() override { editorVisibleAtCall << EditWindowController::sharedInstance()->window()->isVisible(); }
    QList<bool> editorVisibleAtCall;
  } ends;
  EditWindowEnds::install(&ends);
  EditWindowController* c = EditWindowController::sharedInstance();
  c->editImageWithSaveCheck(testImage(QSizeF(300, 200)), "first.png");
  EXPECT_TRUE(ends.editorVisibleAtCall.isEmpty()) << "before the activation delay";
  clock.advance(EditWindowController::kActivationDelay);
  // Then the board is shown, in front of it.
  EXPECT_EQ(ends.editorVisibleAtCall, QList<bool>{false});
  EXPECT_TRUE(c->window()->isVisible());
  c->editImageWithSaveCheck(testImage(QSizeF(120, 80)), "second.png");
  EXPECT_EQ(ends.editorVisibleAtCall, QList<bool>({false, true}));
  EditWindowEnds::install(nullptr);
}
