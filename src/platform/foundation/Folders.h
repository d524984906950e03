#pragma once
// Standard folders. The user folders are the XDG user directories (created when missing);
// private data lives under $XDG_DATA_HOME/Kavro, caches under $XDG_CACHE_HOME/Kavro and
// configuration under $XDG_CONFIG_HOME/Kavro.
#include <QString>

namespace platform::folders {

QString home();      // $HOME, as the process sees it
QString realHome();  // the home directory of the real user from the user database

// The XDG user folders. Each is created when missing; an empty string when it cannot be.
QString downloads();
QString documents();
QString desktop();
QString pictures();

// Our private folders (0700, made so when they are ours and more open):
QString appData();  // $XDG_DATA_HOME/Kavro, created when missing
QString cache();    // $XDG_CACHE_HOME/Kavro, created when missing
QString config();   // $XDG_CONFIG_HOME/Kavro, not created (the defaults store creates it on write)

// Creates the folder and its parents; true when it exists afterwards.
bool ensure(const QString& path);
// The same for a private folder of ours: made 0700 whatever the umask, and one of ours that is
// more open is closed. False when it cannot be had or is another user's.
bool ensurePrivate(const QString& path);

// The recording library's raw movies (appData()/Record, not created); empty when there is no
// data folder.
QString recordings();
// Whether a name is one the recording library gives its files there: a 15-digit time stamp,
// maybe "-N", then ".mov", ".mp4" or ".gif". Only such files are ever removed from it.
bool isRecordingName(const QString& fileName);

}  // namespace platform::folders
