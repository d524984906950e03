#include "flow/ZRRecordManager.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDebug>
#include <QGuiApplication>
#include <QMessageBox>
#include <QPointer>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <mutex>

#include "Statistic/ZRStatisticManager.h"
#include "flow/ZRFileManager.h"
#include "flow/ZRFailureMessage.h"
#include "flow/ZRRecordAgent.h"
#include "flow/ZRRecordSetting.h"
#include "platform/foundation/Dispatch.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/ui/Screen.h"

namespace {

std::mutex g_instanceMutex;
ZRRecordManager* g_instance = nullptr;

// Counts accepted starts, across managers, so a late completion can tell whether a newer
// recording began since its own.
std::atomic<quint64> g_flowGeneration{0};

const ZRRecordStages& stages() { return ZRRecordStages::current(); }

std::atomic<bool> g_leftoversCleared{false};

void count(const char* key) { ZRStatisticManager::defaultStatisticManager()->statisticEvent(key); }

void onMainThread(std::function<void()> fn) {
  if (platform::dispatch::isMainThread())
    fn();
  else
    platform::dispatch::async(std::move(fn));
}

QByteArray utf8OrNull(const std::optional<ZRError>& error) {
  if (!error) return QByteArray();
  const QString text = error->localizedDescription.isEmpty()
                           ? QString("%1 error %2").arg(error->domain).arg(error->code)
                           : error->localizedDescription;
  return text.toUtf8();
}

// The one message of a failed recording on the screen; a later failure replaces it.
QPointer<QMessageBox> g_failureMessage;

// Told as an export failure is told, in a message box with the player's title; there is no
// player to hold it, so it stands alone.
void showRecordingFailure(const ZRError& error) {
  qWarning().noquote() << "ZRRecordSDK: the recording failed:" << utf8OrNull(error);
  if (g_failureMessage) g_failureMessage->close();
  QMessageBox* box = zrFailureMessage("RecordFailed", error, nullptr);
  box->setObjectName("ZRRecordFailure");
  box->setWindowModality(Qt::NonModal);
  g_failureMessage = box;
  box->show();
  box->raise();
  box->activateWindow();
}

// The movie's end, on the main thread. Only a completion of the newest recording may touch
// the flow: an older one (finished, then a new start) at most opens its own player.
void completeRecording(const QPointer<ZRRecordManager>& weak, quint64 generation, const QUrl& fileURL,
                       const std::optional<ZRError>& error) {
  // A manager that was dropped (a cancel) counts as gone even before it is freed.
  ZRRecordManager* manager = weak && weak.data() == ZRRecordManager::existingInstance() ? weak.data() : nullptr;

  if (generation != g_flowGeneration.load()) {
    if (error) {
      showRecordingFailure(*error);
      return;
    }
    if (manager && stages().player.isAvailable()) {
      ZRPlayerStage* player = stages().player.sharedInstance();
      player->setDelegate(manager);
      player->playVideoWithURL(fileURL, platform::Screen::mainScreen());
    } else {
      qInfo().noquote() << "ZRRecordSDK: an earlier recording was written to" << fileURL.toLocalFile();
    }
    return;
  }

  stages().select.clean();
  if (!manager) return;  // cancelled meanwhile: the cancel cleaned the rest
  manager->handleRecordingEnded(fileURL, error);
}

}  // namespace

ZRRecordManager::ZRRecordManager() {
  screenCount_ = QGuiApplication::screens().size();
  // The program may end at any stage of a recording, and ends without asking the library:
  // its end is watched from the first recording on.
  static std::once_flag watched;
  std::call_once(watched, [] {
    if (QCoreApplication* app = QCoreApplication::instance())
      QObject::connect(app, &QCoreApplication::aboutToQuit, app, &ZRRecordManager::endEverythingForQuit);
  });
}

