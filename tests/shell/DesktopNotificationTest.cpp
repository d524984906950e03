// What the user must learn while no window of ours shows goes to the desktop's notification
// service: settings set aside or not saved, and no tray to show the icon in.
#include <QApplication>
#include <QTimer>
#include <QElapsedTimer>
#include <QDBusContext>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QLayout>
#include <QPointer>
#include <QTest>

#include "ShellFixture.h"
#include "platform/foundation/Dispatch.h"
#include "platform/foundation/ServiceConfig.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/ui/DesktopNotification.h"
#include "platform/ui/StatusItem.h"
#include "shell/AppDelegate.h"
#include "support/ManualScheduler.h"
#include "support/NotificationRecorder.h"
#include "support/SmallDisk.h"

using namespace shelltest;
using kavro::testing::NotificationRecorder;

namespace {

// A notification service that takes every call and never answers it, on a connection of its
// own, as a hung desktop service does.
class HungNotificationService : public QObject, protected QDBusContext {
  Q_OBJECT
  Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Notifications")
 public:
  bool start() {
    bus_ = QDBusConnection::connectToBus(QDBusConnection::SessionBus, QStringLiteral("kavro-hung-notifications"));
    return bus_.isConnected() &&
           bus_.registerObject("/org/freedesktop/Notifications", this, QDBusConnection::ExportScriptableSlots) &&
           bus_.registerService("org.freedesktop.Notifications");
  }
  ~HungNotificationService() override {
    bus_.unregisterService("org.freedesktop.Notifications");
    bus_.unregisterObject("/org/freedesktop/Notifications");
    QDBusConnection::disconnectFromBus(QStringLiteral("kavro-hung-notifications"));
  }
  int calls = 0;

 public slots:
  Q_SCRIPTABLE uint Notify(const QString&, uint, const QString&, const QString&, const QString&, const QStringList&,
                           const QVariantMap&, int) {
    ++calls;
    setDelayedReply(true);  // and no reply ever
    return 0;
  }

