#pragma once
// What the sound module offers, looked up by name once it is loaded.

#define KAVRO_SOUND_MODULE "libplatform_sound.so"
#define KAVRO_SOUND_PLAY "kavro_sound_play"
#define KAVRO_SOUND_FINISH "kavro_sound_finish"

// Plays the WAV file at `path` (UTF-8; ":/..." for a resource). Any thread; it only queues the
// sound for the module's own thread and never waits for the sound server.
using KavroSoundPlay = void (*)(const char* path);
// Stops the module's thread and lets go of the server, at the program's end. After it, sounds
// are dropped.
using KavroSoundFinish = void (*)();
