#pragma once
// Short WAV sounds from resources or files, played without waiting, each file read once.
// Silent, with a line in the log, when there is no sound server or the file is not a sound we
// play. Called on the main thread; each sound is played by a short-lived process of our own
// (kavro-sound), so the sound server's client library never loads here and a server that stops
// answering never holds the caller. Without that program the sounds are silent and say why.
#include <QString>
#include <functional>

namespace platform::sound {

// Starts the sound at the path (":/..." for a resource).
void play(const QString& path);

// Tests see every play request (the path) instead of hearing it; an empty function restores
// playing.
void setPlayerForTesting(std::function<void(const QString& path)> player);
// The player program to start for each sound, in place of the real one (before any sound).
void setHelperForTesting(const QString& path);

}  // namespace platform::sound
