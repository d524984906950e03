/*
 * Records, as text lines in one shared log, the calls a ZRRecordManager makes on its selection,
 * capture and player stages. FlowTest owns the log and three FakeClass holders, builds a
 * ZRRecordStages table of lambdas over them, and installs it before each test. A test pushes the
 * flow on with post(), runs queued work with drain(), and compares the lines that take() returns.
 * The fakes do no work of their own, so a test fires the stored delegate or completion handler by
 * hand.
 */
#pragma once
// Stages that write down what the record manager asks of them, installed in place of the
// library's own, with a fresh home and a manual clock for every test.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QStringList>
#include <memory>

#include "flow/ZRRecordManager.h"
#include "flow/ZRRecordStages.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/ui/Screen.h"
#include "support/ManualScheduler.h"
#include "support/TestEnvironment.h"

namespace zrtest {

class FakeSelect final : public ZRSelectStage {
 public:
  explicit FakeSelect(QStringList& log) : log_(log) {}
  void setDelegate(ZRSelectManagerDelegate* delegate) override { delegate_.set(delegate); }
  bool startSelectWithSwitch(bool withSwitch) override {
    // The line is written before the answer is chosen, so a refused start is logged too.
    log_ << QString("select start %1").arg(withSwitch);
    return !refuse;
  }
  ZRSelectManagerDelegate* delegate() const { return delegate_.get(); }
  // Belongs to the instance, so a stage created anew after forceClean accepts again.
  bool refuse = false;

 private:
  QStringList& log_;
  ZRWeakDelegate<ZRSelectManagerDelegate> delegate_;
};

class FakeCapture final : public ZRCaptureStage {
 public:
  explicit FakeCapture(QStringList& log) : log_(log) {}
  void setRecordCompletionHandler(RecordCompletionHandler handler) override { handler_ = std::move(handler); }
  void setupRecordWithDisplayID(quint32 displayID, const QRectF& r) override {
    log_ << QString("capture setup %1 %2,%3 %4x%5").arg(displayID).arg(r.x()).arg(r.y()).arg(r.width()).arg(r.height());
  }
  void startRecord() override { log_ << "capture start"; }
  // Returns a copy, so a test can still call the handler after forceClean has destroyed this fake.
  RecordCompletionHandler handler() const { return handler_; }

 private:
  QStringList& log_;
  RecordCompletionHandler handler_;
};

class FakePlayer final : public ZRPlayerStage {
 public:
  explicit FakePlayer(QStringList& log) : log_(log) {}
  void setDelegate(ZRPlayerAgentDelegate* delegate) override { delegate_.set(delegate); }
  void playVideoWithURL(const QUrl& url, const platform::Screen&) override {
    log_ << "player play " + url.fileName();
  }
  void playVideoForParloWithURL(const QUrl& url, const platform::Screen&,
                                const std::shared_ptr<const ZRParloSessionInfo>& session) override {
    log_ << "player parlo " + url.fileName() + " " + (session ? session->name : "-");
  }
  ZRPlayerAgentDelegate* delegate() const { return delegate_.get(); }

 private:
  QStringList& log_;
  ZRWeakDelegate<ZRPlayerAgentDelegate> delegate_;
};

// One stage class: created on first use, dropped by forceClean, both written down.
template <class Fake>
struct FakeClass {
  FakeClass(QStringList& log, const char* name) : log(log), name(name) {}
  Fake* sharedInstance() {
    if (!instance) {
      instance = std::make_unique<Fake>(log);
      log << QString("%1 new").arg(name);
    }
    return instance.get();
  }
  void forceClean() {
    // Cleaning an absent stage writes nothing, so a "clean" line proves that there was an instance
    // to drop.
    if (!instance) return;
    log << QString("%1 clean").arg(name);
    instance.reset();
  }
  QStringList& log;
  const char* name;
  std::unique_ptr<Fake> instance;
};

class FlowTest : public ::testing::Test {
 public:
  void SetUp() override {
    // The home is in place before the stores are reset, so that what they read and write next lies
    // under it.
    home_ = std::make_unique<kavro::testing::IsolatedHome>();
    platform::UserDefaults::resetStandardUserDefaults();
    ZRRecordManager::resetForTesting();
    platform::NotificationCenter::defaultCenter()->removeAllForTesting();
    // Hands over the address of a member, which stays valid until TearDown takes it back with
    // nullptr.
    ZRRecordStages::setCurrentForTesting(&stages_);
  }
  void TearDown() override {
    ZRRecordStages::setCurrentForTesting(nullptr);
    ZRRecordManager::resetForTesting();
    // Runs after the manager is dropped, so blocks and deletions it left behind finish while the
    // log and the fakes still exist.
    drain();
    platform::NotificationCenter::defaultCenter()->removeAllForTesting();
    platform::UserDefaults::resetStandardUserDefaults();
  }

  // Runs main-queue blocks and frees dropped objects.
  static void drain() {
    QCoreApplication::sendPostedEvents();
    // Outside a running event loop the plain call above leaves DeferredDelete events queued, so
    // they are asked for by type.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  }
  static void post(const char* name, const QVariantMap& userInfo = {}) {
    platform::NotificationCenter::defaultCenter()->post(name, {}, userInfo);
  }
  static QVariantMap selection(quint32 displayID, const QRectF& rect) {
    return {{ZRSelectDiplayIDValue, displayID}, {ZRSelectRectValue, rect}};
  }
  // Lines written since the last call.
  QStringList take() {
    // Only the mark moves; the log keeps its whole history, which some tests search with filter()
    // after a take().
    QStringList out = log.mid(taken_);
    taken_ = log.size();
    return out;
  }

  // Declared before the holders, which bind a reference to it, and therefore destroyed after them.
  QStringList log;
  FakeClass<FakeSelect> select{log, "select"};
  FakeClass<FakeCapture> capture{log, "capture"};
  FakeClass<FakePlayer> player{log, "player"};
  kavro::testing::ManualScheduler clock;

 private:
  ZRRecordStages makeStages() {
    ZRRecordStages s;
    // The lambdas ask the holder at each call, so a stage that was cleaned is created afresh on
    // the next request.
    s.select = {[this] { return select.sharedInstance(); }, [this] { select.forceClean(); }};
    s.capture = {[this] { return capture.sharedInstance(); }, [this] { capture.forceClean(); }};
    s.player = {[this] { return player.sharedInstance(); }, [this] { player.forceClean(); }};
    return s;
  }
  std::unique_ptr<kavro::testing::IsolatedHome> home_;
  ZRRecordStages stages_ = makeStages();
  qsizetype taken_ = 0;
};

}  // namespace zrtest
