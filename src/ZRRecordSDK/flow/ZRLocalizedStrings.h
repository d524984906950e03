#pragma once
// The library's strings table: user-interface texts by key. A key without an entry shows
// itself.
#include <QString>

QString zrLocalizedString(const QString& key);
// Why a write failed, in the user's words, for the system's error numbers a user can act on
// (a full disk, no permission...); empty for the others.
QString zrSystemFailureReason(int code);
