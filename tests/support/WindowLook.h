#pragma once
// How a window of ours shows on the test display over a plain window behind it, judged from
// ImageMagick's reading of the screen: where the window's own painting leaves it clear, the
// window behind must show (never the black of an alpha the server dropped), and a window of
// ours carries the mark that keeps it out of recordings.
#include <QImage>
#include <QPainter>
#include <QPoint>
#include <QRegularExpression>
#include <QString>
#include <QStringList>
#include <QGuiApplication>
#include <QScreen>
#include <QWidget>
#include <functional>
#include <memory>

#include "platform/ui/NotRecorded.h"
#include "support/ScreenJudge.h"
#include "support/X11Driving.h"
#include "support/X11TestWindow.h"

namespace kavro::testing {

// The colour of the window the windows under test are shown over.
inline constexpr QRgb kLightBehind = 0xececec;

// A plain light window of another program, well inside the screen and clear of its top right
// (where other tests' notices show), once the window manager has it; null when it never came.
inline std::unique_ptr<X11TestWindow> lightWindowBehind(QRect* area) {
  const QRect screen = QGuiApplication::primaryScreen()->geometry();
  *area = QRect(screen.left() + 200, screen.top() + 200, 1100, 780);
  const uint32_t light[4] = {kLightBehind, kLightBehind, kLightBehind, kLightBehind};
  auto window = std::make_unique<X11TestWindow>(*area, light);
  if (!window->waitManaged()) return nullptr;
  return window;
}

inline QString pixelText(const QImage& shot, QPoint p) {
  return QStringLiteral("%1,%2 #%3").arg(p.x()).arg(p.y()).arg(shot.pixel(p) & 0xffffff, 6, 16, QLatin1Char('0'));
}

// The window's own painting, children included, over nothing: clear where it draws nothing.
inline QImage ownPainting(QWidget* window) {
  QImage picture(window->size(), QImage::Format_ARGB32_Premultiplied);
  picture.fill(Qt::transparent);
  window->render(&picture, QPoint(), QRegion(), QWidget::DrawChildren);
  return picture;
}

// The pixels of the window's rectangle that its painting leaves wholly clear but that do not
// show `behind` on the screen ("x,y #rrggbb", root pixels), at most `limit` of them.
inline QStringList clearButNotBehind(QWidget* window, const QImage& shot, QRgb behind, int limit = 12) {
  QStringList wrong;
  const QImage painting = ownPainting(window);
  const QPoint origin = window->mapToGlobal(QPoint(0, 0));
  for (int y = 0; y < painting.height() && wrong.size() < limit; ++y)
    for (int x = 0; x < painting.width() && wrong.size() < limit; ++x) {
      const QPoint p = origin + QPoint(x, y);
      if (qAlpha(painting.pixel(x, y)) != 0 || !shot.rect().contains(p)) continue;
      if ((shot.pixel(p) & 0xffffff) != (behind & 0xffffff)) wrong << pixelText(shot, p);
    }
  return wrong;
}

// What is wrong with the window as the screen shows it: the clear pixels above, `more` (the
// case's own checks), and a missing mark. Readings are taken until nothing is wrong (the window
// may still be painting, another test's window may pass over it) or `ms` have passed.
inline QStringList lookAt(QWidget* window, QRgb behind, const std::function<QStringList(const QImage&)>& more = {},
                          QImage* lastShot = nullptr, int ms = 10000) {
  QStringList wrong;
  QImage shot;
  waitUntil(
      [&] {
        shot = stillScreen();
        if (shot.isNull()) {
          wrong = QStringList{"the screen did not settle"};
          return false;
        }
        wrong = clearButNotBehind(window, shot, behind);
        if (more) wrong += more(shot);
        if (!platform::isMarkedNotRecorded(window)) wrong << "not marked to stay out of recordings";
        return wrong.isEmpty();
      },
      ms);
  if (lastShot) *lastShot = shot;
  return wrong;
}

// With KAVRO_WINDOW_LOOKS naming a folder, keeps the reading around the window there as
// <name>.png, for a person to look at (say, under a compositing manager); nothing otherwise.
inline void keepLook(const QImage& shot, QWidget* window, const QString& name) {
  const QString folder = qEnvironmentVariable("KAVRO_WINDOW_LOOKS");
  if (folder.isEmpty() || shot.isNull()) return;
  const QRect around = QRect(window->mapToGlobal(QPoint(0, 0)), window->size()).adjusted(-24, -24, 24, 24);
  QString file = name;
  file.replace(QRegularExpression(QStringLiteral("[^A-Za-z0-9_-]+")), QStringLiteral("-"));
  shot.copy(around.intersected(shot.rect())).save(folder + QLatin1Char('/') + file + QStringLiteral(".png"));
}

}  // namespace kavro::testing
