#pragma once
// The sound player program (kavro-sound): plays one sound into the PulseAudio server and
// exits, so the sound server's client library and what it loads never stay in the program.
//
//   kavro-sound FORMAT RATE CHANNELS NAME REQUESTED_US
//
// FORMAT is one of the names below; the samples (interleaved, little-endian, whole frames, at
// most kMaxSoundBytes) come on standard input until its end. REQUESTED_US is the
// CLOCK_MONOTONIC time of the request in microseconds: a sound the server takes in later than
// kSoundTooLateUs after it is dropped, as it would come too late to mean anything. Standard
// error is also the answer: exit status 0 when the sound was played (or dropped as too late),
// otherwise its last line says why.

#define KAVRO_SOUND_PLAYER "kavro-sound"

namespace platform::sound {

constexpr const char* kSoundFormats[] = {"u8", "s16le", "s24le", "s32le", "float32le"};
constexpr long long kMaxSoundBytes = 16LL << 20;
constexpr long long kSoundTooLateUs = 1'000'000;
// The end of the last line a player says when it dropped its sound as too late (status 0).
constexpr const char* kSoundDroppedAsLate = "after it was asked for and was dropped";
// A server that has not taken the player in by then is given up.
constexpr long long kSoundConnectUs = 3'000'000;
// Beyond its own length, the time a sound may take to be heard before the server counts as
// stalled.
constexpr long long kSoundPlayGraceUs = 5'000'000;
// The samples must have arrived by then.
constexpr long long kSoundInputUs = 3'000'000;

}  // namespace platform::sound
