#include "platform/ui/KeyCodes.h"

#include <QHash>
#include <QStringList>
#include <utility>

namespace platform {

namespace {

enum KeyKind : quint8 { Plain, Keypad, FunctionKey, Arrow, ModifierKey };

struct KeyEntry {
  quint16 code;
  int qtKey;           // unshifted Qt key (keypad keys: the key Qt reports with KeypadModifier)
  quint32 keysym;      // unshifted X11 keysym
  int shiftedQtKey;    // Qt key of the shifted symbol, 0 when none
  quint32 shiftedSym;  // keysym of the shifted symbol, 0 when none
  KeyKind kind;
  const char16_t* display;  // label in shortcut displays; null: the unshifted character, upper case
};

// X11 keysym values (keysymdef.h): Latin-1 symbols are their code points.
constexpr quint32 XK_F1 = 0xffbe;

const KeyEntry kKeys[] = {
    {0, Qt::Key_A, 'a', 0, 'A', Plain, nullptr},
    {1, Qt::Key_S, 's', 0, 'S', Plain, nullptr},
    {2, Qt::Key_D, 'd', 0, 'D', Plain, nullptr},
    {3, Qt::Key_F, 'f', 0, 'F', Plain, nullptr},
    {4, Qt::Key_H, 'h', 0, 'H', Plain, nullptr},
    {5, Qt::Key_G, 'g', 0, 'G', Plain, nullptr},
    {6, Qt::Key_Z, 'z', 0, 'Z', Plain, nullptr},
    {7, Qt::Key_X, 'x', 0, 'X', Plain, nullptr},
    {8, Qt::Key_C, 'c', 0, 'C', Plain, nullptr},
    {9, Qt::Key_V, 'v', 0, 'V', Plain, nullptr},
    {11, Qt::Key_B, 'b', 0, 'B', Plain, nullptr},
    {12, Qt::Key_Q, 'q', 0, 'Q', Plain, nullptr},
    {13, Qt::Key_W, 'w', 0, 'W', Plain, nullptr},
    {14, Qt::Key_E, 'e', 0, 'E', Plain, nullptr},
    {15, Qt::Key_R, 'r', 0, 'R', Plain, nullptr},
    {16, Qt::Key_Y, 'y', 0, 'Y', Plain, nullptr},
    {17, Qt::Key_T, 't', 0, 'T', Plain, nullptr},
    {18, Qt::Key_1, '1', Qt::Key_Exclam, '!', Plain, nullptr},
    {19, Qt::Key_2, '2', Qt::Key_At, '@', Plain, nullptr},
    {20, Qt::Key_3, '3', Qt::Key_NumberSign, '#', Plain, nullptr},
    {21, Qt::Key_4, '4', Qt::Key_Dollar, '$', Plain, nullptr},
    {22, Qt::Key_6, '6', Qt::Key_AsciiCircum, '^', Plain, nullptr},
    {23, Qt::Key_5, '5', Qt::Key_Percent, '%', Plain, nullptr},
    {24, Qt::Key_Equal, '=', Qt::Key_Plus, '+', Plain, nullptr},
    {25, Qt::Key_9, '9', Qt::Key_ParenLeft, '(', Plain, nullptr},
    {26, Qt::Key_7, '7', Qt::Key_Ampersand, '&', Plain, nullptr},
    {27, Qt::Key_Minus, '-', Qt::Key_Underscore, '_', Plain, nullptr},
    {28, Qt::Key_8, '8', Qt::Key_Asterisk, '*', Plain, nullptr},
    {29, Qt::Key_0, '0', Qt::Key_ParenRight, ')', Plain, nullptr},
    {30, Qt::Key_BracketRight, ']', Qt::Key_BraceRight, '}', Plain, nullptr},
    {31, Qt::Key_O, 'o', 0, 'O', Plain, nullptr},
    {32, Qt::Key_U, 'u', 0, 'U', Plain, nullptr},
    {33, Qt::Key_BracketLeft, '[', Qt::Key_BraceLeft, '{', Plain, nullptr},
    {34, Qt::Key_I, 'i', 0, 'I', Plain, nullptr},
    {35, Qt::Key_P, 'p', 0, 'P', Plain, nullptr},
    {36, Qt::Key_Return, 0xff0d, 0, 0, Plain, u"↩"},
    {37, Qt::Key_L, 'l', 0, 'L', Plain, nullptr},
    {38, Qt::Key_J, 'j', 0, 'J', Plain, nullptr},
    {39, Qt::Key_Apostrophe, '\'', Qt::Key_QuoteDbl, '"', Plain, nullptr},
    {40, Qt::Key_K, 'k', 0, 'K', Plain, nullptr},
    {41, Qt::Key_Semicolon, ';', Qt::Key_Colon, ':', Plain, nullptr},
    {42, Qt::Key_Backslash, '\\', Qt::Key_Bar, '|', Plain, nullptr},
    {43, Qt::Key_Comma, ',', Qt::Key_Less, '<', Plain, nullptr},
    {44, Qt::Key_Slash, '/', Qt::Key_Question, '?', Plain, nullptr},
    {45, Qt::Key_N, 'n', 0, 'N', Plain, nullptr},
    {46, Qt::Key_M, 'm', 0, 'M', Plain, nullptr},
    {47, Qt::Key_Period, '.', Qt::Key_Greater, '>', Plain, nullptr},
    {48, Qt::Key_Tab, 0xff09, Qt::Key_Backtab, 0xfe20, Plain, u"⇥"},
    {49, Qt::Key_Space, ' ', 0, 0, Plain, u"Space"},
    {50, Qt::Key_QuoteLeft, '`', Qt::Key_AsciiTilde, '~', Plain, nullptr},
    {51, Qt::Key_Backspace, 0xff08, 0, 0, Plain, u"⌫"},
    {53, Qt::Key_Escape, 0xff1b, 0, 0, Plain, u"⎋"},
    {54, Qt::Key_Super_R, 0xffec, 0, 0, ModifierKey, u"⌘"},
    {55, Qt::Key_Super_L, 0xffeb, Qt::Key_Meta, 0xffe7, ModifierKey, u"⌘"},
    {56, Qt::Key_Shift, 0xffe1, 0, 0, ModifierKey, u"⇧"},
    {57, Qt::Key_CapsLock, 0xffe5, 0, 0, ModifierKey, u"⇪"},
    {58, Qt::Key_Alt, 0xffe9, 0, 0, ModifierKey, u"⌥"},
    {59, Qt::Key_Control, 0xffe3, 0, 0, ModifierKey, u"⌃"},
    {60, 0, 0xffe2, 0, 0, ModifierKey, u"⇧"},
    {61, Qt::Key_AltGr, 0xffea, 0, 0xfe03, ModifierKey, u"⌥"},
    {62, 0, 0xffe4, 0, 0, ModifierKey, u"⌃"},
    {64, Qt::Key_F17, XK_F1 + 16, 0, 0, FunctionKey, u"F17"},
    {65, Qt::Key_Period, 0xffae, Qt::Key_Comma, 0xffac, Keypad, nullptr},
    {67, Qt::Key_Asterisk, 0xffaa, 0, 0, Keypad, nullptr},
    {69, Qt::Key_Plus, 0xffab, 0, 0, Keypad, nullptr},
    {71, Qt::Key_Clear, 0xff0b, Qt::Key_NumLock, 0xff7f, Keypad, u"⌧"},
    {72, Qt::Key_VolumeUp, 0x1008ff13, 0, 0, Plain, u"VolumeUp"},
    {73, Qt::Key_VolumeDown, 0x1008ff11, 0, 0, Plain, u"VolumeDown"},
    {74, Qt::Key_VolumeMute, 0x1008ff12, 0, 0, Plain, u"Mute"},
    {75, Qt::Key_Slash, 0xffaf, 0, 0, Keypad, nullptr},
    {76, Qt::Key_Enter, 0xff8d, 0, 0, Keypad, u"⌤"},
    {78, Qt::Key_Minus, 0xffad, 0, 0, Keypad, nullptr},
    {79, Qt::Key_F18, XK_F1 + 17, 0, 0, FunctionKey, u"F18"},
    {80, Qt::Key_F19, XK_F1 + 18, 0, 0, FunctionKey, u"F19"},
    {81, Qt::Key_Equal, 0xffbd, 0, 0, Keypad, nullptr},
    {82, Qt::Key_0, 0xffb0, 0, 0, Keypad, nullptr},
    {83, Qt::Key_1, 0xffb1, 0, 0, Keypad, nullptr},
    {84, Qt::Key_2, 0xffb2, 0, 0, Keypad, nullptr},
    {85, Qt::Key_3, 0xffb3, 0, 0, Keypad, nullptr},
    {86, Qt::Key_4, 0xffb4, 0, 0, Keypad, nullptr},
    {87, Qt::Key_5, 0xffb5, 0, 0, Keypad, nullptr},
    {88, Qt::Key_6, 0xffb6, 0, 0, Keypad, nullptr},
    {89, Qt::Key_7, 0xffb7, 0, 0, Keypad, nullptr},
    {90, Qt::Key_F20, XK_F1 + 19, 0, 0, FunctionKey, u"F20"},
    {91, Qt::Key_8, 0xffb8, 0, 0, Keypad, nullptr},
    {92, Qt::Key_9, 0xffb9, 0, 0, Keypad, nullptr},
    {96, Qt::Key_F5, XK_F1 + 4, 0, 0, FunctionKey, u"F5"},
    {97, Qt::Key_F6, XK_F1 + 5, 0, 0, FunctionKey, u"F6"},
    {98, Qt::Key_F7, XK_F1 + 6, 0, 0, FunctionKey, u"F7"},
    {99, Qt::Key_F3, XK_F1 + 2, 0, 0, FunctionKey, u"F3"},
    {100, Qt::Key_F8, XK_F1 + 7, 0, 0, FunctionKey, u"F8"},
    {101, Qt::Key_F9, XK_F1 + 8, 0, 0, FunctionKey, u"F9"},
    {103, Qt::Key_F11, XK_F1 + 10, 0, 0, FunctionKey, u"F11"},
    {105, Qt::Key_F13, XK_F1 + 12, 0, 0, FunctionKey, u"F13"},
    {106, Qt::Key_F16, XK_F1 + 15, 0, 0, FunctionKey, u"F16"},
    {107, Qt::Key_F14, XK_F1 + 13, 0, 0, FunctionKey, u"F14"},
    {109, Qt::Key_F10, XK_F1 + 9, 0, 0, FunctionKey, u"F10"},
    {111, Qt::Key_F12, XK_F1 + 11, 0, 0, FunctionKey, u"F12"},
    {113, Qt::Key_F15, XK_F1 + 14, 0, 0, FunctionKey, u"F15"},
    {114, Qt::Key_Help, 0xff6a, Qt::Key_Insert, 0xff63, FunctionKey, u"Help"},
    {115, Qt::Key_Home, 0xff50, 0, 0, FunctionKey, u"↖"},
    {116, Qt::Key_PageUp, 0xff55, 0, 0, FunctionKey, u"⇞"},
    {117, Qt::Key_Delete, 0xffff, 0, 0, FunctionKey, u"⌦"},
    {118, Qt::Key_F4, XK_F1 + 3, 0, 0, FunctionKey, u"F4"},
    {119, Qt::Key_End, 0xff57, 0, 0, FunctionKey, u"↘"},
    {120, Qt::Key_F2, XK_F1 + 1, 0, 0, FunctionKey, u"F2"},
    {121, Qt::Key_PageDown, 0xff56, 0, 0, FunctionKey, u"⇟"},
    {122, Qt::Key_F1, XK_F1, 0, 0, FunctionKey, u"F1"},
    {123, Qt::Key_Left, 0xff51, 0, 0, Arrow, u"←"},
    {124, Qt::Key_Right, 0xff53, 0, 0, Arrow, u"→"},
    {125, Qt::Key_Down, 0xff54, 0, 0, Arrow, u"↓"},
    {126, Qt::Key_Up, 0xff52, 0, 0, Arrow, u"↑"},
};

struct Tables {
  QHash<quint16, const KeyEntry*> byCode;
  QHash<int, quint16> byQtKey;        // main keyboard
  QHash<int, quint16> byKeypadQtKey;  // with Qt::KeypadModifier
  QHash<quint32, quint16> byKeysym;
  Tables() {
    for (const KeyEntry& e : kKeys) {
      byCode.insert(e.code, &e);
      auto& qt = e.kind == Keypad ? byKeypadQtKey : byQtKey;
      if (e.qtKey && !qt.contains(e.qtKey)) qt.insert(e.qtKey, e.code);
      if (e.shiftedQtKey && !qt.contains(e.shiftedQtKey)) qt.insert(e.shiftedQtKey, e.code);
      if (e.keysym) byKeysym.insert(e.keysym, e.code);
      if (e.shiftedSym) byKeysym.insert(e.shiftedSym, e.code);
    }
    // Qt reports Super as Key_Meta on some systems and the keypad Enter without the keypad bit.
    byQtKey.insert(Qt::Key_Meta, KeyCode::Command);
    byQtKey.insert(Qt::Key_Enter, KeyCode::KeypadEnter);
    byQtKey.insert(Qt::Key_Insert, KeyCode::Help);
    byQtKey.insert(Qt::Key_Clear, KeyCode::KeypadClear);
    byQtKey.insert(Qt::Key_NumLock, KeyCode::KeypadClear);
    byKeysym.insert(0xffe8, KeyCode::RightCommand);  // Meta_R
    // The keypad's navigation keys (Num Lock off) act as the keys they are labelled with.
    const std::pair<quint32, quint16> keypadNavigation[] = {
        {0xff95, KeyCode::Home},      {0xff96, KeyCode::LeftArrow}, {0xff97, KeyCode::UpArrow},
        {0xff98, KeyCode::RightArrow}, {0xff99, KeyCode::DownArrow}, {0xff9a, KeyCode::PageUp},
        {0xff9b, KeyCode::PageDown},  {0xff9c, KeyCode::End},       {0xff9e, KeyCode::Help},
        {0xff9f, KeyCode::ForwardDelete}};
    for (const auto& [sym, code] : keypadNavigation) byKeysym.insert(sym, code);
    byKeysym.insert(0xfe03, KeyCode::RightOption);   // ISO_Level3_Shift (AltGr)
  }
};

const Tables& tables() {
  static const Tables t;
  return t;
}

const KeyEntry* entry(quint16 code) { return tables().byCode.value(code, nullptr); }

}  // namespace

quint16 keyCodeForQtKey(int qtKey, bool keypad) {
  const Tables& t = tables();
  if (keypad) {
    auto it = t.byKeypadQtKey.constFind(qtKey);
    if (it != t.byKeypadQtKey.constEnd()) return it.value();
  }
  return t.byQtKey.value(qtKey, KeyCode::Unknown);
}

quint16 keyCodeForKeysym(quint32 keysym) { return tables().byKeysym.value(keysym, KeyCode::Unknown); }

quint16 keyCodeForKeyEvent(int qtKey, Qt::KeyboardModifiers modifiers, quint32 nativeKeysym) {
  if (nativeKeysym) {
    const quint16 code = keyCodeForKeysym(nativeKeysym);
    if (code != KeyCode::Unknown) return code;
  }
  return keyCodeForQtKey(qtKey, modifiers.testFlag(Qt::KeypadModifier));
}

int qtKeyForKeyCode(quint16 keyCode) {
  const KeyEntry* e = entry(keyCode);
  if (!e) return 0;
  if (keyCode == KeyCode::RightShift) return Qt::Key_Shift;
  if (keyCode == KeyCode::RightControl) return Qt::Key_Control;
  if (keyCode == KeyCode::RightOption) return Qt::Key_Alt;
  if (keyCode == KeyCode::RightCommand) return Qt::Key_Super_R;
  return e->qtKey;
}

quint32 keysymForKeyCode(quint16 keyCode) {
  const KeyEntry* e = entry(keyCode);
  return e ? e->keysym : 0;
}

bool isKeypadKeyCode(quint16 keyCode) {
  const KeyEntry* e = entry(keyCode);
  return e && e->kind == Keypad;
}

bool isModifierKeyCode(quint16 keyCode) {
  const KeyEntry* e = entry(keyCode);
  return keyCode == KeyCode::Function || (e && e->kind == ModifierKey);
}

quint64 modifierFlagForKeyCode(quint16 keyCode) {
  switch (keyCode) {
    case KeyCode::Shift:
    case KeyCode::RightShift: return Modifier::Shift;
    case KeyCode::Control:
    case KeyCode::RightControl: return Modifier::Control;
    case KeyCode::Option:
    case KeyCode::RightOption: return Modifier::Option;
    case KeyCode::Command:
    case KeyCode::RightCommand: return Modifier::Command;
    case KeyCode::CapsLock: return Modifier::CapsLock;
    case KeyCode::Function: return Modifier::Function;
    default: return 0;
  }
}

quint64 modifierFlagsFromQt(Qt::KeyboardModifiers m) {
  quint64 f = 0;
  if (m & Qt::ShiftModifier) f |= Modifier::Shift;
  if (m & Qt::ControlModifier) f |= Modifier::Control;
  if (m & Qt::AltModifier) f |= Modifier::Option;
  if (m & Qt::MetaModifier) f |= Modifier::Command;
  if (m & Qt::KeypadModifier) f |= Modifier::NumericPad;
  return f;
}

Qt::KeyboardModifiers qtModifiersFromFlags(quint64 f) {
  Qt::KeyboardModifiers m;
  if (f & Modifier::Shift) m |= Qt::ShiftModifier;
  if (f & Modifier::Control) m |= Qt::ControlModifier;
  if (f & Modifier::Option) m |= Qt::AltModifier;
  if (f & Modifier::Command) m |= Qt::MetaModifier;
  if (f & Modifier::NumericPad) m |= Qt::KeypadModifier;
  return m;
}

quint64 shortcutFlags(quint64 flags) {
  const bool control = flags & Modifier::Control, command = flags & Modifier::Command;
  flags &= ~(Modifier::Control | Modifier::Command);
  if (control) flags |= Modifier::Command;
  if (command) flags |= Modifier::Control;
  return flags;
}

quint64 intrinsicFlagsForKeyCode(quint16 keyCode) {
  const KeyEntry* e = entry(keyCode);
  if (!e) return 0;
  switch (e->kind) {
    case Arrow: return Modifier::Function | Modifier::NumericPad;
    case FunctionKey: return Modifier::Function;
    case Keypad: return Modifier::NumericPad;
    default: return 0;
  }
}

QString charactersForKeyCode(quint16 keyCode, bool shift) {
  switch (keyCode) {
    case KeyCode::Return: return QStringLiteral("\r");
    case KeyCode::KeypadEnter: return QStringLiteral("\x03");
    case KeyCode::Tab: return shift ? QString(QChar(0x19)) : QStringLiteral("\t");
    case KeyCode::Escape: return QStringLiteral("\x1b");
    case KeyCode::Backspace: return QStringLiteral("\b");
    case KeyCode::ForwardDelete: return QString(QChar(0x7f));
    case KeyCode::UpArrow: return QString(QChar(0xF700));
    case KeyCode::DownArrow: return QString(QChar(0xF701));
    case KeyCode::LeftArrow: return QString(QChar(0xF702));
    case KeyCode::RightArrow: return QString(QChar(0xF703));
    case KeyCode::Home: return QString(QChar(0xF729));
    case KeyCode::End: return QString(QChar(0xF72B));
    case KeyCode::PageUp: return QString(QChar(0xF72C));
    case KeyCode::PageDown: return QString(QChar(0xF72D));
    case KeyCode::Help: return QString(QChar(0xF746));
    case KeyCode::KeypadClear: return QString(QChar(0xF739));
    default: break;
  }
  const KeyEntry* e = entry(keyCode);
  if (!e) return QString();
  if (e->kind == FunctionKey) {
    static const quint16 order[] = {KeyCode::F1,  KeyCode::F2,  KeyCode::F3,  KeyCode::F4,  KeyCode::F5,
                                    KeyCode::F6,  KeyCode::F7,  KeyCode::F8,  KeyCode::F9,  KeyCode::F10,
                                    KeyCode::F11, KeyCode::F12, KeyCode::F13, KeyCode::F14, KeyCode::F15,
                                    KeyCode::F16, KeyCode::F17, KeyCode::F18, KeyCode::F19, KeyCode::F20};
    for (int i = 0; i < 20; ++i)
      if (order[i] == keyCode) return QString(QChar(0xF704 + i));
    return QString();
  }
  if (e->kind == ModifierKey || e->keysym >= 0x100) return QString();
  if (e->kind == Keypad) {
    const QChar c = QChar(char16_t(e->keysym - 0xffb0 + '0'));
    switch (keyCode) {
      case KeyCode::KeypadDecimal: return QStringLiteral(".");
      case KeyCode::KeypadMultiply: return QStringLiteral("*");
      case KeyCode::KeypadPlus: return QStringLiteral("+");
      case KeyCode::KeypadDivide: return QStringLiteral("/");
      case KeyCode::KeypadMinus: return QStringLiteral("-");
      case KeyCode::KeypadEquals: return QStringLiteral("=");
      default: return QString(c);
    }
  }
  if (shift && e->shiftedSym && e->shiftedSym < 0x100) return QString(QChar(char16_t(e->shiftedSym)));
  return QString(QChar(char16_t(e->keysym)));
}

QString keyDisplayString(quint16 keyCode) {
  const KeyEntry* e = entry(keyCode);
  if (!e) return QString();
  if (e->display) return QString::fromUtf16(e->display);
  return charactersForKeyCode(keyCode).toUpper();
}

QString modifierDisplayString(quint64 flags) {
  QString s;
  if (flags & Modifier::Control) s += QChar(0x2303);  // ⌃
  if (flags & Modifier::Option) s += QChar(0x2325);   // ⌥
  if (flags & Modifier::Shift) s += QChar(0x21E7);    // ⇧
  if (flags & Modifier::Command) s += QChar(0x2318);  // ⌘
  return s;
}

QString keyComboDisplayString(quint16 keyCode, quint64 flags) {
  return modifierDisplayString(flags) + keyDisplayString(keyCode);
}

QString keyLinuxDisplayString(quint16 keyCode) {
  const KeyEntry* e = entry(keyCode);
  if (!e) return QString();
  static const QHash<quint16, QString> names = {
      {KeyCode::Return, QStringLiteral("Return")},      {KeyCode::Tab, QStringLiteral("Tab")},
      {KeyCode::Space, QStringLiteral("Space")},        {KeyCode::Delete, QStringLiteral("Backspace")},
      {KeyCode::Escape, QStringLiteral("Esc")},         {KeyCode::RightCommand, QStringLiteral("Super")},
      {KeyCode::Command, QStringLiteral("Super")},      {KeyCode::Shift, QStringLiteral("Shift")},
      {KeyCode::RightShift, QStringLiteral("Shift")},   {KeyCode::CapsLock, QStringLiteral("CapsLock")},
      {KeyCode::Option, QStringLiteral("Alt")},         {KeyCode::RightOption, QStringLiteral("Alt")},
      {KeyCode::Control, QStringLiteral("Ctrl")},       {KeyCode::RightControl, QStringLiteral("Ctrl")},
      {KeyCode::KeypadClear, QStringLiteral("NumLock")}, {KeyCode::KeypadEnter, QStringLiteral("Enter")},
      {KeyCode::Help, QStringLiteral("Insert")},        {KeyCode::Home, QStringLiteral("Home")},
      {KeyCode::PageUp, QStringLiteral("PgUp")},        {KeyCode::ForwardDelete, QStringLiteral("Del")},
      {KeyCode::End, QStringLiteral("End")},            {KeyCode::PageDown, QStringLiteral("PgDown")},
      {KeyCode::LeftArrow, QStringLiteral("Left")},     {KeyCode::RightArrow, QStringLiteral("Right")},
      {KeyCode::DownArrow, QStringLiteral("Down")},     {KeyCode::UpArrow, QStringLiteral("Up")},
  };
  const auto it = names.constFind(keyCode);
  if (it != names.constEnd()) return it.value();
  // Keypad keys report the Qt key of their symbol, which is its ASCII code.
  if (e->kind == Keypad) return QStringLiteral("Num+") + QChar(e->qtKey);
  return keyDisplayString(keyCode);
}

QString modifierLinuxDisplayString(quint64 flags) {
  QString s;
  if (flags & Modifier::Control) s += QStringLiteral("Ctrl+");
  if (flags & Modifier::Option) s += QStringLiteral("Alt+");
  if (flags & Modifier::Shift) s += QStringLiteral("Shift+");
  if (flags & Modifier::Command) s += QStringLiteral("Super+");
  return s;
}

QString keyComboLinuxDisplayString(quint16 keyCode, quint64 flags) {
  const QString key = keyLinuxDisplayString(keyCode);
  return key.isEmpty() ? QString() : modifierLinuxDisplayString(flags) + key;
}

QString shortcutText(const QString& combo) {
  // Modifiers in the order this system's menus list them.
  static const std::pair<char16_t, const char*> modifiers[] = {
      {0x2303, "Ctrl"}, {0x2325, "Alt"}, {0x21E7, "Shift"}, {0x2318, "Super"}};
  static const std::pair<char16_t, const char*> keys[] = {
      {0x21A9, "Return"}, {0x21E5, "Tab"},  {0x232B, "Backspace"}, {0x238B, "Esc"},    {0x2326, "Delete"},
      {0x2190, "Left"},   {0x2192, "Right"}, {0x2191, "Up"},       {0x2193, "Down"},   {0x2196, "Home"},
      {0x2198, "End"},    {0x21DE, "PgUp"}, {0x21DF, "PgDown"},    {0x2324, "Enter"},  {0x2327, "Clear"},
      {0x21EA, "CapsLock"}};
  if (combo.isEmpty()) return combo;
  QString rest = combo;
  QStringList parts;
  for (const auto& [glyph, name] : modifiers) {
    if (rest.contains(QChar(glyph))) parts << QLatin1String(name);
    rest.remove(QChar(glyph));
  }
  if (rest.isEmpty()) return parts.join('+');
  for (const auto& [glyph, name] : keys)
    if (rest == QString(QChar(glyph))) rest = QLatin1String(name);
  parts << rest;
  return parts.join('+');
}

}  // namespace platform
