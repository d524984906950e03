#pragma once
// An X server of the benchmark's own: Xvfb with openbox, for the life of the object.
#include <QByteArray>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QSize>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <QThread>

#include "support/Children.h"

namespace kavro::bench {

struct OwnDisplay {
  QProcess xvfb, wm;
  QTemporaryDir dir;

  // Starts both and points DISPLAY at the new server (unset DISPLAY first); false when either
  // did not come up within 20 s (a loaded machine starts them slowly). wmArguments go to
  // openbox (a config file).
  bool start(QSize size, const QStringList& wmArguments = {}) {
    QFile fd(dir.filePath("display"));
    endsWithBench(xvfb);
    endsWithBench(wm);
    xvfb.setStandardOutputFile(fd.fileName());
    xvfb.start("Xvfb", {"-displayfd", "1", "-screen", "0", QStringLiteral("%1x%2x24").arg(size.width()).arg(size.height()),
                        "-nolisten", "tcp", "+extension", "Composite", "+extension", "RANDR"});
    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() < 20000 && qgetenv("DISPLAY").isEmpty()) {
      if (fd.open(QIODevice::ReadOnly)) {
        const QByteArray n = fd.readAll().trimmed();
        fd.close();
        if (!n.isEmpty()) qputenv("DISPLAY", ":" + n);
      }
      if (qgetenv("DISPLAY").isEmpty()) QThread::msleep(20);
    }
    if (qgetenv("DISPLAY").isEmpty()) return false;
    wm.start("openbox", QStringList{"--sm-disable"} + wmArguments);
    while (clock.elapsed() < 20000) {
      QProcess p;
      p.start("xprop", {"-root", "_NET_SUPPORTING_WM_CHECK"});
      p.waitForFinished();
      if (p.readAll().contains("window id")) return true;
      QThread::msleep(20);
    }
    return false;
  }

  // SIGTERM first: the server removes its lock file and socket.
  ~OwnDisplay() {
    for (QProcess* p : {&wm, &xvfb}) {
      if (p->state() == QProcess::NotRunning) continue;
      p->terminate();
      if (!p->waitForFinished(3000)) p->kill();
      p->waitForFinished(3000);
    }
  }
};

}  // namespace kavro::bench
