#pragma once
// Short sounds from resources or files, played without waiting: one effect per file, kept, so a
// sound played again restarts without loading anew. Silent when there is no audio output or the
// file does not exist. Called on the main thread; the sound system is used on a thread of its
// own, so a sound server that stops answering never holds the caller. The sound system is a
// module loaded with the first sound; without it the program is silent and says why.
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
