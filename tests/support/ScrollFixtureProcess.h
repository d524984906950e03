#pragma once
// Runs the scroll fixture program (tests/support/app/ScrollFixture.cpp) and reads what it
// says: where its scroll area is, and where its scroll bar stands.
#include <QElapsedTimer>
#include <QImage>
#include <QProcess>
#include <QRect>
#include <QRegularExpression>
#include <QString>
#include <QTemporaryDir>
#include <QThread>

#include "platform/a11y/AXElement.h"

namespace kavro::testing {

class ScrollFixtureProcess {
 public:
  // Starts it with its window at root pixel `at`, an area that high and the kind of area the
  // program knows ("page", "short", "barless", "disabled", "still"); false when it does not
  // come up.
  bool start(const QString& program, QPoint at, int areaHeight = 500, const QString& kind = QStringLiteral("page")) {
    if (!dir_.isValid()) return false;
    return launch(program, {QString::number(at.x()), QString::number(at.y()), dir_.filePath("page.png"),
                            QString::number(areaHeight), kind}) &&
           !page_.isNull();
  }
  // Starts a program that shows one widget of a kind and writes its whole content as the page
  // (tests/support/app/WidgetScrollFixture.cpp, GtkScrollFixture.c); the area is the widget.
  bool startWidget(const QString& program, QPoint at, const QString& kind) {
    if (!dir_.isValid()) return false;
    return launch(program, {QString::number(at.x()), QString::number(at.y()), dir_.filePath("page.png"), kind});
  }
  ~ScrollFixtureProcess() {
    if (process_.state() == QProcess::NotRunning) return;
    process_.closeWriteChannel();
    if (!process_.waitForFinished(5000)) process_.kill();
    process_.waitForFinished();
  }
  void kill() {
    process_.kill();
    process_.waitForFinished();
  }
  qint32 pid() const { return qint32(process_.processId()); }
  // Root pixels (window-list points on a 1x display).
  QRect area() const { return area_; }
  // The page as the program paints it.
  const QImage& page() const { return page_; }
  int pageWidth() const { return pageWidth_; }
  int pageHeight() const { return pageHeight_; }
  // Value, minimum and maximum of the vertical bar as the program sees them; empty when it
  // does not answer.
  QList<int> scrollBar() {
    const QList<QByteArray> parts = ask("?").split(' ');
    return parts.size() == 4 ? QList<int>{parts[1].toInt(), parts[2].toInt(), parts[3].toInt()} : QList<int>();
  }
  // Value, minimum and maximum of the widget program's bar across.
  QList<int> acrossBar() {
    const QList<QByteArray> parts = ask("across").split(' ');
    return parts.size() == 4 ? QList<int>{parts[1].toInt(), parts[2].toInt(), parts[3].toInt()} : QList<int>();
  }
  // Sets the vertical bar's value from within the widget program, and answers as scrollBar().
  QList<int> setScrollBar(int value) {
    const QList<QByteArray> parts = ask(QByteArray("set ") + QByteArray::number(value)).split(' ');
    return parts.size() == 4 ? QList<int>{parts[1].toInt(), parts[2].toInt(), parts[3].toInt()} : QList<int>();
  }
  // An item view's current cell and selected cells, as the widget program says them
  // ("items 5,0 5,0;7,0"); empty when it does not answer.
  QString itemState() { return QString::fromUtf8(ask("items")); }

 private:
  QByteArray ask(const QByteArray& line) {
    process_.write(line);
    process_.write("\n");
    QByteArray out;
    while (!out.contains('\n') && process_.waitForReadyRead(5000)) out += process_.readAllStandardOutput();
    return out.trimmed();
  }
  bool launch(const QString& program, const QStringList& arguments) {
    process_.start(program, arguments);
    if (!process_.waitForStarted(10000)) return false;
    QByteArray out;
    while (!out.contains("ready\n")) {
      if (!process_.waitForReadyRead(15000)) return false;
      out += process_.readAllStandardOutput();
    }
    const auto m = QRegularExpression("area (-?\\d+) (-?\\d+) (\\d+) (\\d+)\n").match(QString::fromUtf8(out));
    if (!m.hasMatch()) return false;
    area_ = QRect(m.captured(1).toInt(), m.captured(2).toInt(), m.captured(3).toInt(), m.captured(4).toInt());
    if (const auto p = QRegularExpression("page (\\d+) (\\d+)").match(QString::fromUtf8(out)); p.hasMatch()) {
      pageWidth_ = p.captured(1).toInt();
      pageHeight_ = p.captured(2).toInt();
    }
    // The GTK program writes no page: its judge is its own text, not a picture.
    page_ = QImage(dir_.filePath("page.png"));
    if (!page_.isNull() && !pageWidth_) {
      pageWidth_ = page_.width();
      pageHeight_ = page_.height();
    }
    // Its window shows before its toolkit has joined the accessibility bus; a capture started
    // in between finds nobody there.
    if (!platform::a11y::isProcessTrusted()) return true;
    QElapsedTimer waited;
    waited.start();
    while (!platform::a11y::applicationPids().contains(pid())) {
      if (waited.elapsed() > 15000) return false;
      QThread::msleep(20);
    }
    return true;
  }

  QTemporaryDir dir_;
  QProcess process_;
  QRect area_;
  QImage page_;
  int pageWidth_ = 0, pageHeight_ = 0;
};

}  // namespace kavro::testing
