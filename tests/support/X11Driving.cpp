#include "support/X11Driving.h"

#include <gtest/gtest.h>
#include <xcb/xcb.h>

#include <QAbstractNativeEventFilter>
#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QGuiApplication>
#include <QMouseEvent>
#include <QProcess>
#include <QStringList>
#include <QTimer>
#include <QWidget>
#include <algorithm>
#include <cstring>
#include <memory>

namespace kavro::testing {

bool waitUntil(const std::function<bool()>& done, int ms) {
  QDeadlineTimer deadline(ms);
  while (!deadline.hasExpired()) {
    if (done()) return true;
    QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
  }
  return done();
}

bool ourEventsCaughtUp(const QWidget* window, int ms) {
  auto* x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
  if (!x11 || !window || !window->internalWinId()) return false;
  xcb_connection_t* c = x11->connection();
  static const char kName[] = "KAVRO_TEST_MARK";
  auto* reply = xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, uint16_t(std::strlen(kName)), kName), nullptr);
  const xcb_atom_t mark = reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
  free(reply);
  if (mark == XCB_ATOM_NONE) return false;
  static uint32_t serial = 0;
  class MarkWatch : public QAbstractNativeEventFilter {
   public:
    MarkWatch(xcb_atom_t mark, uint32_t serial) : mark_(mark), serial_(serial) {}
    bool seen = false;
    bool nativeEventFilter(const QByteArray&, void* message, qintptr*) override {
      const auto* e = static_cast<const xcb_generic_event_t*>(message);
      if ((e->response_type & 0x7f) != XCB_CLIENT_MESSAGE) return false;
      const auto* m = reinterpret_cast<const xcb_client_message_event_t*>(e);
      if (m->type != mark_) return false;
      seen = seen || m->data.data32[0] == serial_;
      return true;  // ours alone: Qt would warn of a message it does not know
    }

   private:
    xcb_atom_t mark_;
    uint32_t serial_;
  } watch(mark, ++serial);
  qApp->installNativeEventFilter(&watch);
  xcb_client_message_event_t event{};
  event.response_type = XCB_CLIENT_MESSAGE;
  event.format = 32;
  event.window = xcb_window_t(window->internalWinId());
  event.type = mark;
  event.data.data32[0] = serial;
  xcb_send_event(c, 0, event.window, XCB_EVENT_MASK_NO_EVENT, reinterpret_cast<const char*>(&event));
  xcb_flush(c);
  const QDeadlineTimer deadline(ms);
  const bool seen = waitUntil([&] { return watch.seen; }, ms);
  qApp->removeNativeEventFilter(&watch);
  if (!seen) return false;
  const auto ran = std::make_shared<bool>(false);
  QTimer::singleShot(0, qApp, [ran] { *ran = true; });
  return waitUntil([&] { return *ran; }, int(std::max<qint64>(deadline.remainingTime(), 1)));
}

void xdotool(const QStringList& args) {
  QProcess p;
  p.start("xdotool", args);
  ASSERT_TRUE(p.waitForFinished(10000)) << "xdotool did not finish: " << args.join(' ').toStdString();
  ASSERT_EQ(p.exitCode(), 0) << args.join(' ').toStdString() << ": " << p.readAllStandardError().toStdString();
}

bool movePointerSeenByUs(int x, int y, int ms) {
  class MoveWatch : public QObject {
   public:
    explicit MoveWatch(QPoint at) : at_(at) {}
    bool seen = false;

   protected:
    bool eventFilter(QObject*, QEvent* event) override {
      if (event->type() == QEvent::MouseMove && static_cast<QMouseEvent*>(event)->globalPosition().toPoint() == at_)
        seen = true;
      return false;
    }

   private:
    QPoint at_;
  } watch{QPoint(x, y)};
  QCoreApplication::instance()->installEventFilter(&watch);
  xdotool({"mousemove", QString::number(x), QString::number(y)});
  const bool seen = waitUntil([&] { return watch.seen; }, ms);
  QCoreApplication::instance()->removeEventFilter(&watch);
  return seen;
}

void pasteWithXclip(const QString& type, QByteArray* bytes) {
  // xclip asks us for the data: keep serving the clipboard while it runs.
  QProcess xclip;
  xclip.start("xclip", {"-selection", "clipboard", "-t", type, "-o"});
  ASSERT_TRUE(xclip.waitForStarted());
  ASSERT_TRUE(waitUntil([&] { return xclip.state() == QProcess::NotRunning; }, 10000));
  ASSERT_EQ(xclip.exitCode(), 0) << xclip.readAllStandardError().toStdString();
  *bytes = xclip.readAllStandardOutput();
}

}  // namespace kavro::testing
