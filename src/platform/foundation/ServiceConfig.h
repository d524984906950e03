#pragma once
// Outside services (sticker server, object storage, share page, statistics, crash reports)
// are configured in one file, $XDG_CONFIG_HOME/Kavro/services.json:
//   { "stickers": { "baseUrl": "https://..." }, "statistics": { "url": "..." }, ... }
// A service without an entry is unconfigured: its callers do nothing and say so. Nothing
// talks to a host the user did not name here. Each service is an object of strings: an entry of
// another kind reads as absent, and a file that cannot be read or holds no JSON object
// configures nothing.
#include <QString>
#include <QVariant>
#include <QVariantMap>

namespace platform::services {

// The service's settings; empty when the service is not configured.
QVariantMap settings(const QString& service);
QVariant value(const QString& service, const QString& key);
// Configured: the service's entry exists and has the key (when one is given).
bool isConfigured(const QString& service, const QString& requiredKey = QString());

QString configPath();

// What is wrong with the file, for the user: empty when it is fine or absent. Reads the file.
struct Problem {
  QString reason;   // e.g. "最外层是数组，不是对象"; several are joined by "；"
  QString logText;  // the same for the log: "the top level is an array, not an object"
  bool wholeFile = false;  // nothing of the file is used, rather than a few entries
  bool isEmpty() const { return reason.isEmpty(); }
};
Problem problem();
// Tests replace the whole table; an empty map reads the file again.
void setForTesting(const QVariantMap& table);

}  // namespace platform::services
