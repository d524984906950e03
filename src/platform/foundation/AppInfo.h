#pragma once
// The application's information table: what a bundle's information dictionary holds
// elsewhere (identifier, display name, version, store flag, supply id).
#include <QString>
#include <QVariant>

namespace platform::appinfo {

// "CFBundleIdentifier", "CFBundleDisplayName", "CFBundleShortVersionString", "appleStore",
// "SupplyID", "CFBundleName", "CFBundleVersion", "CFBundleDisplayName.zh_CN"; an unknown key gives an invalid QVariant.
QVariant value(const QString& key);

QString bundleIdentifier();
// The program's own name ("Kavro"): what identifies it (its windows' owner, the version line).
QString displayName();
// The name its users see in menus, titles and the about window ("卡沃").
QString localizedDisplayName();
QString shortVersion();
bool isStoreEdition();

// Tests change single entries; an invalid value restores the built-in one.
void setValueForTesting(const QString& key, const QVariant& value);
void resetForTesting();

}  // namespace platform::appinfo
