#include "platform/ui/Screen.h"

#include <QGuiApplication>
#include <QWidget>
#include <QApplication>

#include "platform/graphics/Geometry.h"

namespace platform {

namespace {

QRectF primaryGeometry() {
  if (!qGuiApp) return QRectF();
  QScreen* p = QGuiApplication::primaryScreen();
  return p ? QRectF(p->geometry()) : QRectF();
}

}  // namespace

QList<Screen> Screen::screens() {
  QList<Screen> out;
  if (!qGuiApp) return out;
  QScreen* primary = QGuiApplication::primaryScreen();
  if (primary) out << Screen(primary);
  for (QScreen* s : QGuiApplication::screens())
    if (s != primary) out << Screen(s);
  return out;
}

Screen Screen::primaryScreen() { return qGuiApp ? Screen(QGuiApplication::primaryScreen()) : Screen(); }

Screen Screen::mainScreen() {
  if (auto* app = qobject_cast<QApplication*>(QCoreApplication::instance())) {
    if (QWidget* key = app->activeWindow())
      if (QScreen* s = key->screen()) return Screen(s);
  }
  return primaryScreen();
}

Screen Screen::screenContaining(const QPointF& p) {
  for (const Screen& s : screens())
    if (pointInRect(p, s.frame())) return s;
  return Screen();
}

QString Screen::name() const { return screen_ ? screen_->name() : QString(); }

QRectF Screen::frame() const { return screen_ ? screenRectFromGlobal(QRectF(screen_->geometry())) : QRectF(); }

QRectF Screen::visibleFrame() const {
  return screen_ ? screenRectFromGlobal(QRectF(screen_->availableGeometry())) : QRectF();
}

double Screen::backingScaleFactor() const { return screen_ ? screen_->devicePixelRatio() : 1.0; }

QPointF screenPointFromGlobal(const QPointF& g) {
  const QRectF p = primaryGeometry();
  return QPointF(g.x() - p.x(), p.y() + p.height() - g.y());
}

QPointF globalPointFromScreen(const QPointF& s) {
  const QRectF p = primaryGeometry();
  return QPointF(s.x() + p.x(), p.y() + p.height() - s.y());
}

QRectF screenRectFromGlobal(const QRectF& g) {
  const QRectF p = primaryGeometry();
  return QRectF(g.x() - p.x(), p.y() + p.height() - (g.y() + g.height()), g.width(), g.height());
}

QRectF globalRectFromScreen(const QRectF& s) {
  const QRectF p = primaryGeometry();
  return QRectF(s.x() + p.x(), p.y() + p.height() - (s.y() + s.height()), s.width(), s.height());
}

void showCentredInFront(QWidget* window) {
  if (QScreen* screen = QGuiApplication::primaryScreen()) {
    QRect r = window->frameGeometry();
    r.moveCenter(screen->availableGeometry().center());
    window->move(r.topLeft());
  }
  window->show();
  window->raise();
  window->activateWindow();
}

}  // namespace platform
