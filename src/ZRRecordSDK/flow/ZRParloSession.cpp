/*
 * Copies a host's session into Qt-owned values, taking a null name as empty.
 */
#include "flow/ZRParloSession.h"

ZRParloSessionInfo::ZRParloSessionInfo(const ::ZRParloSession& session)
    : appId(session.appId),
      uin(session.uin),
      chatType(session.chatType),
      name(session.name ? QString::fromUtf8(session.name) : QString()) {}