void ZRRecordManager::endEverythingForQuit() {
  // The main loop is over: every stage ends now, while the toolkit and our statics still stand.
  if (ZRRecordManager* manager = existingInstance()) manager->forceClean();
  const ZRRecordStages builtIn = ZRRecordStages::builtIn();
  builtIn.select.clean();
  builtIn.player.clean();  // an open player takes its raw movie with it, as a close does
  if (g_failureMessage) delete g_failureMessage.data();
  // A recording cut off here is cancelled: nobody will see it, so its movie goes with it.
  constexpr auto kLimit = std::chrono::seconds(5);
  if (!ZRRecordAgent::cancelEveryCaptureAndWait(kLimit))
    qWarning("ZRRecordSDK: a recording was still stopping %lld s after the program ended", qint64(kLimit.count()));
  // The windows closed above go now, and with them the player's and an export's threads.
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

ZRRecordManager::~ZRRecordManager() { platform::NotificationCenter::defaultCenter()->removeObservers(this); }

ZRRecordManager* ZRRecordManager::sharedInstance() {
  std::lock_guard lock(g_instanceMutex);
  if (!g_instance) g_instance = new ZRRecordManager;
  return g_instance;
}

ZRRecordManager* ZRRecordManager::existingInstance() {
  std::lock_guard lock(g_instanceMutex);
  return g_instance;
}

void ZRRecordManager::resetForTesting() {
  g_leftoversCleared = false;  // the next start is a run's first again
  ZRRecordManager* old = nullptr;
  {
    std::lock_guard lock(g_instanceMutex);
    std::swap(old, g_instance);
  }
  delete old;
}

void ZRRecordManager::resetLeftoversSweepForTesting() { g_leftoversCleared = false; }

void ZRRecordManager::dropSharedInstance() {
  {
    std::lock_guard lock(g_instanceMutex);
    if (g_instance == this) g_instance = nullptr;
  }
  deleteLater();
}

void ZRRecordManager::setDelegate(const ZRRecordManagerDelegate* delegate) {
  delegate_ = delegate ? *delegate : ZRRecordManagerDelegate{};
}

bool ZRRecordManager::stagesAvailable() const {
  if (!stages().select.isAvailable()) {
    qWarning("ZRRecordSDK: screen recording is not available: this build has no area selection");
    return false;
  }
  if (!stages().capture.isAvailable()) {
    qWarning("ZRRecordSDK: screen recording is not available: this build has no screen capture");
    return false;
  }
  return true;
}

bool ZRRecordManager::startRecordWithSwitch(bool withSwitch) { return startRecordWithSwitch(withSwitch, nullptr); }

bool ZRRecordManager::startRecordWithSwitch(bool withSwitch, std::shared_ptr<const ZRParloSessionInfo> requestSession) {
  if (isRecording_) return false;
  if (!stagesAvailable()) return false;
  isRecording_ = true;
  requestSession_ = std::move(requestSession);
  removeObservers();
  addObservers();
  if (!startSelectWithSwitch(withSwitch)) {
    // A selection that is still up goes on and ends through its own cancel; this start
    // leaves the flag as it found it.
    isRecording_ = false;
    return false;
  }
  ++g_flowGeneration;
  // Raw movies of a run that was killed, or whose player was lost, would stay for good.
  if (!g_leftoversCleared.exchange(true)) {
    platform::dispatch::globalQueue(platform::dispatch::Priority::Background).async([] {
      if (const int n = ZRFileManager::sharedInstance()->clearUnusedFiles())
        qInfo("ZRRecordSDK: removed %d raw recording%s left by an earlier run", n, n == 1 ? "" : "s");
    });
  }
  return true;
}

bool ZRRecordManager::startSelectWithSwitch(bool withSwitch) {
  count("ZR_Record_All_Count");
  ZRSelectStage* select = stages().select.sharedInstance();
  select->setDelegate(this);
  return select->startSelectWithSwitch(withSwitch);
}

void ZRRecordManager::addObservers() {
  auto* center = platform::NotificationCenter::defaultCenter();
  center->addObserver(this, ZRNotificationSelectDidFinish,
                      [this](const platform::Notification& n) { handleReceivedSelectDidFinishNotification(n); });
  center->addObserver(this, ZRNotificationSelectCountDownFinish,
                      [this](const platform::Notification&) { handleReceivedSelectCountDownFinishNotification(); });
  center->addObserver(this, ZRNotificationEndRecord,
                      [this](const platform::Notification&) { handleReceivedEndRecordNotification(); });
  center->addObserver(this, ZRNotificationCancelRecord, [this](const platform::Notification&) { recordDidCancel(); });
}

void ZRRecordManager::removeObservers() { platform::NotificationCenter::defaultCenter()->removeObservers(this); }

void ZRRecordManager::handleReceivedSelectDidFinishNotification(const platform::Notification& notification) {
  if (notification.userInfo.isEmpty()) return;
  const QRectF rect = notification.userInfo.value(ZRSelectRectValue).toRectF();
  const quint32 displayID = notification.userInfo.value(ZRSelectDiplayIDValue).toUInt();
  if (!stages().capture.isAvailable()) return;
  ZRCaptureStage* agent = stages().capture.sharedInstance();
  QPointer<ZRRecordManager> weak(this);
  const quint64 generation = g_flowGeneration.load();
  agent->setRecordCompletionHandler([weak, generation](const QUrl& fileURL, const std::optional<ZRError>& error) {
    platform::dispatch::async([weak, generation, fileURL, error] { completeRecording(weak, generation, fileURL, error); });
  });
  agent->setupRecordWithDisplayID(displayID, rect);
}

void ZRRecordManager::handleReceivedSelectCountDownFinishNotification() {
  if (stages().capture.isAvailable()) stages().capture.sharedInstance()->startRecord();
}

void ZRRecordManager::handleReceivedEndRecordNotification() {
  isRecording_ = false;
  stages().select.clean();
}

void ZRRecordManager::handleRecordingEnded(const QUrl& fileURL, const std::optional<ZRError>& error) {
  isRecording_ = false;
  if (!error) {
    openPlayerWindowWithVideoFileURL(fileURL);
    return;
  }
  showRecordingFailure(*error);
  stages().capture.clean();
  removeObservers();
}

void ZRRecordManager::openPlayerWindowWithVideoFileURL(const QUrl& fileURL) {
  if (!fileURL.isEmpty()) {
    if (stages().player.isAvailable()) {
      ZRPlayerStage* player = stages().player.sharedInstance();
      player->setDelegate(this);
      if (requestSession_ && requestSession_->isParloRequest())
        player->playVideoForParloWithURL(fileURL, platform::Screen::mainScreen(), requestSession_);
      else
        player->playVideoWithURL(fileURL, platform::Screen::mainScreen());
    } else {
      qInfo().noquote() << "ZRRecordSDK: the recording was written to" << fileURL.toLocalFile()
                        << "(this build has no player)";
    }
  }
  stages().capture.clean();
  removeObservers();
}

void ZRRecordManager::recordDidCancel() {
  count("ZR_Record_Cancle_Count");
  forceCleanWithoutClosePlayerWindow();
}

void ZRRecordManager::forceCleanWithoutClosePlayerWindow() { cleanUp(false); }

void ZRRecordManager::forceClean() { cleanUp(true); }

void ZRRecordManager::cleanUp(bool closePlayer) {
  removeObservers();
  isRecording_ = false;
  requestSession_.reset();
  stages().capture.clean();
  stages().select.clean();
  if (closePlayer) stages().player.clean();
  dropSharedInstance();
}

void ZRRecordManager::changeToOtherOperation() {
  isRecording_ = false;
  stages().capture.clean();
  stages().select.clean();
  if (delegate_.changeRecordToOtherOperation) delegate_.changeRecordToOtherOperation(delegate_.context, this);
  forceClean();
}

void ZRRecordManager::didFinishExportingWithSavePath(const QString& savePath, bool copyToPasteboard,
                                                     const std::optional<ZRError>& error) {
  QPointer<ZRRecordManager> weak(this);
  onMainThread([weak, savePath, copyToPasteboard, error] {
    if (!weak || !weak->delegate_.recordManagerWithSavingToPath) return;
    const QByteArray path = savePath.toUtf8(), message = utf8OrNull(error);
    weak->delegate_.recordManagerWithSavingToPath(weak->delegate_.context, weak.data(), path.constData(),
                                                  copyToPasteboard, error ? message.constData() : nullptr);
  });
}

void ZRRecordManager::didFinishExportingWithParloSession(const std::shared_ptr<const ZRParloSessionInfo>& session,
                                                         const QString& savePath, bool copyToPasteboard,
                                                         const std::optional<ZRError>& error) {
  QPointer<ZRRecordManager> weak(this);
  onMainThread([weak, session, savePath, copyToPasteboard, error] {
    if (weak && weak->delegate_.recordManagerWithSavingToPathParloSession) {
      const QByteArray path = savePath.toUtf8(), message = utf8OrNull(error);
      const QByteArray name = session ? session->name.toUtf8() : QByteArray();
      ::ZRParloSession c{};
      if (session) c = {session->appId, session->uin, session->chatType, name.constData()};
      weak->delegate_.recordManagerWithSavingToPathParloSession(weak->delegate_.context, weak.data(), path.constData(),
                                                                copyToPasteboard, error ? message.constData() : nullptr,
                                                                session ? &c : nullptr);
    }
    platform::dispatch::after(2.0, [] { stages().player.clean(); });
  });
}
