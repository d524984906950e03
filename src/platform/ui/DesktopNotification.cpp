#include "platform/ui/DesktopNotification.h"

#include <algorithm>
#include <optional>

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QEvent>
#include <QFrame>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QList>
#include <QMouseEvent>
#include <QMoveEvent>
#include <QPointer>
#include <QScreen>
#include <QTimer>
#include <QVBoxLayout>
#include <QVariantMap>
#include <QWidget>

#include "platform/foundation/AppInfo.h"

namespace platform {

namespace {

class NotificationWindow : public QFrame {
 public:
  NotificationWindow(const QString& summary, const QString& body)
      : QFrame(nullptr, Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint) {
    setAttribute(Qt::WA_DeleteOnClose);
    setWindowTitle(summary);
    setObjectName(QStringLiteral("desktopNotificationWindow"));
    setAutoFillBackground(true);
    setFrameStyle(QFrame::Box | QFrame::Plain);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(14, 10, 14, 12);
    layout->setSpacing(4);
    auto* title = new QLabel(summary, this);
    QFont bold = title->font();
    bold.setBold(true);
    title->setFont(bold);
    title->setTextFormat(Qt::PlainText);
    layout->addWidget(title);
    if (!body.isEmpty()) {
      auto* text = new QLabel(body, this);
      text->setTextFormat(Qt::PlainText);
      text->setWordWrap(true);
      layout->addWidget(text);
    }
    setFixedWidth(320);
    markAsMessageWindow(this);
    QTimer::singleShot(kNotificationWindowSeconds * 1000, this, &QWidget::close);
  }

  // Where the layout wants the window.
  void place(const QPoint& at) {
    wanted_ = at;
    corrections_ = 0;
    if (pos() != at) move(at);
  }

 protected:
  // Shown again after a capture: the windows kept clear may have changed meanwhile.
  void showEvent(QShowEvent* event) override;
  // A window manager that lags behind may answer an earlier move after a later one: the last
  // place asked for is asked again (a few times, for a manager that places it elsewhere).
  void moveEvent(QMoveEvent* event) override {
    QFrame::moveEvent(event);
    if (!wanted_ || pos() == *wanted_ || corrections_ >= 3 || correcting_) return;
    correcting_ = true;
    QTimer::singleShot(50, this, [this] {
      correcting_ = false;
      if (!wanted_ || pos() == *wanted_) return;
      ++corrections_;
      move(*wanted_);
    });
  }
  void mousePressEvent(QMouseEvent*) override { close(); }
  void keyPressEvent(QKeyEvent* e) override {
    if (e->key() == Qt::Key_Escape) close();
    else QFrame::keyPressEvent(e);
  }

 private:
  std::optional<QPoint> wanted_;
  int corrections_ = 0;
  bool correcting_ = false;
};

// Open windows, top to bottom: a second message stacks below the first instead of hiding it.
QList<QPointer<NotificationWindow>>& openWindows() {
  static QList<QPointer<NotificationWindow>> windows;
  windows.removeAll(nullptr);
  return windows;
}

// Windows of ours the messages make room for while they show.
QList<QPointer<QWidget>>& keptClear() {
  static QList<QPointer<QWidget>> windows;
  windows.removeAll(nullptr);
  return windows;
}

constexpr int kMargin = 12;

// Stacks the shown messages (and `placing`, about to show) down the right of the primary
// display's work area, each below any window kept clear that it would cover.
void layOut(QWidget* placing = nullptr) {
  QRect area(0, 0, 1024, 768);
  if (QScreen* screen = QGuiApplication::primaryScreen()) area = screen->availableGeometry();
  int y = area.top() + kMargin;
  for (const auto& open : openWindows()) {
    if (open != placing && open->isHidden()) continue;
    QRect r(area.right() + 1 - kMargin - open->width(), y, open->width(), open->height());
    for (bool moved = true; moved;) {
      moved = false;
      for (const auto& clear : keptClear()) {
        if (!clear->isVisible()) continue;
        const QRect around = clear->frameGeometry().adjusted(-kMargin, -kMargin, kMargin, kMargin);
        if (around.intersects(r)) {
          r.moveTop(around.bottom() + 1);
          moved = true;
        }
      }
    }
    open->place(r.topLeft());
    y = r.bottom() + 1 + kMargin;
  }
}

// Lays the messages out again once a window kept clear showed, moved, resized or went.
class KeptClearWatch : public QObject {
 public:
  static KeptClearWatch& instance() {
    static auto* watch = new KeptClearWatch;
    return *watch;
  }
  // On the next loop turn, once for any number of changes.
  void layOutSoon() {
    if (pending_) return;
    pending_ = true;
    QTimer::singleShot(0, this, [this] {
      pending_ = false;
      layOut();
    });
  }