 private:
  QDBusConnection bus_{QString()};
};

class DesktopNotificationTest : public ShellTest {
 protected:
  void SetUp() override {
    ShellTest::SetUp();
    ASSERT_TRUE(recorder_.start()) << "no session bus of our own, or the name is taken";
  }
  QStringList shown() const {
    QStringList out;
    for (const auto& s : recorder_.shown) out << s.summary + " | " + s.body;
    return out;
  }
  NotificationRecorder recorder_;
};

TEST_F(DesktopNotificationTest, SettingsSetAsideOrNotSavedAreToldOnTheDesktop) {
  const QString folder = settings_.homePath() + "/.config/Kavro";
  ASSERT_TRUE(QDir().mkpath(folder));
  QFile corrupt(folder + "/defaults.json");
  ASSERT_TRUE(corrupt.open(QIODevice::WriteOnly));
  corrupt.write("{\"timetocapture\": 9,,, broken");
  corrupt.close();

  AppDelegate delegate;
  delegate.applicationDidFinishLaunching();
  ASSERT_TRUE(QTest::qWaitFor([&] { return recorder_.shown.size() == 1; }, 10000));
  EXPECT_EQ(recorder_.shown[0].summary, QStringLiteral("卡沃的设置无法读取"));
  const QString aside = platform::UserDefaults::standardUserDefaults()->setAsidePath();
  ASSERT_FALSE(aside.isEmpty());
  EXPECT_EQ(recorder_.shown[0].body, QStringLiteral("原设置文件已移到 %1，现使用默认设置。").arg(aside));

  // A full disk is told once, not at every change.
  kavro::testing::SmallDisk disk(64, folder);
  ASSERT_TRUE(disk.isValid()) << disk.error().toStdString();
  disk.fill();
  Setting::sharedInstance()->setTimeToCapture(9);
  Setting::sharedInstance()->setTimeToCapture(10);
  ASSERT_TRUE(QTest::qWaitFor([&] { return recorder_.shown.size() == 2; }, 10000));
  EXPECT_EQ(shown().last(), QStringLiteral("卡沃无法保存设置 | 磁盘空间不足"));
  // A notice of our own queued behind whatever the two changes queued, and sent over the same
  // connection: once it is in, a second disk-full notice would be in before it.
  platform::dispatch::async([] { platform::showDesktopNotification(QStringLiteral("later"), QString()); });
  ASSERT_TRUE(QTest::qWaitFor([&] { return recorder_.shown.size() >= 3; }, 10000));
  EXPECT_EQ(recorder_.shown.size(), 3) << shown().join('\n').toStdString();
  EXPECT_EQ(shown().last(), QStringLiteral("later | ")) << shown().join('\n').toStdString();
}

// A hand-edited hot key of the wrong kind: the default hot key holds, the user is told once,
// and the file keeps what the user wrote beside every other value.
TEST_F(DesktopNotificationTest, AWrongKindOfHotKeyComesBackAsTheDefaultWithANotice) {
  const QString folder = settings_.homePath() + "/.config/Kavro";
  ASSERT_TRUE(QDir().mkpath(folder));
  const QString file = folder + "/defaults.json";
  QFile settings(file);
  ASSERT_TRUE(settings.open(QIODevice::WriteOnly));
  settings.write(R"({"areahotkey": 5, "timetocapture": 9, "stringareahotkey": ["A"]})");
  settings.close();

  AppDelegate delegate;
  delegate.applicationDidFinishLaunching();
  ASSERT_TRUE(QTest::qWaitFor([&] { return !recorder_.shown.isEmpty(); }, 10000));
  EXPECT_EQ(shown().first(),
            QStringLiteral("卡沃的设置无法读取 | %1 中的设置 areahotkey、stringareahotkey 类型不对，现使用默认设置；"
                           "文件中的原值保持不变，直到重新设定这些设置。")
                .arg(file));
  EXPECT_TRUE(platform::x11::HotKeyCenter::sharedCenter()->isRegistered(Tray::hotKeyIdentifier(HotkeyMenuTypeArea)));
  Setting* s = Setting::sharedInstance();
  EXPECT_EQ(s->timeToCapture(), 9u);

  // Read again and again, and another setting changed: still one notice, and the file whole.
  for (int i = 0; i < 3; ++i) Tray::sharedInstance()->updateCaptureHotkeyEquivalent();
  s->setPlaySound(false);
  platform::dispatch::async([] { platform::showDesktopNotification(QStringLiteral("later"), QString()); });
  ASSERT_TRUE(QTest::qWaitFor([&] { return recorder_.shown.size() >= 2; }, 10000));
  EXPECT_EQ(shown().last(), QStringLiteral("later | ")) << shown().join('\n').toStdString();
  ASSERT_TRUE(settings.open(QIODevice::ReadOnly));
  EXPECT_EQ(QJsonDocument::fromJson(settings.readAll()).object(),
            QJsonDocument::fromJson(R"({"areahotkey": 5, "timetocapture": 9, "stringareahotkey": ["A"],
                                       "playsound": false})").object());
}

// A services file the program cannot use is told once per start, with the reason.
TEST_F(DesktopNotificationTest, ABadServicesFileIsToldOnceWithTheReason) {
  platform::services::setForTesting({});
  const QString file = platform::services::configPath();
  ASSERT_TRUE(QDir().mkpath(QFileInfo(file).absolutePath()));
  QFile services(file);
  ASSERT_TRUE(services.open(QIODevice::WriteOnly));
  services.write(R"([{"stickers": {"baseUrl": "http://127.0.0.1:1/"}}])");
  services.close();

  AppDelegate delegate;
  delegate.applicationDidFinishLaunching();
  ASSERT_TRUE(QTest::qWaitFor([&] { return !recorder_.shown.isEmpty(); }, 10000));
  EXPECT_EQ(shown().first(), QStringLiteral("卡沃的服务配置有误 | %1：最外层是数组，不是对象。所有外部服务都不会启用。").arg(file));
  // Lookups tell nothing more.
  for (int i = 0; i < 3; ++i) EXPECT_FALSE(platform::services::isConfigured("stickers", "baseUrl"));
  platform::dispatch::async([] { platform::showDesktopNotification(QStringLiteral("later"), QString()); });
  ASSERT_TRUE(QTest::qWaitFor([&] { return recorder_.shown.size() >= 2; }, 10000));
  EXPECT_EQ(recorder_.shown.size(), 2) << shown().join('\n').toStdString();
}

TEST_F(DesktopNotificationTest, WithoutATrayHostTheHotKeysThatReachUsAreTold) {
  ASSERT_FALSE(platform::StatusItem::isStatusBarAvailable()) << "a tray host runs on the test display";
  kavro::testing::ManualScheduler clock;
  Setting::sharedInstance()->setRecordHotKeyString(QString());
  Setting::sharedInstance()->setRecordCaptureHotKey({});
  Tray::sharedInstance();
  clock.advance(Tray::kTrayHostWaitSeconds - 0.5);
  QCoreApplication::processEvents();
  EXPECT_TRUE(recorder_.shown.isEmpty()) << "told before a late panel had its chance";
  clock.advance(1);
  ASSERT_TRUE(QTest::qWaitFor([&] { return recorder_.shown.size() == 1; }, 10000));
  EXPECT_EQ(shown().first(),
            QStringLiteral("卡沃正在运行 | 桌面没有显示托盘图标的区域。快捷键：区域截图 Ctrl+Shift+A，"
                           "窗口截图 Ctrl+Shift+S，全屏截图 Ctrl+Shift+D，定时截图 Ctrl+Shift+F"));
}

// No notification service on the bus: every message still shows, in a window of our own that
// holds the summary and body, stacks below an earlier one and closes on Esc.
TEST_F(ShellTest, WithoutANotificationServiceMessagesShowInOurOwnWindows) {
  const auto windowTitled = [](const QString& title) -> QWidget* {
    for (QWidget* w : QApplication::topLevelWidgets())
      if (w->isVisible() && w->windowTitle() == title) return w;
    return nullptr;
  };
  const auto texts = [](QWidget* w) {
    QStringList out;
    for (auto* label : w->findChildren<QLabel*>()) out << label->text();
    return out;
  };
  platform::showDesktopNotification(QStringLiteral("滚动截图未开启"), QStringLiteral("请在偏好设置中勾选“启用滚动截图”后再试。"));
  platform::showDesktopNotification(QStringLiteral("卡沃正在运行"), QStringLiteral("桌面没有显示托盘图标的区域。"));
  QWidget* first = nullptr;
  QWidget* second = nullptr;
  ASSERT_TRUE(QTest::qWaitFor([&] {
    return (first = windowTitled(QStringLiteral("滚动截图未开启"))) && (second = windowTitled(QStringLiteral("卡沃正在运行")));
  }, 10000));
  EXPECT_EQ(texts(first), (QStringList{QStringLiteral("滚动截图未开启"), QStringLiteral("请在偏好设置中勾选“启用滚动截图”后再试。")}));
  EXPECT_FALSE(first->isModal());
  EXPECT_FALSE(first->geometry().intersects(second->geometry())) << "the second message hides the first";

  QPointer<QWidget> closing(first);
  QTest::keyClick(first, Qt::Key_Escape);
  EXPECT_TRUE(QTest::qWaitFor([&] { return closing.isNull(); }, 5000));
  QPointer<QWidget> clicked(second);
  QTest::mouseClick(second, Qt::LeftButton);
  EXPECT_TRUE(QTest::qWaitFor([&] { return clicked.isNull(); }, 5000));
}

// A message window is exactly as tall as its text wrapped at the window's width: never cut off
// at its bottom (a text its hint wrapped wider), nor padded with a gap (one wrapped narrower).
TEST_F(ShellTest, OurMessageWindowIsAsTallAsItsWrappedText) {
  const QList<QPair<QString, QString>> messages = {
      {QStringLiteral("卡沃的设置无法读取"),
       QStringLiteral("/tmp/e2e_gates_tests-XfxwEp/.config/Kavro/defaults.json 中的设置 areahotkey 类型不对，"
                      "现使用默认设置；文件中的原值保持不变，直到重新设定这些设置。")},
      {QStringLiteral("卡沃正在运行"),
       QStringLiteral("桌面没有显示托盘图标的区域。快捷键：区域截图 Ctrl+Shift+A，窗口截图 Ctrl+Shift+S，全屏截图 "
                      "Ctrl+Shift+D，定时截图 Ctrl+Shift+F，录制屏幕 Ctrl+Shift+R")}};
  for (const auto& [summary, body] : messages) {
    SCOPED_TRACE(summary.toStdString());
    platform::showNotificationWindow(summary, body);
    QWidget* window = nullptr;
    ASSERT_TRUE(QTest::qWaitFor([&] {
      for (QWidget* w : QApplication::topLevelWidgets())
        if (w->isVisible() && w->windowTitle() == summary) window = w;
      return window != nullptr;
    }, 10000));
    const QList<QLabel*> labels = window->findChildren<QLabel*>();
    ASSERT_EQ(labels.size(), 2);
    EXPECT_GE(labels[1]->height(), labels[1]->heightForWidth(labels[1]->width())) << "its last lines are cut off";
    EXPECT_EQ(window->height(), window->layout()->totalHeightForWidth(window->width()));
    EXPECT_GE(labels[1]->height(), 3 * labels[1]->fontMetrics().lineSpacing()) << "it does not wrap";
    window->close();
  }
}

// With no tray host the capture prompt sits where the messages do, at the top right: a message
// makes room for it, whichever shows first, and takes its place again once it is gone.
TEST_F(ShellTest, OurMessageWindowsMakeRoomForTheCapturePrompt) {
  ASSERT_FALSE(platform::StatusItem::isStatusBarAvailable()) << "a tray host runs on the test display";
  kavro::testing::ManualScheduler clock;
  Tray* tray = Tray::sharedInstance();
  const auto notice = []() -> QWidget* {
    for (QWidget* w : QApplication::topLevelWidgets())
      if (w->isVisible() && w->windowTitle() == QStringLiteral("卡沃正在运行")) return w;
    return nullptr;
  };
  const auto apart = [](QWidget* a, QWidget* b) { return a && b && !a->frameGeometry().intersects(b->frameGeometry()); };

  // A capture right after the start: its prompt is up when the missing tray is told.
  clock.advance(Tray::kTrayHostWaitSeconds - 1);
  tray->showSpaceToEdit();
  QWidget* prompt = handoff_.prompt;
  ASSERT_TRUE(prompt && prompt->isVisible());
  clock.advance(1.5);
  ASSERT_TRUE(QTest::qWaitFor([&] { return notice(); }, 10000));
  QWidget* message = notice();
  const QRect alone(message->x(), QGuiApplication::primaryScreen()->availableGeometry().top() + 12, message->width(),
                    message->height());
  ASSERT_TRUE(alone.intersects(prompt->frameGeometry())) << "the test shows nothing: the two never meet";
  EXPECT_TRUE(QTest::qWaitFor([&] { return apart(message, prompt); }, 5000)) << message->y();

  // The prompt goes: the message goes back up; the next prompt pushes it down again.
  tray->closeAndReleaseSpaceToEdit();
  EXPECT_TRUE(QTest::qWaitFor([&] { return message->geometry() == alone; }, 5000)) << message->y();
  tray->showSpaceToEdit();
  prompt = handoff_.prompt;
  ASSERT_TRUE(prompt && prompt->isVisible());
  EXPECT_TRUE(QTest::qWaitFor([&] { return apart(message, prompt); }, 5000)) << message->y();
  EXPECT_TRUE(QGuiApplication::primaryScreen()->availableGeometry().contains(message->geometry()));
}

// A service that takes the message and hangs: our window shows it after a short wait, long
// before the bus's own 25 s, and the program goes on meanwhile.
TEST_F(ShellTest, AHungNotificationServiceGivesWayToOurWindowSoon) {
  HungNotificationService hung;
  ASSERT_TRUE(hung.start()) << "no session bus of our own, or the name is taken";
  int turns = 0;
  QTimer ticking;
  QObject::connect(&ticking, &QTimer::timeout, [&] { ++turns; });
  ticking.start(20);
  QElapsedTimer since;
  since.start();
  platform::showDesktopNotification(QStringLiteral("滚动截图未开启"), QStringLiteral("请在偏好设置中勾选“启用滚动截图”后再试。"));
  const auto shown = [] {
    for (QWidget* w : QApplication::topLevelWidgets())
      if (w->isVisible() && w->windowTitle() == QStringLiteral("滚动截图未开启")) return true;
    return false;
  };
  ASSERT_TRUE(QTest::qWaitFor(shown, 20000)) << "still waiting for the service";
  EXPECT_EQ(hung.calls, 1) << "the service never had the message: this is not the hang";
  EXPECT_GE(since.elapsed(), platform::kNotificationAnswerMs - 100) << "the service was not given its time";
  EXPECT_GT(turns, 10) << "the main loop stood still while waiting";
}

}  // namespace

#include "DesktopNotificationTest.moc"
