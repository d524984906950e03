// The space-to-edit prompt on the test display over another program's window: its body shows
// the same dark grey without a compositing manager and under one (xcompmgr drawing shadows,
// picom), and once the prompt has gone, as the tray ends it, the screen there shows again what
// was under it: no box, no shadow left behind. Each case runs alone (a compositing manager
// paints the whole screen).
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QGuiApplication>
#include <QImage>
#include <QPointer>
#include <QThread>
#include <QWidget>
#include <QWindow>
#include <memory>
#include <optional>

#include "capture/SpaceToEditWindowController.h"
#include "platform/ui/WindowShape.h"
#include "support/CompositingManager.h"
#include "support/ScreenJudge.h"
#include "support/WindowLook.h"
#include "support/X11Driving.h"
#include "support/X11TestWindow.h"

using kavro::testing::waitUntil;

namespace {

// Another program's window, in a colour in which black and grey differ plainly.
constexpr uint32_t kBehind = 0x2060a0;
// The prompt's body as it shows without a compositing manager.
constexpr int kPromptGrey = 77;

using kavro::testing::Desktop;

class SpacePromptLookX11Test : public ::testing::TestWithParam<Desktop> {};

// Reads the screen until `condition` holds for two readings in a row; the last reading.
QImage screenWhen(const std::function<bool(const QImage&)>& condition, int ms = 15000) {
  QImage last;
  for (QDeadlineTimer deadline(ms); !deadline.hasExpired();) {
    QCoreApplication::processEvents();
    QImage now = kavro::testing::readScreen();
    if (!now.isNull() && condition(now) && !last.isNull() && condition(last)) return now;
    last = std::move(now);
  }
  return last;
}

QString colourText(QRgb c) { return QStringLiteral("#%1").arg(c & 0xffffff, 6, 16, QLatin1Char('0')); }

bool isPromptGrey(QRgb c) {
  return std::abs(qRed(c) - kPromptGrey) <= 3 && std::abs(qGreen(c) - kPromptGrey) <= 3 &&
         std::abs(qBlue(c) - kPromptGrey) <= 3;
}

// The pixels of `area` where `shot` differs from `before`, as text (at most a few).
QStringList changed(const QImage& before, const QImage& shot, const QRect& area) {
  QStringList out;
  for (int y = area.top(); y <= area.bottom() && out.size() < 6; ++y)
    for (int x = area.left(); x <= area.right() && out.size() < 6; ++x)
      if ((before.pixel(x, y) & 0xffffff) != (shot.pixel(x, y) & 0xffffff))
        out << QStringLiteral("%1,%2 %3 (was %4)")
                   .arg(x)
                   .arg(y)
                   .arg(colourText(shot.pixel(x, y)), colourText(before.pixel(x, y)));
  return out;
}

}  // namespace

TEST_P(SpacePromptLookX11Test, ShowsItsDarkGreyAndLeavesNothingBehind) {
  const QRect area(300, 260, 700, 420);
  const uint32_t colours[4] = {kBehind, kBehind, kBehind, kBehind};
  kavro::testing::X11TestWindow behind(area, colours);
  ASSERT_TRUE(behind.waitManaged());
  std::optional<kavro::testing::CompositingManager> composing;
  if (!GetParam().manager.isEmpty()) {
    composing.emplace(GetParam().manager);
    ASSERT_EQ(composing->error().toStdString(), "");
  }
  const QPoint promptAt = area.topLeft() + QPoint(200, 150);
  // What the screen shows there before the prompt: the other window, its centre stands still.
  const QRect around(promptAt - QPoint(40, 40), QSize(SpaceToEditWindow::kWidth + 80, SpaceToEditWindow::kHeight + 80));
  const QImage before = screenWhen([&](const QImage& s) { return (s.pixel(around.center()) & 0xffffff) == kBehind; });
  ASSERT_EQ(before.pixel(around.center()) & 0xffffff, kBehind);

  // Shown and ended as the tray does it.
  auto prompt = std::make_unique<SpaceToEditWindowController>();
  QPointer<QWidget> window = prompt->window();
  window->move(promptAt);
  window->show();
  window->raise();
  ASSERT_TRUE(waitUntil([&] { return window->windowHandle() && window->windowHandle()->isExposed(); }, 10000));
  // A point of the body clear of the text and the rounded corners.
  const QPoint body = promptAt + QPoint(8, SpaceToEditWindow::kHeight / 2);
  const QImage shown = screenWhen([&](const QImage& s) {
    return (s.pixel(body) & 0xffffff) != kBehind && kavro::testing::serverOrigin(window) == promptAt;
  });
  EXPECT_TRUE(isPromptGrey(shown.pixel(body))) << "the body shows " << colourText(shown.pixel(body)).toStdString()
                                               << ", not the prompt's dark grey";
  // The text is on it, white.
  bool text = false;
  for (int x = 0; x < SpaceToEditWindow::kWidth && !text; ++x) text = qGray(shown.pixel(promptAt + QPoint(x, 22))) > 200;
  EXPECT_TRUE(text) << "no text on the prompt";

  prompt->closeAndReleaseWindow();
  prompt.reset();
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  const QImage after = screenWhen([&](const QImage& s) { return changed(before, s, around).isEmpty(); });
  EXPECT_EQ(changed(before, after, around).join("; ").toStdString(), "") << "the prompt left something behind";
}

INSTANTIATE_TEST_SUITE_P(Desktops, SpacePromptLookX11Test,
                         ::testing::Values(kavro::testing::plainDesktop(), kavro::testing::xcompmgrDesktop(),
                                           kavro::testing::picomDesktop()),
                         [](const auto& info) { return std::string(info.param.name); });