 protected:
  bool eventFilter(QObject*, QEvent* event) override {
    switch (event->type()) {
      case QEvent::Show:
      case QEvent::Hide:
      case QEvent::Move:
      case QEvent::Resize:
        layOutSoon();
        break;
      default:
        break;
    }
    return false;
  }

 private:
  bool pending_ = false;
};

void NotificationWindow::showEvent(QShowEvent* event) {
  QFrame::showEvent(event);
  KeptClearWatch::instance().layOutSoon();
}

}  // namespace

constexpr const char* kMessageWindowProperty = "kavroMessageWindow";

void markAsMessageWindow(QWidget* window) {
  if (window) window->setProperty(kMessageWindowProperty, true);
}

bool isMessageWindow(const QWidget* window) { return window && window->property(kMessageWindowProperty).toBool(); }

void keepNotificationWindowsClearOf(QWidget* window) {
  if (!window || keptClear().contains(window)) return;
  keptClear().append(window);
  window->installEventFilter(&KeptClearWatch::instance());
  if (window->isVisible()) layOut();
}

void showNotificationWindow(const QString& summary, const QString& body) {
  if (!qobject_cast<QGuiApplication*>(QCoreApplication::instance())) return;
  auto* w = new NotificationWindow(summary, body);
  w->adjustSize();
  // adjustSize() wraps the text at the width the label would like, wider than the window's
  // fixed one: the height is that of the text wrapped at the window's own width.
  if (QLayout* layout = w->layout(); layout && layout->hasHeightForWidth())
    w->resize(w->width(), layout->totalHeightForWidth(w->width()));
  openWindows().append(w);
  layOut(w);
  w->show();
  w->raise();
  w->activateWindow();  // so Esc reaches it
}

void showDesktopNotification(const QString& summary, const QString& body) {
  QDBusConnection bus = QDBusConnection::sessionBus();
  if (!bus.isConnected()) {
    showNotificationWindow(summary, body);
    return;
  }
  QDBusMessage call = QDBusMessage::createMethodCall("org.freedesktop.Notifications", "/org/freedesktop/Notifications",
                                                     "org.freedesktop.Notifications", "Notify");
  // No auto-start: a bus without a notification service must not start one or wait for it; the
  // bus then answers with an error at once and our own window takes over.
  call.setAutoStartService(false);
  call << appinfo::localizedDisplayName() << uint(0) << QStringLiteral("kavro") << summary << body << QStringList()
       << QVariantMap() << int(-1);
  // A service that takes the call and hangs would keep the message back for the bus's own
  // 25 s: past a short wait it is taken as absent.
  auto* watcher =
      new QDBusPendingCallWatcher(bus.asyncCall(call, kNotificationAnswerMs), QCoreApplication::instance());
  QObject::connect(watcher, &QDBusPendingCallWatcher::finished, [summary, body](QDBusPendingCallWatcher* w) {
    if (w->isError()) showNotificationWindow(summary, body);
    w->deleteLater();
  });
}

}  // namespace platform
