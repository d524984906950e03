#pragma once
// What the sound module offers, looked up by name once it is loaded.
#include <QObject>
#include <QString>

#define KAVRO_SOUND_MODULE "libplatform_sound.so"
#define KAVRO_SOUND_PLAY "kavro_sound_play"

// Plays the sound file at `path` (":/..." for a resource), keeping one effect per path as a
// child of `host`. Called on the host's thread only.
using KavroSoundPlay = void (*)(QObject* host, const QString& path);
