#pragma once
// Debian's chromium on the test display, showing a page of the test's own: started with a
// debugging port on 127.0.0.1 (a free one, chosen by the system) or without one, and ended
// with this object.
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QUrl>

#include "capture/DevToolsPage.h"
#include "support/X11Driving.h"

namespace kavro::testing {

class ChromiumPage {
 public:
  // Its window at root (100, 40), 700 x 640. With a port, returns once the page has loaded;
  // without, once the process runs. False when it does not get there.
  bool start(const QString& html, bool withPort) {
    if (!dir_.isValid()) return false;
    QFile page(dir_.filePath("page.html"));
    if (!page.open(QIODevice::WriteOnly) || page.write(html.toUtf8()) < 0) return false;
    page.close();
    QStringList args = {"--no-sandbox", "--test-type", "--no-first-run", "--no-default-browser-check",
                        "--disable-gpu", "--disable-extensions", "--force-device-scale-factor=1",
                        "--password-store=basic", "--window-position=100,40", "--window-size=700,640",
                        "--user-data-dir=" + dir_.filePath("profile")};
    if (withPort) {
      QTcpServer probe;
      if (!probe.listen(QHostAddress::LocalHost, 0)) return false;
      port_ = probe.serverPort();
      probe.close();
      args << QString("--remote-debugging-port=%1").arg(port_);
    }
    args << QUrl::fromLocalFile(page.fileName()).toString();
    browser_.setProgram("chromium");
    browser_.setArguments(args);
    browser_.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    browser_.start();
    if (!browser_.waitForStarted(10000)) return false;
    // The tab shows a blank page first, which is complete at once.
    return !withPort || waitUntil([&] {
      return DevToolsPage::evaluate(port_, "location.protocol + document.readyState") == QString("file:complete");
    }, 60000);
  }
  ~ChromiumPage() {
    if (browser_.state() == QProcess::NotRunning) return;
    browser_.terminate();
    if (!browser_.waitForFinished(10000)) browser_.kill();
    browser_.waitForFinished();
  }
  quint16 port() const { return port_; }
  qint32 pid() const { return qint32(browser_.processId()); }

 private:
  QTemporaryDir dir_;
  QProcess browser_;
  quint16 port_ = 0;
};

}  // namespace kavro::testing
