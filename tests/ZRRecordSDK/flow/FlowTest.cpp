// One recording from start to player, every way out, and the late completions of an earlier
// recording, driven through the exported functions with stages that write down each call.
#include <QAbstractButton>
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMessageBox>
#include <QThread>
#include <cerrno>
#include <thread>

#include "Statistic/ZRStatisticManager.h"
#include "ZRRecordSDK/ZRRecordSDK.h"
#include "ZRRecordSDK/flow/FlowFixture.h"
#include "flow/ZRFileManager.h"
#include "platform/foundation/Dispatch.h"
#include "platform/foundation/FilesInUse.h"

namespace zrtest {
namespace {

quint64 counter(const char* key) {
  return ZRStatisticManager::defaultStatisticManager()->unsignedIntegerStatValueForKey(key);
}

// The host's side of the delegate: every call it receives, with the thread it came on.
struct HostDelegate {
  QStringList calls;
  // Only ever narrowed with &=, so a single call from another thread turns it false for good. It
  // stays true when no call came, so a test has to check calls as well.
  bool onMainThread = true;
  // The table carries this object's address as its context, so the HostDelegate must stay in place
  // for as long as the flow may report to it. The lambdas capture nothing, as plain function
  // pointers require, and get the object back from their first argument.
  ZRRecordManagerDelegate table() {
    ZRRecordManagerDelegate d{};
    d.context = this;
    d.recordManagerWithSavingToPath = [](void* c, void*, const char* path, signed char copy, const char* error) {
      auto* self = static_cast<HostDelegate*>(c);
      self->onMainThread &= QThread::currentThread() == qApp->thread();
      self->calls << QString("saved %1 %2 %3").arg(path).arg(int(copy)).arg(error ? error : "-");
    };
    d.recordManagerWithSavingToPathParloSession = [](void* c, void*, const char* path, signed char copy,
                                                     const char* error, const ZRParloSession* s) {
      auto* self = static_cast<HostDelegate*>(c);
      self->onMainThread &= QThread::currentThread() == qApp->thread();
      // A missing session is written as "-/0", a missing error as "-".
      self->calls << QString("parlo saved %1 %2 %3 %4/%5").arg(path).arg(int(copy)).arg(error ? error : "-")
                         .arg(s ? s->name : "-").arg(s ? s->appId : 0);
    };
    d.changeRecordToOtherOperation = [](void* c, void*) { static_cast<HostDelegate*>(c)->calls << "other operation"; };
    return d;
  }
};

TEST_F(FlowTest, RecordingRoadFromStartToPlayer) {
  ASSERT_EQ(ZRStartRecord(nullptr), 1);
  EXPECT_EQ(ZRIsRecording(), 1);
  EXPECT_EQ(take(), QStringList({"select new", "select start 0"}));
  EXPECT_EQ(counter("ZR_Record_All_Count"), 1u);

  // A second start while the selection is up is refused and changes nothing.
  EXPECT_EQ(ZRStartRecord(nullptr), 0);
  // Both entry points share the same refusal, and the unchanged counter below shows that only
  // accepted starts are counted.
  EXPECT_EQ(ZRStartRecordWithSwitch(nullptr), 0);
  EXPECT_TRUE(take().isEmpty());
  EXPECT_EQ(counter("ZR_Record_All_Count"), 1u);

  post(ZRNotificationSelectDidFinish, selection(7, QRectF(10, 20, 300, 200)));
  EXPECT_EQ(take(), QStringList({"capture new", "capture setup 7 10,20 300x200"}));
  post(ZRNotificationSelectCountDownFinish);
  EXPECT_EQ(take(), QStringList({"capture start"}));
  // Ending clears the recording state and closes the selection at once, although no movie has been
  // reported yet. The capture stage is kept, because its completion is still to come.
  post(ZRNotificationEndRecord);
  EXPECT_EQ(ZRIsRecording(), 0);
  EXPECT_EQ(take(), QStringList({"select clean"}));

  // The movie output reports on a thread of its own; the flow moves on on the main thread.
  auto handler = capture.instance->handler();
  // The join guarantees that the handler has returned before the log is read, so the empty take()
  // below means that the work was queued, not that it was late.
  std::thread([&] { handler(QUrl::fromLocalFile("/r/20261234120000.mov"), std::nullopt); }).join();
  EXPECT_TRUE(take().isEmpty()) << "the completion ran off the main thread";
  drain();
  // The player is opened before the capture stage is cleaned.
  EXPECT_EQ(take(), QStringList({"player new", "player play 20261234120000.mov", "capture clean"}));
  ASSERT_TRUE(ZRRecordManager::hasSharedInstance());
  EXPECT_EQ(player.instance->delegate(), ZRRecordManager::existingInstance());

  // Playing: the manager observes nothing, and a new start runs beside the player.
  post(ZRNotificationCancelRecord);
  EXPECT_TRUE(take().isEmpty());
  EXPECT_EQ(ZRStartRecord(nullptr), 1);
  // The selection was cleaned at the end of the first recording, so this start creates it again.
  // No "player clean" line appears: the open player is left alone.
  EXPECT_EQ(take(), QStringList({"select new", "select start 0"}));
}

TEST_F(FlowTest, TheFirstStartClearsWhatNoRunningProgramHoldsInTheRecordingsFolderOnly) {
  const QString folder = ZRFileManager::sharedInstance()->pathStored();
  ASSERT_TRUE(QDir().mkpath(folder));
  // Writes a small file and sets its modification time, so that the age of each movie is under the
  // test's control.
  const auto make = [&](const QString& name, const QDateTime& written) {
    QFile f(folder + "/" + name);
    EXPECT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("raw");
    f.flush();  // else the write at close stamps the file anew
    EXPECT_TRUE(f.setFileTime(written, QFileDevice::FileModificationTime));
    return f.fileName();
  };
  // Unmarked, a day old and named with fifteen digits, as are the next two files.
  const QString earlier = make("202600101120000.mov", QDateTime::currentDateTime().addDays(-1));
  const QString unmarked = make("202603471200000.mov", QDateTime::currentDateTime().addSecs(1));
  // Still needed by this run (its player shows it), however old.
  const QString ours = make("202600101120001.mov", QDateTime::currentDateTime().addDays(-1));
  // Marking is the only thing that sets this file apart from the first one, which has the same age
  // and the same form of name.
  ASSERT_TRUE(platform::inuse::mark(ours));
  // Named as a camera or a user would: not the library's, never taken.
  const QString someoneElses = make("20260101120000.mov", QDateTime::currentDateTime().addDays(-1));
  // Makes the start below count as the first one again, whatever earlier tests in this process
  // did.
  ZRRecordManager::resetLeftoversSweepForTesting();
  ASSERT_EQ(ZRStartRecord(nullptr), 1);
  // The sweep runs on a global queue after the start has returned, so the files can be checked
  // only once those queues are idle.
  ASSERT_TRUE(platform::dispatch::waitForGlobalQueuesForTesting(10000));
  EXPECT_FALSE(QFileInfo::exists(earlier));
  EXPECT_FALSE(QFileInfo::exists(unmarked)) << "new, but no running program holds it";
  EXPECT_TRUE(QFileInfo::exists(ours)) << "a movie this run holds is not touched";
  EXPECT_TRUE(QFileInfo::exists(someoneElses));
  // Takes the mark back so that it does not outlast the test.
  platform::inuse::unmark(ours);
}

TEST_F(FlowTest, SelectionWithoutUserInfoSetsUpNothing) {
  ASSERT_EQ(ZRStartRecordWithSwitch(nullptr), 1);
  take();
  post(ZRNotificationSelectDidFinish);
  post(ZRNotificationSelectCountDownFinish);  // reaches a fresh agent that has nothing to write
  // Both posts are checked together: the capture stage is created and started, but there is no
  // "capture setup" line, since no display or rectangle was given.
  EXPECT_EQ(take(), QStringList({"capture new", "capture start"}));
  post(ZRNotificationCancelRecord);
  drain();
  EXPECT_FALSE(ZRRecordManager::hasSharedInstance());
}

TEST_F(FlowTest, EveryWayOutCleansItsStages) {
  // One way out with what it must leave behind: the exact order of the clean lines, whether the
  // cancel counter moves (a null counted means it must not), and whether the host is told of the
  // switch.
  struct Case {
    const char* name;
    std::function<void(FlowTest&)> leave;
    QStringList cleaned;
    const char* counted;
    bool hostToldOfSwitch;
  };
  const QList<Case> cases{
      {"cancel notification", [](FlowTest&) { post(ZRNotificationCancelRecord); },
       {"capture clean", "select clean"}, "ZR_Record_Cancle_Count", false},
      {"ZRCancelRecord", [](FlowTest&) { EXPECT_EQ(ZRCancelRecord(), 1); },
       {"capture clean", "select clean", "player clean"}, nullptr, false},
      {"switch to capture", [](FlowTest& t) { t.select.instance->delegate()->changeToOtherOperation(); },
       {"capture clean", "select clean", "player clean"}, nullptr, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    HostDelegate host;
    const ZRRecordManagerDelegate d = host.table();
    // A holder logs "clean" only for an existing instance, so without this player the lists could
    // not tell the cases apart.
    player.sharedInstance();  // an earlier recording's player
    ASSERT_EQ(ZRStartRecord(&d), 1);
    post(ZRNotificationSelectDidFinish, selection(1, QRectF(0, 0, 64, 64)));
    take();
    // All cases share one test and the first raises the counter, so each is measured against a
    // value read just before leaving.
    const quint64 cancels = counter("ZR_Record_Cancle_Count");
    c.leave(*this);
    EXPECT_EQ(take(), c.cleaned);
    EXPECT_EQ(counter("ZR_Record_Cancle_Count"), cancels + (c.counted ? 1 : 0));
    EXPECT_EQ(host.calls, c.hostToldOfSwitch ? QStringList{"other operation"} : QStringList{});
    // Checked before drain(), so the shared manager must be gone as soon as the way out returns.
    EXPECT_FALSE(ZRRecordManager::hasSharedInstance());
    drain();
    EXPECT_EQ(ZRIsRecording(), 0);
    // Nothing observes any more: the stages' notifications reach no manager.
    post(ZRNotificationSelectCountDownFinish);
    post(ZRNotificationEndRecord);
    EXPECT_TRUE(take().isEmpty());
    // Brings the fixture back to an empty state for the next case. After the cancel notification
    // the player is still there; the final take() swallows its "player clean" line.
    ZRRecordManager::resetForTesting();
    player.forceClean();
    select.forceClean();
    take();
  }
}

TEST_F(FlowTest, FailedRecordingClosesTheOverlayWithoutPlayer) {
  ASSERT_EQ(ZRStartRecord(nullptr), 1);
  post(ZRNotificationSelectDidFinish, selection(1, QRectF(0, 0, 64, 64)));
  post(ZRNotificationSelectCountDownFinish);
  take();
  // No end notification was posted, so the completion itself has to close the selection and clear
  // the recording state. handler() returns a copy, which lives on while the flow cleans the
  // capture stage during the drain.
  capture.instance->handler()(QUrl(), ZRError{"capture", 3, "disk full"});
  drain();
  EXPECT_EQ(take(), QStringList({"select clean", "capture clean"}));
  EXPECT_EQ(ZRIsRecording(), 0);
  // Unlike a cancel, a failure keeps the manager, and the next start has to work with it.
  EXPECT_TRUE(ZRRecordManager::hasSharedInstance());
  // The next recording starts and is followed again.
  ASSERT_EQ(ZRStartRecord(nullptr), 1);
  post(ZRNotificationSelectDidFinish, selection(2, QRectF(0, 0, 8, 8)));
  EXPECT_EQ(take(), QStringList({"select new", "select start 0", "capture new", "capture setup 2 0,0 8x8"}));
}

// The user sees why a recording was lost, in Chinese as the program's messages are, with the
// system's own words behind the details button; nothing else opens. An earlier recording that fails after a
// newer one began is told the same way.
TEST_F(FlowTest, AFailedRecordingTellsTheUserWhy) {
  // Matches on object name and visibility, so other top-level widgets and boxes already closed are
  // not counted.
  const auto shownMessages = [] {
    QList<QMessageBox*> boxes;
    for (QWidget* w : QApplication::topLevelWidgets())
      if (auto* box = qobject_cast<QMessageBox*>(w); box && box->isVisible() && box->objectName() == "ZRRecordFailure")
        boxes << box;
    return boxes;
  };
  // An empty says means that no reason is expected in the main text. That holds for a system error
  // without a text of its own, EINVAL, and for an error from another domain, even though both
  // carry a description.
  const struct {
    ZRError error;
    const char* says;
  } cases[] = {
      {{zr::kSystemErrorDomain, ENOSPC, "writing the movie: No space left on device"}, "磁盘空间不足"},
      {{zr::kSystemErrorDomain, EDQUOT, "writing the movie: Disk quota exceeded"}, "磁盘配额已用完"},
      {{zr::kSystemErrorDomain, EFBIG, "writing the movie: File too large"}, "文件超出了系统允许的大小"},
      {{zr::kSystemErrorDomain, EACCES, "cannot write /r/x.mov: Permission denied"}, "没有权限"},
      {{zr::kSystemErrorDomain, EINVAL, "writing the movie: Invalid argument"}, ""},
      {{"ZRRecordAgent", 1, "the display could not be read"}, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.says);
    // The first pass fails the current recording; the second ends it, starts a newer one and only
    // then reports the failure of the old one.
    for (const bool newerStarted : {false, true}) {
      ASSERT_EQ(ZRStartRecord(nullptr), 1);
      post(ZRNotificationSelectDidFinish, selection(1, QRectF(0, 0, 64, 64)));
      post(ZRNotificationSelectCountDownFinish);
      // Taken before the newer start, so it belongs to the recording that is going to fail.
      auto handler = capture.instance->handler();
      if (newerStarted) {
        // Needed before the second start, which would be refused while the selection is still up.
        post(ZRNotificationEndRecord);
        ASSERT_EQ(ZRStartRecord(nullptr), 1);
      }
      take();
      handler(QUrl(), c.error);
      drain();
      EXPECT_FALSE(take().join(' ').contains("player")) << "a failed recording opens no player";
      const QList<QMessageBox*> shown = shownMessages();
      // The box of the first pass is still open during the second, so this also proves that a
      // further failure does not stack a second box on top.
      ASSERT_EQ(shown.size(), 1) << "one message, however many failures came";
      EXPECT_EQ(shown.first()->text(), QString::fromUtf8("录屏失败，录像没有保存。"));
      // Why, in the user's words where the system said why; the program's own account only
      // behind the details button.
      if (*c.says) {
        EXPECT_TRUE(shown.first()->informativeText().contains(QString::fromUtf8(c.says)))
            << shown.first()->informativeText().toStdString();
      } else {
        EXPECT_EQ(shown.first()->informativeText(), "");
      }
      // The full description is kept here in every case, including those where the informative
      // text stays empty.
      EXPECT_EQ(shown.first()->detailedText(), c.error.localizedDescription);
      // Ends whatever this pass left running. After the second pass the newer selection is still
      // up and would refuse the next start.
      ZRCancelRecord();
      drain();
    }
    // The box is closed only after both passes, and the drain then lets the closing finish before
    // the next error is tried.
    for (QMessageBox* box : shownMessages()) box->button(QMessageBox::Ok)->click();
    drain();
    EXPECT_TRUE(shownMessages().isEmpty());
  }
}

TEST_F(FlowTest, LateCompletionOfAFinishedRecordingLeavesTheNewerOneAlone) {
  ASSERT_EQ(ZRStartRecord(nullptr), 1);
  post(ZRNotificationSelectDidFinish, selection(1, QRectF(0, 0, 64, 64)));
  post(ZRNotificationSelectCountDownFinish);
  post(ZRNotificationEndRecord);
  // Keeps the first recording's own completion, to be called once a second recording is under way.
  auto first = capture.instance->handler();
  ASSERT_EQ(ZRStartRecord(nullptr), 1);  // while the first movie is still being finished
  take();
  first(QUrl::fromLocalFile("/r/first.mov"), std::nullopt);
  drain();
  // The finished movie is still shown, but there is no "capture clean" line as in the plain run:
  // the newer recording needs that stage.
  EXPECT_EQ(take(), QStringList({"player new", "player play first.mov"}));
  EXPECT_EQ(ZRIsRecording(), 1);
  post(ZRNotificationSelectDidFinish, selection(3, QRectF(1, 2, 30, 40)));
  // A setup line without "capture new" before it shows that the capture instance survived the late
  // completion.
  EXPECT_EQ(take(), QStringList({"capture setup 3 1,2 30x40"}));
}

TEST_F(FlowTest, LateCompletionOfACancelledRecordingLeavesTheNewerOneAlone) {
  ASSERT_EQ(ZRStartRecord(nullptr), 1);
  post(ZRNotificationSelectDidFinish, selection(1, QRectF(0, 0, 64, 64)));
  // Copied out beforehand, because the cancel destroys the fake that stores it. The copy is then
  // called when the manager it was made for has been dropped and another has taken over.
  auto cancelled = capture.instance->handler();
  post(ZRNotificationCancelRecord);
  drain();
  ASSERT_EQ(ZRStartRecord(nullptr), 1);
  take();
  cancelled(QUrl(), ZRError{"capture", -1, "cancelled"});
  drain();
  // The old failure neither cleans the newer selection nor opens anything.
  EXPECT_TRUE(take().isEmpty());
  EXPECT_EQ(ZRIsRecording(), 1);

  // Without a newer start, the cancelled recording's completion only closes the overlay.
  post(ZRNotificationSelectDidFinish, selection(1, QRectF(0, 0, 64, 64)));
  auto second = capture.instance->handler();
  post(ZRNotificationCancelRecord);
  take();
  // The cancel has already cleaned the selection, so an overlay is put up by hand to give the late
  // completion something to close.
  select.sharedInstance();
  // Reports a finished movie without an error, and still no player line may follow, since the
  // recording was cancelled.
  second(QUrl::fromLocalFile("/r/x.mov"), std::nullopt);
  drain();
  EXPECT_EQ(take(), QStringList({"select new", "select clean"}));
}

TEST_F(FlowTest, RefusedSelectionLeavesRecordingOff) {
  // Created ahead of the start, so that the manager gets this very instance with the flag already
  // set.
  select.sharedInstance()->refuse = true;
  EXPECT_EQ(ZRStartRecord(nullptr), 0);
  EXPECT_EQ(ZRIsRecording(), 0);
  // Reaches the instance directly, which relies on the refused start having left the selection
  // stage in place.
  select.instance->refuse = false;
  EXPECT_EQ(ZRStartRecord(nullptr), 1);
}

TEST_F(FlowTest, MissingStagesRefuseTheStart) {
  // Begins with the working stages and empties only capture, so the start must be refused although
  // a selection could be shown.
  ZRRecordStages noCapture = ZRRecordStages::current();
  noCapture.capture = {};
  for (const ZRRecordStages& stages : {ZRRecordStages{}, noCapture}) {
    ZRRecordStages::setCurrentForTesting(&stages);
    EXPECT_EQ(ZRStartRecord(nullptr), 0);
    EXPECT_EQ(ZRIsRecording(), 0);
    // Cancelling succeeds even without stages to clean.
    EXPECT_EQ(ZRCancelRecord(), 1);
    drain();
  }
  EXPECT_TRUE(take().isEmpty()) << "a refused start reached a stage";
  EXPECT_EQ(counter("ZR_Record_All_Count"), 0u);
}

TEST_F(FlowTest, ExportResultReachesTheLatestDelegateOnTheMainThread) {
  // Two hosts, so that a result sent to the wrong one shows up in its own list of calls.
  HostDelegate refused, host;
  const ZRRecordManagerDelegate a = refused.table(), b = host.table();
  ASSERT_EQ(ZRStartRecord(&a), 1);
  EXPECT_EQ(ZRStartRecord(&b), 0);  // refused, yet the flow now reports to b
  post(ZRNotificationSelectDidFinish, selection(1, QRectF(0, 0, 64, 64)));
  post(ZRNotificationSelectCountDownFinish);
  post(ZRNotificationEndRecord);
  capture.instance->handler()(QUrl::fromLocalFile("/r/a.mov"), std::nullopt);
  drain();
  ZRPlayerAgentDelegate* agentDelegate = player.instance->delegate();
  ASSERT_NE(agentDelegate, nullptr);
  // Called from a worker thread, so the report to the host is queued for the main thread and waits
  // for the drain below.
  std::thread([&] { agentDelegate->didFinishExportingWithSavePath("/home/u/a.mp4", false, std::nullopt); }).join();
  agentDelegate->didFinishExportingWithSavePath("/home/u/b.gif", true, ZRError{"export", 2, "no space"});
  drain();
  // The second export comes first: it was reported on the main thread and reached the host at
  // once, while the worker's result was delivered by the drain.
  EXPECT_EQ(host.calls, QStringList({"saved /home/u/b.gif 1 no space", "saved /home/u/a.mp4 0 -"}));
  EXPECT_TRUE(host.onMainThread);
  EXPECT_TRUE(refused.calls.isEmpty());
}

TEST_F(FlowTest, MessengerRequestPlaysForTheSessionAndClosesThePlayerAfterTwoSeconds) {
  HostDelegate host;
  const ZRRecordManagerDelegate d = host.table();
  // In the host's log this session appears as "chat/11", its name followed by its appId.
  const ZRParloSession session{11, 22, 1, "chat"};
  ASSERT_EQ(ZRStartRecordForParlo(&d, &session), 1);
  EXPECT_EQ(ZRStartRecordForParlo(&d, &session), 0);
  EXPECT_EQ(counter("ZR_Record_Toolbar_Count"), 2u) << "a refused request counts too";
  // Only the accepted request counts as a recording, while the toolbar counter above has risen for
  // both.
  EXPECT_EQ(counter("ZR_Record_All_Count"), 1u);
  post(ZRNotificationSelectDidFinish, selection(1, QRectF(0, 0, 64, 64)));
  post(ZRNotificationSelectCountDownFinish);
  post(ZRNotificationEndRecord);
  capture.instance->handler()(QUrl::fromLocalFile("/r/p.mov"), std::nullopt);
  drain();
  take();
  // Searches the whole log, because the take() above has already moved the mark past this line.
  EXPECT_EQ(log.filter("player parlo"), QStringList({"player parlo p.mov chat"}));
  player.instance->delegate()->didFinishExportingWithParloSession(ZRRecordManager::existingInstance()->requestSession(),
                                                                  "/d/p.mp4", true, std::nullopt);
  // Checked without a drain: a result reported on the main thread reaches the host directly, and
  // through the session entry of the table instead of the plain one.
  EXPECT_EQ(host.calls, QStringList({"parlo saved /d/p.mp4 1 - chat/11"}));
  // The manual clock stands at 1.9 seconds here, just short of the two seconds, and at 2.1 after
  // the next step, so no real waiting is needed.
  clock.advance(1.9);
  drain();
  EXPECT_TRUE(take().isEmpty());
  clock.advance(0.2);
  drain();
  EXPECT_EQ(take(), QStringList({"player clean"}));
}

TEST_F(FlowTest, IncompleteMessengerSessionPlaysThePlainWay) {
  // The zero in the second field is the only difference from the complete session above. The start
  // is still accepted; what changes is the way the movie is played.
  const ZRParloSession session{11, 0, 1, "chat"};
  ASSERT_EQ(ZRStartRecordForParlo(nullptr, &session), 1);
  post(ZRNotificationSelectDidFinish, selection(1, QRectF(0, 0, 64, 64)));
  post(ZRNotificationEndRecord);
  capture.instance->handler()(QUrl::fromLocalFile("/r/q.mov"), std::nullopt);
  drain();
  // The filter "player p" matches both "player play" and "player parlo", so the list would also
  // show a session playback if one had been made.
  EXPECT_EQ(log.filter("player p"), QStringList({"player play q.mov"}));
}

TEST_F(FlowTest, CancelWithNothingRunningLeavesNoManager) {
  // Cancelling reports success even when there is nothing to cancel.
  EXPECT_EQ(ZRCancelRecord(), 1);
  EXPECT_FALSE(ZRRecordManager::hasSharedInstance());
  EXPECT_TRUE(take().isEmpty());
}

}  // namespace
}  // namespace zrtest
