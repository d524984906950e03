#include "flow/ZRLocalizedStrings.h"

#include <QHash>
#include <cerrno>

QString zrLocalizedString(const QString& key) {
  // The program speaks Chinese; only file-type names stay as they are written.
  static const QHash<QString, QString> table = {
      // The selection and its toolbar.
      {"Please select the recording area", "请选择录制区域"},
      {"Start", "开始"},
      // The key itself is wider than the toolbar's button.
      {"FinishRecord", "完成"},
      // The player: its title, the overlay's titles and tool tips.
      {"Kavro", "卡沃"},
      {"high", "高清"},
      {"standard", "标清"},
      {"current time", "当前时间"},
      {"remaining time", "剩余时间"},
      {"resolution", "清晰度"},
      {"high resolution", "高清画质"},
      {"standard resolution", "标清画质"},
      {"Finish", "复制到剪贴板"},
      {"Exist", "放弃"},
      {"Save", "保存"},
      {"PlayFailed", "这段录像无法播放。"},
      // The export window and the save dialog's format chooser.
      {"Cancel", "取消"},
      {"Converting", "正在转换…"},
      {"ConvertingAndCopy%@", "正在转换并复制到%@…"},
      {"downloadPath", "下载文件夹"},
      {"extension", "格式:"},  // as the editor's save dialog says it
      // Failures: what failed, then why when the system said why.
      {"RecordFailed", "录屏失败，录像没有保存。"},
      {"ExportFailed", "导出失败，文件没有保存。"},
      {"FailedNoSpace", "磁盘空间不足。请腾出一些空间后再试。"},
      {"FailedQuota", "磁盘配额已用完。请腾出一些空间后再试。"},
      {"FailedTooLarge", "文件超出了系统允许的大小。"},
      {"FailedNoPermission", "没有权限写入这个文件夹。"},
      {"FailedNoFolder", "文件夹不存在。"},
      {"FailedDisk", "写入磁盘时出错。"},
  };
  return table.value(key, key);
}

QString zrSystemFailureReason(int code) {
  switch (code) {
    case ENOSPC: return zrLocalizedString("FailedNoSpace");
    case EDQUOT: return zrLocalizedString("FailedQuota");
    case EFBIG: return zrLocalizedString("FailedTooLarge");
    case EACCES:
    case EPERM:
    case EROFS: return zrLocalizedString("FailedNoPermission");
    case ENOENT:
    case ENOTDIR: return zrLocalizedString("FailedNoFolder");
    case EIO: return zrLocalizedString("FailedDisk");
    default: return QString();
  }
}
