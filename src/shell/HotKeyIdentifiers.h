#pragma once
// The identifiers the tray registers its global hot keys under, in the order of
// HotkeyMenuType. Plain C: the launcher holds the same hot keys before the program is loaded.

namespace shell {

inline constexpr const char* kHotKeyIdentifiers[] = {"areacapturehotkey",   "windowcapturehotkey",
                                                     "desktopcapturehotkey", "timingcapturehotkey",
                                                     "scrollcapturehotkey", "recordcapturehotkey"};
inline constexpr int kHotKeyIdentifierCount = int(sizeof kHotKeyIdentifiers / sizeof kHotKeyIdentifiers[0]);

}  // namespace shell
