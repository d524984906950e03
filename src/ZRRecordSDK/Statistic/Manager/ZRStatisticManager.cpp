#include "Statistic/Manager/ZRStatisticManager.h"

#include <mutex>

#include "Statistic/QUIB/QUIB+TESK/SerializationTESK/TeskClass.h"
#include "platform/foundation/UserDefaults.h"

namespace {
// Counter updates are read-modify-write on the store; one lock keeps them whole.
std::mutex g_counterMutex;

quint64 counterValue(const QVariant& v) { return teskIsNumber(v) ? v.toULongLong() : 0; }
}  // namespace

ZRStatisticManager* ZRStatisticManager::defaultStatisticManager() {
  static ZRStatisticManager* instance = new ZRStatisticManager;
  return instance;
}

const QStringList& ZRStatisticManager::countKeyArray() {
  static const QStringList keys{
      "ZR_Record_All_Count",           "ZR_Record_Hotkey_Count",    "ZR_Record_Toolbar_Count",
      "ZR_Record_Menu_Count",          "ZR_Record_Switch_Count",    "ZR_Record_Cancle_Count",
      "ZR_Record_Success_Count",       "ZR_Play_PlayButton_Count",  "ZR_Trim_Save_Count",
      "ZR_Trim_Save_Mov_Count",        "ZR_Trim_Save_Mp4_Count",    "ZR_Trim_Save_Gif_Count",
      "ZR_Trim_CopytoPasteboard_Count", "ZR_Trim_Cancel_Count",     "ZR_Record_Error_Count",
      "ZR_Trim_Save_Cancel_Count",     "ZR_Record_Toolbar_Start_Count", "ZR_Record_toolbar_Finish_Count",
      "ZR_HD_Save_Mov_Count",          "ZR_HD_Save_Mp4_Count",      "ZR_HD_Save_Gif_Count",
      "ZR_Normal_Save_Mov_Count",      "ZR_Normal_Save_Mp4_Count",  "ZR_Normal_Save_Gif_Count"};
  return keys;
}

void ZRStatisticManager::statisticEvent(const QString& key) {
  if (!countKeyArray().contains(key)) return;
  std::lock_guard lock(g_counterMutex);
  setStatValue(QVariant::fromValue<qulonglong>(unsignedIntegerStatValueForKey(key) + 1), key);
}

QVariant ZRStatisticManager::statValueForKey(const QString& key) const {
  return platform::UserDefaults::standardUserDefaults()->objectForKey(key);
}

quint64 ZRStatisticManager::unsignedIntegerStatValueForKey(const QString& key) const {
  return counterValue(statValueForKey(key));
}

void ZRStatisticManager::setStatValue(const QVariant& value, const QString& key) {
  auto* defaults = platform::UserDefaults::standardUserDefaults();
  defaults->setObject(value, key);
  defaults->synchronize();
}
