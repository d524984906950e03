#pragma once
// The global hot keys as the program last held them, kept in a small file of the user's
// configuration, so that the launcher can hold the same keys from the moment the tray icon
// shows until the program grabs its own. Shared by the program (HotKeyCenter writes the file)
// and the launcher (reads it), which links nothing but libc and xcb: no allocation, no C++
// library.
//
// The file, text:
//   kavro hotkeys 1
//   <identifier> <keysym> <modifiers>
//   ...
// one line per hot key, each ended by a newline; the keysym and the X modifier mask (without
// the lock modifiers) in lower-case hexadecimal without a prefix.
#include <cstddef>
#include <cstdint>

namespace platform::x11::earlyhotkeys {

inline constexpr const char kFileName[] = "hotkeys";  // in the configuration folder
inline constexpr int kMaxCombos = 16;
inline constexpr int kMaxNameLength = 31;
inline constexpr size_t kMaxFileBytes = 4096;

struct Combo {
  char name[kMaxNameLength + 1];  // the hot key's identifier
  uint32_t keysym;
  uint16_t modifiers;
};

// The file's text, 0-terminated; its length, or 0 when it does not fit in `size`, a name is
// not a plain word or a combo could not be read back.
size_t format(const Combo* combos, int count, char* out, size_t size);

// The combos of a file's text. The whole text is refused (-1) for anything but the format
// above with at most `max` lines, each naming one of `names` once, a keysym from 1 to
// 0x1fffffff and modifiers within 0xff without Lock: a damaged or foreign file grabs nothing.
int parse(const char* text, size_t size, const char* const* names, int nameCount, Combo* out, int max);

// Reads and parses the file: -1 when it is missing, not a regular file, larger than
// kMaxFileBytes or refused by parse().
int readFile(const char* path, const char* const* names, int nameCount, Combo* out, int max);

}  // namespace platform::x11::earlyhotkeys
