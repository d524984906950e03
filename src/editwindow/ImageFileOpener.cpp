#include "editwindow/ImageFileOpener.h"

#include "platform/foundation/FileIO.h"

#include <QApplication>
#include <QFileInfo>
#include <QFontMetrics>
#include <QHash>
#include <QHBoxLayout>
#include <QLabel>
#include <QMessageBox>
#include <QPointer>
#include <QProgressBar>
#include <QScreen>
#include <QWidget>
#include <cmath>

#include "editor/items/CurveKinds.h"
#include "platform/foundation/AppInfo.h"
#include "platform/foundation/Dispatch.h"
#include "platform/foundation/Scheduler.h"
#include "platform/graphics/ImageIO.h"

namespace {

constexpr int kIndicatorWidth = 300;

// Main-thread state of the opens under way.
int g_opening = 0;
QString g_firstName;
platform::Scheduler::Id g_showCall = 0;
QPointer<QWidget> g_indicator;
QPointer<QLabel> g_label;
// What each path's last refused open found too large, for its alert.
QHash<QString, platform::imageio::Refusal> g_refusals;

void showError(const QString& name, const QString& reason, QWidget* parent);

// A small panel that never takes the focus: typing goes on reaching the window that has it.
QWidget* makeIndicator(const QString& name) {
  auto* w = new QWidget(nullptr, Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint |
                                     Qt::WindowDoesNotAcceptFocus);
  w->setObjectName(QStringLiteral("kavroOpeningIndicator"));
  w->setAttribute(Qt::WA_ShowWithoutActivating);
  w->setAttribute(Qt::WA_DeleteOnClose);
  auto* layout = new QHBoxLayout(w);
  auto* label = new QLabel(w);
  const QString shown = label->fontMetrics().elidedText(name, Qt::ElideMiddle, kIndicatorWidth - 120);
  label->setText(QStringLiteral("正在打开“%1”…").arg(shown));
  auto* busy = new QProgressBar(w);
  busy->setRange(0, 0);  // no known end: the bar shows activity
  busy->setTextVisible(false);
  busy->setFixedWidth(60);
  layout->addWidget(label, 1);
  layout->addWidget(busy);
  w->setFixedWidth(kIndicatorWidth);
  w->adjustSize();
  g_label = label;
  // Over the window the user works in, else in the middle of the main screen.
  QRect area;
  if (QWidget* active = QApplication::activeWindow(); active && active->isVisible())
    area = active->frameGeometry();
  else if (QScreen* screen = QGuiApplication::primaryScreen())
    area = screen->availableGeometry();
  if (!area.isEmpty()) w->move(area.center() - QPoint(w->width() / 2, w->height() / 2));
  return w;
}

void opened() {
  if (--g_opening > 0) return;
  g_opening = 0;
  if (g_showCall) platform::Scheduler::current().cancel(g_showCall);
  g_showCall = 0;
  if (g_indicator) g_indicator->close();
  g_indicator = nullptr;
}

}  // namespace

void ImageFileOpener::open(const QStringList& paths, QObject* context, Done done) {
  if (g_opening++ == 0) {
    g_firstName = QFileInfo(paths.value(0)).fileName();
    g_showCall = platform::Scheduler::current().schedule(kIndicatorDelay, [] {
      g_showCall = 0;
      if (g_opening <= 0 || g_indicator) return;
      g_indicator = makeIndicator(g_firstName);
      g_indicator->show();
    });
  }
  QPointer<QObject> guard(context);
  const bool hasContext = context != nullptr;
  platform::dispatch::globalQueue(platform::dispatch::Priority::High)
      .async([paths, guard, hasContext, done = std::move(done)]() mutable {
        platform::Image image;
        QString path, error;
        Failure failure = Failure::NotAnImage;  // no path at all
        platform::imageio::Refusal refusal;
        for (const QString& candidate : paths) {
          path = candidate;
          error.clear();
          refusal = {};
          // An image still being decoded as the program quits is given up: nothing would show it.
          image = platform::imageio::read(candidate, &error, &failure, &platform::dispatch::quitting(), 0, &refusal);
          if (!image.isNull() || failure == Failure::Stopped) break;
        }
        if (image.isNull() && !error.isEmpty() && failure != Failure::Stopped) qInfo().noquote() << "kavro: cannot open an image:" << error;
        platform::dispatch::async([image = std::move(image), path, failure, refusal, guard, hasContext, done = std::move(done)] {
          opened();
          if (image.isNull() && failure == Failure::TooManyPixels) g_refusals.insert(path, refusal);
          else g_refusals.remove(path);
          if ((hasContext && !guard) || failure == Failure::Stopped) return;
          if (done) done(image, path, image.isNull() ? failure : Failure::None);
          // The canvas's blur and mosaic copies of a large image take a while as well: made
          // on every core once the window has shown the image, and waited for only by a
          // blur drawn before they are done.
          if (!image.isNull())
            platform::dispatch::globalQueue(platform::dispatch::Priority::Low).after(kFilterSourcesDelay, [image] {
              prepareFilterSources(image);
            });
        });
      });
}

