#include "support/X11Driving.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QMouseEvent>
#include <QProcess>
#include <QStringList>

namespace kavro::testing {

bool waitUntil(const std::function<bool()>& done, int ms) {
  QDeadlineTimer deadline(ms);
  while (!deadline.hasExpired()) {
    if (done()) return true;
    QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
  }
  return done();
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
