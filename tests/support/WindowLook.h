#pragma once
// How a window of ours shows on the test display over a plain window behind it, judged from
// ImageMagick's reading of the screen: where the window's own painting leaves it clear, the
// window behind must show (never the black of an alpha the server dropped), and a window of
// ours carries the mark that keeps it out of recordings.
#include <QImage>
#include <QPainter>
#include <QPoint>
#include <QPointer>
#include <QRegularExpression>
#include <QString>
#include <QStringList>
#include <QCoreApplication>
#include <QGuiApplication>
#include <QScreen>
#include <QWidget>
#include <QWindow>
#include <algorithm>
#include <cstdlib>
#include <functional>
#include <memory>
#include <xcb/xcb.h>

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

// Where the server has the window's top-left pixel (root pixels): the judge of where its
// pixels are, whatever the toolkit believes.
inline QPoint serverOrigin(QWidget* window) {
  auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
  xcb_connection_t* c = x11 ? x11->connection() : nullptr;
  const QWindow* handle = window->windowHandle();
  if (!c || !handle || !handle->handle()) return window->mapToGlobal(QPoint(0, 0));
  const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(c)).data->root;
  xcb_translate_coordinates_reply_t* at = xcb_translate_coordinates_reply(
      c, xcb_translate_coordinates(c, xcb_window_t(handle->winId()), root, 0, 0), nullptr);
  const QPoint origin = at ? QPoint(at->dst_x, at->dst_y) : window->mapToGlobal(QPoint(0, 0));
  std::free(at);
  return origin;
}

inline QString pixelText(const QImage& shot, QPoint p) {
  return QStringLiteral("%1,%2 #%3").arg(p.x()).arg(p.y()).arg(shot.pixel(p) & 0xffffff, 6, 16, QLatin1Char('0'));
}

// The window's own painting, children included, over nothing: clear where it draws nothing.
inline QImage ownPainting(QWidget* window) {
  QImage picture(window->size(), QImage::Format_ARGB32_Premultiplied);
  picture.fill(Qt::transparent);
  // render() puts the top left of what it paints (the window's shape, when it has one) at the
  // offset: that is where the shape starts.
  const QPoint offset = window->mask().isEmpty() ? QPoint() : window->mask().boundingRect().topLeft();
  window->render(&picture, offset, QRegion(), QWidget::DrawChildren);
  return picture;
}

// The pixels of the window's rectangle where the screen shows what its painting cannot explain
// ("x,y #rrggbb", root pixels), at most `limit` of them: where it paints nothing, anything but
// `behind`; on a soft edge it paints only in part, anything darker than both the window's
// colour there and `behind` (the black of a dropped alpha).
inline QStringList clearButNotBehind(QWidget* window, const QImage& shot, QRgb behind, int limit = 12) {
  QStringList wrong;
  // An opaque window shows its own pixels everywhere.
  if (!window->testAttribute(Qt::WA_TranslucentBackground)) return wrong;
  const QImage painting = ownPainting(window);
  const QPoint origin = serverOrigin(window);
  for (int y = 0; y < painting.height() && wrong.size() < limit; ++y)
    for (int x = 0; x < painting.width() && wrong.size() < limit; ++x) {
      const QPoint p = origin + QPoint(x, y);
      const QRgb paint = painting.pixel(x, y);
      if (qAlpha(paint) >= 0xf0 || !shot.rect().contains(p)) continue;
      // A soft edge is a partly painted pixel beside a clear one (or the window's side); inside
      // a translucent panel the server's way of showing it is the panel's own look.
      bool edge = qAlpha(paint) == 0;
      for (int dy = -1; dy <= 1 && !edge; ++dy)
        for (int dx = -1; dx <= 1 && !edge; ++dx)
          edge = !painting.rect().contains(x + dx, y + dy) || qAlpha(painting.pixel(x + dx, y + dy)) == 0;
      if (!edge) continue;
      const QRgb seen = shot.pixel(p);
      const bool fine = qAlpha(paint) == 0
                            ? (seen & 0xffffff) == (behind & 0xffffff)
                            : qGray(seen) + 24 >= std::min(qGray(behind), qGray(qUnpremultiply(paint)));
      if (!fine) wrong << pixelText(shot, p);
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
  const QPointer<QWidget> alive(window);
  waitUntil(
      [&] {
        // What the window was asked to show meanwhile is painted before the screen is read.
        QCoreApplication::sendPostedEvents();
        QCoreApplication::processEvents();
        // A window that closes itself (a countdown that ran out) is judged no further.
        if (!alive) {
          wrong = QStringList{"the window went away before it stood still"};
          return true;
        }
        shot = stillScreen();
        if (shot.isNull()) {
          wrong = QStringList{"the screen did not settle"};
          return false;
        }
        wrong = clearButNotBehind(window, shot, behind);
        if (more) wrong += more(shot);
        if (!platform::isMarkedNotRecorded(window))
          wrong << "not marked to stay out of recordings";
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
  const QRect around = QRect(serverOrigin(window), window->size()).adjusted(-24, -24, 24, 24);
  QString file = name;
  file.replace(QRegularExpression(QStringLiteral("[^A-Za-z0-9_-]+")), QStringLiteral("-"));
  shot.copy(around.intersected(shot.rect())).save(folder + QLatin1Char('/') + file + QStringLiteral(".png"));
}

}  // namespace kavro::testing
