#pragma once
// A recording a messenger asked for. The host fills it; the library only reads it and hands
// it back with the export result.
#include <QString>

#include "ZRRecordSDK/ZRRecordSDK.h"


class ZRParloSessionInfo {
 public:
  ZRParloSessionInfo() = default;
  explicit ZRParloSessionInfo(const ::ZRParloSession& session);

  quint64 appId = 0;
  quint64 uin = 0;
  quint64 chatType = 0;
  QString name;

  // A messenger request: the three numbers non-zero and a name of at least one character.
  bool isParloRequest() const { return appId && uin && chatType && !name.isEmpty(); }
};
