#include "flow/ZRLocalizedStrings.h"

#include <QHash>

QString zrLocalizedString(const QString& key) {
  static const QHash<QString, QString> table = {
      {"Cancel", "Cancel"},
      {"Converting", "Converting…"},
      {"ConvertingAndCopy%@", "Converting and copying to %@…"},
      {"downloadPath", "Downloads"},
      // In the save dialog, which speaks Chinese like every file dialog of the program.
      {"extension", "格式:"},
      {"high", "High"},
      {"standard", "Standard"},
      {"current time", "Current time"},
      {"remaining time", "Remaining time"},
      {"resolution", "Quality"},
      {"high resolution", "High quality"},
      {"standard resolution", "Standard quality"},
      {"Finish", "Copy to the clipboard"},
      {"Exist", "Discard"},
      {"Save", "Save"},
      {"Start", "Start"},
      // The key itself is wider than the toolbar's button.
      {"FinishRecord", "Finish"},
      // A recording that could not be written, and why.
      {"RecordFailed", "录屏失败，录像没有保存。"},
      {"RecordFailedNoSpace", "磁盘空间不足。请腾出一些空间后再录制。"},
      {"RecordFailedQuota", "磁盘配额已用完。请腾出一些空间后再录制。"},
      {"RecordFailedTooLarge", "录像超出了系统允许的文件大小。"},
      {"RecordFailedNoPermission", "没有权限写入录像文件夹。"},
      {"RecordFailedDisk", "写入磁盘时出错。"},
  };
  return table.value(key, key);
}
