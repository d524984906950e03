// The exported functions a host calls.
#include <QDebug>
#include <memory>

#include "Statistic/QUIB/QUIB+TESK/RMIModelQUIB/LumStatAgent.h"
#include "Statistic/ZRStatisticManager.h"
#include "ZRRecordSDK/ZRRecordSDK.h"
#include "flow/ZRFileManager.h"
#include "flow/ZRRecordManager.h"
#include "flow/ZRRecordSetting.h"
#include "platform/foundation/ServiceConfig.h"

extern "C" {

// Returns 0 when a recording is already under way, a stage is unavailable or the selection does
// not start. The delegate is copied before that test, so even a refused call replaces it, and null
// clears it.
signed char ZRStartRecord(const ZRRecordManagerDelegate* delegate) {
  ZRRecordManager* manager = ZRRecordManager::sharedInstance();
  manager->setDelegate(delegate);
  return manager->startRecordWithSwitch(false);
}

signed char ZRStartRecordWithSwitch(const ZRRecordManagerDelegate* delegate) {
  ZRRecordManager* manager = ZRRecordManager::sharedInstance();
  manager->setDelegate(delegate);
  return manager->startRecordWithSwitch(true);
}

signed char ZRStartRecordForParlo(const ZRRecordManagerDelegate* delegate, const ZRParloSession* session) {
  ZRRecordManager* manager = ZRRecordManager::sharedInstance();
  manager->setDelegate(delegate);
  // Counted before the running test, so a refused request counts too.
  ZRStatisticManager::defaultStatisticManager()->statisticEvent("ZR_Record_Toolbar_Count");
  // The session is copied, name included, so the host's struct need not outlive the call. A null
  // session, or one that fails isParloRequest(), gets the ordinary player.
  return manager->startRecordWithSwitch(true, session ? std::make_shared<const ZRParloSessionInfo>(*session) : nullptr);
}

signed char ZRCancelRecord(void) {
  // Also closes the player and drops the manager. With no manager yet, one is made just to be
  // dropped, and the result is 1 either way.
  ZRRecordManager::sharedInstance()->forceClean();
  return 1;
}

// Asking creates the manager when there is none.
signed char ZRIsRecording(void) { return ZRRecordManager::sharedInstance()->isRecording(); }

void ZRRecordStatEvent(const char* key) {
  // Null is ignored, but an empty key is passed on.
  if (!key) return;
  ZRStatisticManager::defaultStatisticManager()->statisticEvent(QString::fromUtf8(key));
}

void ZRRecordSetChannel(const char* channel) {
  // Null or empty text keeps the channel set before.
  if (!channel || !*channel) return;
  ZRRecordSetting::sharedInstance()->setChannel(QString::fromUtf8(channel));
}

void ZRRecordStartStat(void) {
  if (!platform::services::isConfigured("statistics", "url")) {
    qInfo("ZRRecordSDK: no statistics service configured; usage counters stay on this machine");
    return;
  }
  LumQuibManager::defaultManager()->startStat();
}

void ZRRecordClearTempFiles(void) { ZRFileManager::sharedInstance()->clearFiles(); }

}  // extern "C"
