// Every window of the program over a light window on the test display, which runs no
// compositing manager: where a window paints nothing the light window shows (never black), a
// light panel keeps a thin edge where a compositor's shadow would have set it off, the QR
// share's cover shows the edit window dimmed, and each window carries the mark that keeps it
// out of recordings (the program's delegate marks every window, notices and alerts included).
// Run under a compositing manager (xcompmgr, which draws no shadows) the same cases hold.
#include <QApplication>
#include <QMessageBox>
#include <QPainterPath>
#include <QPointer>
#include <QTest>
#include <functional>
#include <memory>

#include "ShellFixture.h"
#include "capture/CountDownWindowController.h"
#include "capture/ScrollCaptureTipWindowController.h"
#include "capture/SpaceToEditWindowController.h"
#include "editwindow/widgets/AlertWindowController.h"
#include "platform/ui/DesktopNotification.h"
#include "platform/ui/View.h"
#include "platform/ui/Window.h"
#include "platform/ui/WindowShape.h"
#include "share/ImageShareController.h"
#include "share/ShareWaitingWindowController.h"
#include "shell/AppDelegate.h"
#include "shell/MenuButton.h"
#include "shell/UserGuideWindowController.h"
#include "stickers/SPPopWindowController.h"
#include "stickers/StickerPushWindowController.h"
#include "support/WindowLook.h"

using namespace shelltest;
using kavro::testing::lookAt;
using kavro::testing::pixelText;

namespace {

constexpr QRgb kBehind = kavro::testing::kLightBehind;

// The pixel `at` (window pixels) of a light panel is clearly darker on the screen than the
// panel paints it, with a compositor (which here draws no shadow) or without.
QStringList edgeAt(QWidget* window, const QImage& shot, QPoint at) {
  const QImage painting = kavro::testing::ownPainting(window);
  // The panel's own colour, one pixel further in than the line.
  const QPoint inner = at + QPoint(at.x() == 0 ? 2 : at.x() >= window->width() - 1 ? -2 : 0,
                                   at.y() == 0 ? 2 : at.y() >= window->height() - 1 ? -2 : 0);
  const QPoint p = kavro::testing::serverOrigin(window) + at;
  if (qGray(shot.pixel(p)) + 30 > qGray(painting.pixel(inner)) || qGray(shot.pixel(p)) < 0x60)
    return {QStringLiteral("no thin edge at %1 (panel #%2)")
                .arg(pixelText(shot, p))
                .arg(painting.pixel(inner) & 0xffffff, 6, 16, QLatin1Char('0'))};
  return {};
}

// A dark panel's body at `at` (window pixels) shows grey on the screen, not the black of a
// dropped alpha.
QStringList bodyNotBlackAt(QWidget* window, const QImage& shot, QPoint at) {
  const QPoint p = kavro::testing::serverOrigin(window) + at;
  if (qGray(shot.pixel(p)) < 0x30) return {QStringLiteral("a black body at %1").arg(pixelText(shot, p))};
  return {};
}

// The edit window the share's cover lies over: a plain light window.
class LightView : public platform::View {
 public:
  using platform::View::View;
  void drawRect(QPainter& painter, const QRectF& dirty) override { painter.fillRect(dirty, Qt::white); }
};

class WindowLooksX11Test : public ShellTest {
 protected:
  void SetUp() override {
    ShellTest::SetUp();
    delegate_ = std::make_unique<AppDelegate>();
    behind_ = kavro::testing::lightWindowBehind(&area_);
    ASSERT_TRUE(behind_);
  }
  void TearDown() override {
    AlertWindowController::releaseSharedInstance();
    CountDownWindowController::resetForTesting();
    SPPopWindowController::showWithSticerModel(nullptr);
    StickerPushWindowController::releaseSharedInstance();
    ShareWaitingWindowController::resetSharedInstanceForTesting();
    behind_.reset();
    delegate_.reset();
    ShellTest::TearDown();
  }

  // Where a window goes: well inside the light window.
  QPoint place() const { return area_.topLeft() + QPoint(120, 120); }

