#pragma once
// The library's strings table: user-interface texts by key. A key without an entry shows
// itself.
#include <QString>

QString zrLocalizedString(const QString& key);
