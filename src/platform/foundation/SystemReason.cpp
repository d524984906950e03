#include "platform/foundation/SystemReason.h"

#include <cerrno>
#include <cstring>
#include <iterator>

namespace platform {

namespace {

const struct {
  int number;
  const char* said;
} kReasons[] = {
    {ENOSPC, "磁盘空间不足"},
    {EDQUOT, "超出磁盘配额"},
    {ENOENT, "文件夹不存在"},
    {EACCES, "没有写入权限"},
    {EPERM, "没有写入权限"},
    {EROFS, "磁盘是只读的"},
    {ENAMETOOLONG, "文件名太长"},
    {EISDIR, "同名的文件夹已存在"},
    {ENOTDIR, "路径中有同名的文件"},
    {EIO, "磁盘读写出错"},
    {ENOMEM, "内存不足"},
    {EMFILE, "打开的文件太多"},
    {ENFILE, "打开的文件太多"},
    {EFBIG, "文件太大"},
    {EEXIST, "文件已存在"},
};

}  // namespace

QString shortReason(int errorNumber) {
  for (const auto& r : kReasons)
    if (r.number == errorNumber) return QString::fromUtf8(r.said);
  return {};
}

QString shortReasonIn(const QString& reason) {
  if (reason.isEmpty()) return {};
  for (const auto& r : kReasons)
    if (reason.contains(QString::fromLocal8Bit(std::strerror(r.number)))) return QString::fromUtf8(r.said);
  return {};
}

}  // namespace platform
