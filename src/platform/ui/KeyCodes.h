#pragma once
// Virtual key codes and modifier masks with the model's numbers, and their mapping to and
// from Qt keys and X11 keysyms.
//
// Key codes are those of the standard US layout table the stored hot keys use (A 0, S 1,
// ..., Return 36, Tab 48, Space 49, Delete (the backspace key) 51, Escape 53, arrows 123-126).
// On Linux a key gets the code of the symbol it produces on the current layout, not of its
// physical position: the key that types "z" is KeyCode::Z on every layout.
//
// Modifiers: Ctrl is Control, Alt is Option, Super is Command. In-application shortcuts that
// the model gives with Command use Ctrl on Linux; shortcutFlags() swaps the two bits so that
// a Command-based shortcut table reads a Ctrl press as Command.
#include <QString>
#include <Qt>
#include <QtGlobal>

namespace platform {

namespace Modifier {
inline constexpr quint64 CapsLock = 0x10000;
inline constexpr quint64 Shift = 0x20000;
inline constexpr quint64 Control = 0x40000;
inline constexpr quint64 Option = 0x80000;
inline constexpr quint64 Command = 0x100000;
inline constexpr quint64 NumericPad = 0x200000;  // keypad keys and the arrow keys
inline constexpr quint64 Help = 0x400000;
inline constexpr quint64 Function = 0x800000;  // arrows, F-keys, Home, End, Page Up/Down, Fwd Delete
// The device-independent bits; the lower 16 bits are never set here.
inline constexpr quint64 DeviceIndependentMask = 0xffff0000;
}  // namespace Modifier

namespace KeyCode {
inline constexpr quint16 A = 0, S = 1, D = 2, F = 3, H = 4, G = 5, Z = 6, X = 7, C = 8, V = 9;
inline constexpr quint16 B = 11, Q = 12, W = 13, E = 14, R = 15, Y = 16, T = 17;
inline constexpr quint16 Digit1 = 18, Digit2 = 19, Digit3 = 20, Digit4 = 21, Digit6 = 22, Digit5 = 23;
inline constexpr quint16 Equal = 24, Digit9 = 25, Digit7 = 26, Minus = 27, Digit8 = 28, Digit0 = 29;
inline constexpr quint16 RightBracket = 30, O = 31, U = 32, LeftBracket = 33, I = 34, P = 35;
inline constexpr quint16 Return = 36, L = 37, J = 38, Quote = 39, K = 40, Semicolon = 41;
inline constexpr quint16 Backslash = 42, Comma = 43, Slash = 44, N = 45, M = 46, Period = 47;
inline constexpr quint16 Tab = 48, Space = 49, Grave = 50;
inline constexpr quint16 Delete = 51;  // the backspace key
inline constexpr quint16 Backspace = Delete;
inline constexpr quint16 Escape = 53, RightCommand = 54, Command = 55, Shift = 56, CapsLock = 57;
inline constexpr quint16 Option = 58, Control = 59, RightShift = 60, RightOption = 61;
inline constexpr quint16 RightControl = 62, Function = 63, F17 = 64;
inline constexpr quint16 KeypadDecimal = 65, KeypadMultiply = 67, KeypadPlus = 69, KeypadClear = 71;
inline constexpr quint16 VolumeUp = 72, VolumeDown = 73, Mute = 74;
inline constexpr quint16 KeypadDivide = 75, KeypadEnter = 76, KeypadMinus = 78, F18 = 79, F19 = 80;
inline constexpr quint16 KeypadEquals = 81, Keypad0 = 82, Keypad1 = 83, Keypad2 = 84, Keypad3 = 85;
inline constexpr quint16 Keypad4 = 86, Keypad5 = 87, Keypad6 = 88, Keypad7 = 89, F20 = 90;
inline constexpr quint16 Keypad8 = 91, Keypad9 = 92;
inline constexpr quint16 F5 = 96, F6 = 97, F7 = 98, F3 = 99, F8 = 100, F9 = 101, F11 = 103;
inline constexpr quint16 F13 = 105, F16 = 106, F14 = 107, F10 = 109, F12 = 111, F15 = 113;
inline constexpr quint16 Help = 114;  // also the Insert key
inline constexpr quint16 Home = 115, PageUp = 116, ForwardDelete = 117, F4 = 118, End = 119;
inline constexpr quint16 F2 = 120, PageDown = 121, F1 = 122;
inline constexpr quint16 LeftArrow = 123, RightArrow = 124, DownArrow = 125, UpArrow = 126;
// No code: keys outside the table.
inline constexpr quint16 Unknown = 0xffff;
}  // namespace KeyCode

// --- Qt and X11 to codes ----------------------------------------------------------------
// The code of a Qt key; `keypad` tells keypad keys apart (Qt::KeypadModifier).
quint16 keyCodeForQtKey(int qtKey, bool keypad = false);
// The code of an X11 keysym (either case of a letter; shifted symbols give their key's code).
quint16 keyCodeForKeysym(quint32 keysym);
// The code of a Qt key event's key: the keysym when the platform gives one (it tells left
// from right modifier keys), else the Qt key.
quint16 keyCodeForKeyEvent(int qtKey, Qt::KeyboardModifiers modifiers, quint32 nativeKeysym);

// --- codes to Qt and X11 -------------------------------------------------------------------
// The unshifted Qt key of a code (letters as Qt::Key_A...), or 0. Keypad codes give the Qt
// key the keypad produces (use with Qt::KeypadModifier).
int qtKeyForKeyCode(quint16 keyCode);
// The unshifted keysym of a code (letters lower case), or 0.
quint32 keysymForKeyCode(quint16 keyCode);
bool isKeypadKeyCode(quint16 keyCode);
// Shift, Control, Option, Command (left or right), Caps Lock, Function.
bool isModifierKeyCode(quint16 keyCode);
// The modifier mask a modifier key sets (0 for other keys).
quint64 modifierFlagForKeyCode(quint16 keyCode);

// --- modifiers ------------------------------------------------------------------------------
quint64 modifierFlagsFromQt(Qt::KeyboardModifiers modifiers);
Qt::KeyboardModifiers qtModifiersFromFlags(quint64 flags);
// Control and Command exchanged (see above).
quint64 shortcutFlags(quint64 flags);
// The function-key and numeric-pad bits a key carries by itself (arrows: both).
quint64 intrinsicFlagsForKeyCode(quint16 keyCode);

// --- characters and display --------------------------------------------------------------
// What the key types without modifiers except Shift: letters in lower case (upper with
// `shift`), shifted symbols with `shift`, control characters for Return "\r", Tab "\t",
// Escape "\x1b", Backspace "\b", Forward Delete "\x7f", and private-use characters for the
// arrows (U+F700 up, U+F701 down, U+F702 left, U+F703 right), F-keys (U+F704 onwards),
// Home U+F729, End U+F72B, Page Up U+F72C, Page Down U+F72D, Help U+F746.
QString charactersForKeyCode(quint16 keyCode, bool shift = false);
// The key's label in shortcut displays: "A", "1", "=", "↩", "⇥", "Space", "⌫", "⎋", "⌦",
// "←", "→", "↓", "↑", "F1"...
QString keyDisplayString(quint16 keyCode);
// Modifier glyphs in the usual order: ⌃ Control, ⌥ Option, ⇧ Shift, ⌘ Command.
QString modifierDisplayString(quint64 flags);
// "⌃⇧A": modifiers, then the key.
QString keyComboDisplayString(quint16 keyCode, quint64 flags);
// The same combination as people on this system read it: "⌃⇧A" becomes "Ctrl+Shift+A",
// "⌘⌥↩" "Alt+Super+Return". Stored combos keep their glyphs; this is for showing them.
QString shortcutText(const QString& comboDisplayString);

// The same in the form Linux desktops show shortcuts: "Ctrl+Shift+A", "Alt+Space", "Super+F5",
// "Ctrl+Return". Modifiers in the order Ctrl, Alt, Shift, Super; keys named as words where the
// glyph form uses a symbol ("Backspace", "Esc", "Left", "PgUp"), keypad keys as "Num+5".
// Empty for a key outside the table.
QString keyLinuxDisplayString(quint16 keyCode);
// "Ctrl+Shift+": each modifier followed by "+".
QString modifierLinuxDisplayString(quint64 flags);
QString keyComboLinuxDisplayString(quint16 keyCode, quint64 flags);

}  // namespace platform