  QRect area_;
  std::unique_ptr<kavro::testing::X11TestWindow> behind_;
  std::unique_ptr<AppDelegate> delegate_;
};

struct Case {
  const char* name;
  // Shows the window over the light window and gives it.
  std::function<QWidget*()> show;
  // The case's own checks on a reading of the screen.
  std::function<QStringList(QWidget*, const QImage&)> more;
};

TEST_F(WindowLooksX11Test, EveryWindowShowsItsShapeAndNothingBlack) {
  std::unique_ptr<PopWindowController> menu;
  std::unique_ptr<SpaceToEditWindowController> prompt;
  std::unique_ptr<ScrollCaptureTipWindowController> tip;
  std::unique_ptr<UserGuideWindowController> guide;
  std::unique_ptr<platform::Window> editor;
  std::unique_ptr<QMessageBox> alert;
  const auto at = [this](QWidget* w) {
    w->move(place());
    w->show();
    return w;
  };
  const Case cases[] = {
      {"tray pop-over",
       [&]() -> QWidget* {
         menu = std::make_unique<PopWindowController>(Tray::sharedInstance());
         menu->popWithStatusButtonFrame(QRect(place() + QPoint(100, -30), QSize(24, 24)));
         return menu->window();
       },
       [](QWidget* w, const QImage& shot) { return edgeAt(w, shot, QPoint(0, w->height() / 2)); }},
      {"tray pop-over's sub-menu",
       [&]() -> QWidget* {
         menu = std::make_unique<PopWindowController>(Tray::sharedInstance());
         menu->popWithStatusButtonFrame(QRect(place() + QPoint(100, -30), QSize(24, 24)));
         if (!QTest::qWaitForWindowExposed(menu->window())) return nullptr;
         MenuButton* more = menu->otherFunctionButton();
         menu->pointerMoved(more->mapToGlobal(more->rect().center()));
         QWidget* sub = menu->subWindowController()->window();
         return QTest::qWaitFor([&] { return sub->isVisible(); }, 5000) ? sub : nullptr;
       },
       [](QWidget* w, const QImage& shot) { return edgeAt(w, shot, QPoint(w->width() - 1, w->height() / 2)); }},
      {"space prompt",
       [&] {
         prompt = std::make_unique<SpaceToEditWindowController>();
         return at(prompt->window());
       },
       [](QWidget* w, const QImage& shot) { return bodyNotBlackAt(w, shot, QPoint(4, w->height() / 2)); }},
      {"toast",
       [&] {
         AlertWindowController::popUpInWindow(nullptr, QStringLiteral("保存文件到Downloads"), 30, true, 0);
         return at(AlertWindowController::existingInstance()->window());
       },
       [](QWidget* w, const QImage& shot) { return bodyNotBlackAt(w, shot, QPoint(6, w->height() / 2)); }},
      {"countdown", [&] { return at(CountDownWindowController::sharedInstance()->window()); }, {}},
      {"scroll tip",
       [&] {
         tip = std::make_unique<ScrollCaptureTipWindowController>(QRectF(0, 0, 400, 300));
         return at(tip->window());
       },
       {}},
      {"user guide",
       [&] {
         guide = std::make_unique<UserGuideWindowController>();
         return at(guide->window());
       },
       {}},
      {"sticker pop-up",
       [&] {
         StickerListModel pack;
         pack.productId = QStringLiteral("look");
         pack.name = QStringLiteral("贴纸");
         SPPopWindowController::showWithSticerModel(&pack);
         return at(SPPopWindowController::current()->window());
       },
       {}},
      {"sticker store",
       [&] {
         StickerPushWindowController::show();
         return at(StickerPushWindowController::current()->window());
       },
       // A light window: its edge shows against the light one behind.
       [](QWidget* w, const QImage& shot) {
         return edgeAt(w, shot, QPoint(0, w->height() / 2)) + edgeAt(w, shot, QPoint(w->width() / 2, w->height() - 1));
       }},
      {"QR waiting window over the edit window",
       [&]() -> QWidget* {
         // Without a frame, so that all the cover lies over is the editor's picture.
         editor = std::make_unique<platform::Window>(QRectF(0, 0, 700, 500), platform::WindowStyle::Borderless);
         editor->setContentView(new LightView(QRectF(0, 0, 700, 500)));
         editor->move(place());
         editor->show();
         if (!QTest::qWaitForWindowExposed(editor.get())) return nullptr;
         ShareWaitingWindowController::showInWindow(editor.get(), QStringLiteral("http://127.0.0.1/share"), nullptr);
         return ShareWaitingWindowController::sharedInstance()->window();
       },
       [&](QWidget*, const QImage& shot) -> QStringList {
         // The edit window's white, dimmed by three tenths of black: about #b2b2b2 both ways.
         const QPoint p = editor->mapToGlobal(QPoint(20, editor->height() - 20));
         const int grey = qGray(shot.pixel(p));
         if (grey < 0x98 || grey > 0xcc) return {QStringLiteral("the cover shows %1, not the editor dimmed").arg(pixelText(shot, p))};
         return {};
       }},
      {"stand-in notice",
       [&]() -> QWidget* {
         platform::showNotificationWindow(QStringLiteral("Kavro 正在运行"), QStringLiteral("快捷键：⌃⇧A"));
         QWidget* notice = nullptr;
         kavro::testing::waitUntil([&] {
           for (QWidget* w : QApplication::topLevelWidgets())
             if (w->isVisible() && w->windowTitle() == QStringLiteral("Kavro 正在运行")) notice = w;
           return notice != nullptr;
         });
         return notice;
       },
       {}},
      {"alert",
       [&]() -> QWidget* {
         alert = std::make_unique<QMessageBox>(QMessageBox::Warning, QStringLiteral("Kavro"), QStringLiteral("保存文件失败"));
         alert->show();
         return alert.get();
       },
       {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    QWidget* w = c.show();
    ASSERT_TRUE(w);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(w));
    QImage shot;
    const QPointer<QWidget> alive(w);  // a countdown that runs out closes its window
    const QStringList wrong =
        lookAt(w, kBehind, c.more ? std::function<QStringList(const QImage&)>([&](const QImage& reading) { return c.more(w, reading); })
                                  : std::function<QStringList(const QImage&)>(),
               &shot);
    EXPECT_TRUE(wrong.isEmpty()) << wrong.join(' ').toStdString();
    if (!alive) continue;
    kavro::testing::keepLook(shot, w, QString::fromUtf8(c.name));
    w->hide();
    if (editor) editor->hide();
    menu.reset();
  }
}

}  // namespace