QString ImageFileOpener::reasonText(Failure failure, const platform::imageio::Refusal& refusal) {
  switch (failure) {
    case Failure::NoSuchFile: return QStringLiteral("文件不存在。");
    case Failure::NoPermission: return QStringLiteral("没有读取这个文件的权限。");
    case Failure::NameTooLong: return QStringLiteral("文件名太长。");
    case Failure::IsFolder: return QStringLiteral("这是一个文件夹，不是图片。");
    case Failure::NotRegularFile: return QStringLiteral("这不是一个普通文件。");
    case Failure::FileTooLarge: return QStringLiteral("文件太大，无法打开。");
    case Failure::TooManyPixels: {
      const QString size = QStringLiteral("%1 × %2").arg(refusal.width).arg(refusal.height);
      const auto mib = [](qint64 bytes) { return QString::number((bytes + (1 << 20) - 1) >> 20); };
      if (refusal.width <= 0 || refusal.height <= 0) return QStringLiteral("图片太大，无法打开。");
      if (refusal.limitPixels > 0) {
        const qint64 side = qint64(std::sqrt(double(refusal.limitPixels)));
        return QStringLiteral("图片太大，无法打开：它有 %1 像素，最多只能打开 %2 像素的图片（如 %3 × %3）。")
            .arg(size)
            .arg(refusal.limitPixels)
            .arg(side);
      }
      if (refusal.dataBytes >= 0)
        return QStringLiteral("图片太大，无法打开：它有 %1 像素，数据却只有 %2 字节，解码要 %3 MiB 内存；"
                              "这样的图片解码最多只能用 %4 MiB。")
            .arg(size)
            .arg(refusal.dataBytes)
            .arg(mib(refusal.decodeBytes), mib(refusal.limitBytes));
      return QStringLiteral("图片太大，无法打开：它有 %1 像素，解码要 %2 MiB 内存，最多只能用 %3 MiB。")
          .arg(size, mib(refusal.decodeBytes), mib(refusal.limitBytes));
    }
    case Failure::Damaged: return QStringLiteral("图片数据不完整或已损坏。");
    case Failure::OutOfMemory: return QStringLiteral("内存不足，无法打开这张图片。");
    case Failure::Unsupported: return QStringLiteral("不支持这种图片的编码方式。");
    case Failure::None:
    case Failure::Stopped:
    case Failure::NotAnImage: break;
  }
  return QStringLiteral("这个文件不是可以读取的图片。");
}

QString ImageFileOpener::pastedPictureName() { return QStringLiteral("剪贴板中的图片"); }

void ImageFileOpener::showOpenError(const QString& path, Failure failure, QWidget* parent) {
  const platform::imageio::Refusal refusal = g_refusals.take(path);
  showError(QFileInfo(path).fileName(), reasonText(failure, refusal), parent);
}

void ImageFileOpener::showPasteError(Failure failure, const platform::imageio::Refusal& refusal, QWidget* parent) {
  showError(pastedPictureName(), reasonText(failure, refusal), parent);
}

namespace {

void showError(const QString& fileName, const QString& reason, QWidget* parent) {
  static QPointer<QMessageBox> shown;
  static QStringList lines;
  const QString name = platform::elidedPath(fileName, 80);
  const QString line = QStringLiteral("“%1”：%2").arg(name, reason);
  // Files that fail together are told in one alert while it shows.
  if (shown && shown->isVisible()) {
    if (!lines.contains(line)) lines << line;
    shown->setText(QStringLiteral("无法打开 %1 个文件。").arg(lines.size()));
    shown->setInformativeText(lines.join(QLatin1Char('\n')));
    // It may be behind a window opened since: a refusal nobody sees is no answer.
    shown->raise();
    shown->activateWindow();
    return;
  }
  lines = {line};
  auto* box = new QMessageBox(QMessageBox::Warning, platform::appinfo::localizedDisplayName(),
                              QStringLiteral("无法打开“%1”。").arg(name), QMessageBox::Ok, parent);
  box->setInformativeText(reason);
  box->setAttribute(Qt::WA_DeleteOnClose);
  box->setObjectName(QStringLiteral("kavroOpenFileError"));
  // Never in the way of the tray, the hot keys or another window: modal to its editor at most.
  box->setWindowModality(parent ? Qt::WindowModal : Qt::NonModal);
  box->setDefaultButton(QMessageBox::Ok);
  box->setEscapeButton(QMessageBox::Ok);
  shown = box;
  box->show();
  box->raise();
  box->activateWindow();
}

}  // namespace

int ImageFileOpener::openingCount() { return g_opening; }

QWidget* ImageFileOpener::indicator() { return g_indicator.data(); }

QLabel* ImageFileOpener::indicatorLabel() { return g_indicator ? g_label.data() : nullptr; }
