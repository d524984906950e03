#pragma once
// The player tests' recording, delegates and the agent's window opened on it.
#include <gtest/gtest.h>

#include <QApplication>
#include <QPainter>
#include <QPointer>
#include <QTest>
#include <QThread>

#include "Statistic/ZRStatisticManager.h"
#include "export/ZRExportWaitingWindowController.h"
#include "flow/ZRMovieWriter.h"
#include "flow/ZRRecordSetting.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/ui/Pasteboard.h"
#include "platform/ui/Screen.h"
#include "player/ZRPlayerAgent.h"
#include "player/ZRPlayerViewController.h"
#include "support/TestEnvironment.h"

namespace {

constexpr int kWidth = 320, kHeight = 180, kFps = 20;
constexpr double kSeconds = 3.0;

QColor colourOfSecond(int second) {
  static const QColor colours[] = {QColor(220, 30, 30), QColor(30, 200, 40), QColor(40, 60, 230)};
  return colours[std::clamp(second, 0, 2)];
}

class PlayerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    platform::UserDefaults::resetStandardUserDefaults();
    ZRRecordSetting::resetForTesting();
    ZRExportWaitingWindowController::setCloseDelaysForTesting(0.01, 0.02);
    platform::Pasteboard::resetGeneralPasteboardForTesting();
    ASSERT_TRUE(home.isValid());
    movie = writeMovie("raw.mov");
  }
  void TearDown() override {
    ZRPlayerAgent::forceClean();
    QApplication::processEvents();
    ZRExportWaitingWindowController::setCloseDelaysForTesting(1.0, 2.0);
    ZRRecordSetting::resetForTesting();
    platform::UserDefaults::resetStandardUserDefaults();
  }

  QString writeMovie(const QString& name, double seconds = kSeconds, int fps = kFps) {
    const QString path = home.path() + "/" + name;
    ZRMovieWriter writer;
    QString error;
    EXPECT_TRUE(writer.open(path, kWidth, kHeight, fps, &error)) << error.toStdString();
    for (int i = 0; i < int(seconds * fps); ++i) {
      QImage frame(kWidth, kHeight, QImage::Format_RGB32);
      frame.fill(colourOfSecond(i / fps));
      QPainter painter(&frame);
      for (int bit = 0; bit < 6; ++bit)
        painter.fillRect(bit * 16, 0, 16, 16, (i >> bit) & 1 ? Qt::white : Qt::black);
      painter.end();
      EXPECT_TRUE(writer.writeFrame(frame, i, &error));
    }
    EXPECT_TRUE(writer.finish(&error));
    return path;
  }

  static quint64 counter(const QString& key) {
    return ZRStatisticManager::defaultStatisticManager()->counterSnapshot().value(key);
  }

  kavro::testing::IsolatedHome home;
  QString movie;
};

class Transport : public QObject, public ZRTransport {
 public:
  std::vector<double> currentTimes;
  double minTime = -1, maxTime = -1;
  int completions = 0, refreshes = 0;
  void setCurrentTime(double t) override { currentTimes.push_back(t); }
  void setTrimSliderMinTime(double a, double b) override { minTime = a, maxTime = b; }
  void playbackComplete() override { ++completions; }
  void refreshStatus() override { ++refreshes; }
};

class ResultDelegate : public QObject, public ZRPlayerViewControllerDelegate, public ZRExportWaitingWindowControllerDelegate {
 public:
  int calls = 0;
  QString path;
  bool copy = false;
  std::optional<ZRError> error;
  bool onMainThread = false;
  void didFinishSavingToPath(const QString& p, bool c, const std::optional<ZRError>& e) override {
    ++calls;
    path = p;
    copy = c;
    error = e;
    onMainThread = QThread::currentThread() == qApp->thread();
  }
};

class AgentDelegate : public QObject, public ZRPlayerAgentDelegate {
 public:
  std::vector<std::string> calls;
  QString path;
  std::optional<ZRError> error;
  void didFinishExportingWithSavePath(const QString& p, bool copy, const std::optional<ZRError>& e) override {
    calls.push_back(copy ? "plain copy" : "plain save");
    path = p;
    error = e;
  }
  void didFinishExportingWithParloSession(const std::shared_ptr<const ZRParloSessionInfo>&, const QString& p,
                                          bool copy, const std::optional<ZRError>& e) override {
    calls.push_back(copy ? "parlo copy" : "parlo save");
    path = p;
    error = e;
  }
};

class PlayerRoadTest : public PlayerTest {
 protected:
  // Opens the recording in the agent's window and waits until it is ready.
  ZRPlayerViewController* open(const std::shared_ptr<const ZRParloSessionInfo>& session = nullptr) {
    ZRPlayerAgent* agent = ZRPlayerAgent::sharedInstance();
    agent->setDelegate(&delegate);
    if (session)
      agent->playVideoForParloWithURL(QUrl::fromLocalFile(movie), platform::Screen::mainScreen(), session);
    else
      agent->playVideoWithURL(QUrl::fromLocalFile(movie), platform::Screen::mainScreen());
    EXPECT_TRUE(QTest::qWaitFor([&] { return agent->playWindowController() != nullptr; }, 5000));
    if (!agent->playWindowController()) return nullptr;
    window = agent->playWindowController()->window();
    ZRPlayerViewController* controller = agent->playWindowController()->playerViewController();
    EXPECT_TRUE(QTest::qWaitFor([&] { return controller->upperTrimTime() > 2.9; }, 20000));
    return controller;
  }
  AgentDelegate delegate;
  QPointer<QWidget> window;
};

}  // namespace
