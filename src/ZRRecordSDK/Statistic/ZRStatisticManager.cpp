/*
 * Counts usage events in the user-defaults store and reads the counts back for an upload.
 * statisticEvent raises one counter; readValues walks kProperties and yields the counts by key
 * and, when asked, the ordered list of values. After an upload, subtractStatistic takes the sent
 * counts off what is stored by then. These three hold the same lock, while the plain getters and
 * setStatValue take none.
 */
#include "Statistic/ZRStatisticManager.h"

#include <mutex>

#include "Statistic/QUIB/QUIB+TESK/SerializationTESK/TeskClass.h"
#include "flow/ZRRecordSetting.h"
#include "platform/foundation/UserDefaults.h"

namespace {

// Counter updates are read-modify-write on the store; one lock keeps them whole.
std::recursive_mutex g_counterMutex;

// Anything that is not a number reads as 0, so a missing or foreign entry restarts its counter at
// 1 with the next event.
quint64 counterValue(const QVariant& v) { return teskIsNumber(v) ? v.toULongLong() : 0; }

struct Property {
  const char* name;
  const char* key;  // null: the channel
};

// Upload order; the position gives the upload key (1000 + position).
const Property kProperties[] = {
    {"count_Record_All", "ZR_Record_All_Count"},
    {"count_Record_Hotkey", "ZR_Record_Hotkey_Count"},
    {"count_Record_Toolbar", "ZR_Record_Toolbar_Count"},
    {"count_Record_Menu", "ZR_Record_Menu_Count"},
    {"count_Record_Switch", "ZR_Record_Switch_Count"},
    {"count_Record_Cancel", "ZR_Record_Cancle_Count"},
    {"count_Record_Success", "ZR_Record_Success_Count"},
    {"count_PlayButton", "ZR_Play_PlayButton_Count"},
    {"count_ExitButton", "ZR_Trim_Cancel_Count"},
    {"count_SaveButton", "ZR_Trim_Save_Count"},
    {"count_SaveMov", "ZR_Trim_Save_Mov_Count"},
    {"count_SaveMp4", "ZR_Trim_Save_Mp4_Count"},
    {"count_SaveGif", "ZR_Trim_Save_Gif_Count"},
    {"count_Save_CancelButton", "ZR_Trim_Save_Cancel_Count"},
    {"count_CopyToPasteboard", "ZR_Trim_CopytoPasteboard_Count"},
    {"value_Channel", nullptr},
    {"count_Record_Error", "ZR_Record_Error_Count"},
    {"count_StartRecord", "ZR_Record_Toolbar_Start_Count"},
    {"count_FinishRecord", "ZR_Record_toolbar_Finish_Count"},
    {"count_HDSaveMov", "ZR_HD_Save_Mov_Count"},
    {"count_HDSaveMp4", "ZR_HD_Save_Mp4_Count"},
    {"count_HDSaveGif", "ZR_HD_Save_Gif_Count"},
    {"count_NormalSaveMov", "ZR_Normal_Save_Mov_Count"},
    {"count_NormalSaveMp4", "ZR_Normal_Save_Mp4_Count"},
    {"count_NormalSaveGif", "ZR_Normal_Save_Gif_Count"},
};

}  // namespace

ZRStatisticManager* ZRStatisticManager::defaultStatisticManager() {
  static ZRStatisticManager* instance = new ZRStatisticManager;
  return instance;
}

// Holds the same 24 keys as kProperties, in another order: ZR_Trim_Cancel_Count is 14th here and
// 9th there. A new counter belongs in both. With its key only here it would be counted but not
// read for upload; with its key only in kProperties, statisticEvent would ignore it.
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

const QStringList& ZRStatisticManager::propertyNames() {
  // Built once from the table readValues walks, so a name and its value share the same index.
  static const QStringList names = [] {
    QStringList out;
    for (const Property& p : kProperties) out << p.name;
    return out;
  }();
  return names;
}

QMap<QString, quint64> ZRStatisticManager::readValues(QVariantList* values) const {
  // Held over the whole walk, so no event or subtraction falls between two counters of one
  // reading.
  std::lock_guard lock(g_counterMutex);
  QMap<QString, quint64> counts;
  for (const Property& p : kProperties) {
    // The channel goes into the list at index 15 but not into the map, which holds only what can
    // be subtracted later. Its slot keeps the following values in place: ZR_Record_Error_Count
    // stays at index 16.
    if (!p.key) {
      if (values) *values << ZRRecordSetting::sharedInstance()->channel();
      continue;
    }
    const quint64 n = unsignedIntegerStatValueForKey(p.key);
    counts.insert(p.key, n);
    // Values are appended and the list is not cleared first, so a caller passes an empty one.
    if (values) *values << QVariant::fromValue<qulonglong>(n);
  }
  return counts;
}

QVariantList ZRStatisticManager::propertyValues() const {
  QVariantList values;
  readValues(&values);
  return values;
}

QMap<QString, quint64> ZRStatisticManager::counterSnapshot() const { return readValues(nullptr); }

void ZRStatisticManager::statisticEvent(const QString& key) {
  if (!countKeyArray().contains(key)) return;
  // The read, the addition and the write stay under one lock; otherwise two threads could both
  // read 4 and both store 5.
  std::lock_guard lock(g_counterMutex);
  setStatValue(QVariant::fromValue<qulonglong>(unsignedIntegerStatValueForKey(key) + 1), key);
}

// The snapshot and the subtraction lock separately, so an event between them survives: 5 read, 6
// stored by then, 1 left.
void ZRStatisticManager::resetStatistic() { subtractStatistic(counterSnapshot()); }

void ZRStatisticManager::subtractStatistic(const QMap<QString, quint64>& sent) {
  std::lock_guard lock(g_counterMutex);
  auto* defaults = platform::UserDefaults::standardUserDefaults();
  for (const QString& key : countKeyArray()) {
    const quint64 now = unsignedIntegerStatValueForKey(key);
    // A key absent from the map yields 0, so its count is written back unchanged.
    const quint64 taken = sent.value(key);
    // The comparison comes first because unsigned subtraction would wrap: 7 stored and 5 sent
    // leave 2, while 3 stored and 5 sent leave 0.
    defaults->setObject(QVariant::fromValue<qulonglong>(now > taken ? now - taken : 0), key);
  }
  // One synchronize serves all the keys, which is why the loop uses setObject rather than
  // setStatValue.
  defaults->synchronize();
}

QVariant ZRStatisticManager::statValueForKey(const QString& key) const {
  return platform::UserDefaults::standardUserDefaults()->objectForKey(key);
}

quint64 ZRStatisticManager::unsignedIntegerStatValueForKey(const QString& key) const {
  return counterValue(statValueForKey(key));
}

// Takes no lock and does not check the key against countKeyArray; a new value based on the old one
// needs g_counterMutex held around both steps, as statisticEvent does.
void ZRStatisticManager::setStatValue(const QVariant& value, const QString& key) {
  auto* defaults = platform::UserDefaults::standardUserDefaults();
  defaults->setObject(value, key);
  defaults->synchronize();
}
