#pragma once
// Short WAV sounds from resources or files, played without waiting, each file read once.
// Silent, with a line in the log, when there is no sound server or the file is not a sound we
// play. Called on the main thread; the sound server is talked to on a thread of the sound
// module's own, so a server that stops answering never holds the caller. The module is loaded
// with the first sound; without it the program is silent and says why.
#include <QByteArray>
#include <QString>
#include <functional>

namespace platform::sound {

// Starts the sound at the path (":/..." for a resource).
void play(const QString& path);

// Tests see every play request (the path) instead of hearing it; an empty function restores
// playing.
void setPlayerForTesting(std::function<void(const QString& path)> player);
// The module file to load at the first sound, in place of the real one (before any sound).
void setModuleForTesting(const QByteArray& file);

}  // namespace platform::sound
