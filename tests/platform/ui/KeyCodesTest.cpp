#include <gtest/gtest.h>

#include "platform/ui/KeyCodes.h"

using namespace platform;

TEST(KeyCodes, QtKeysAndKeysymsMapToTheStoredCodesAndBack) {
  struct Case {
    quint16 code;
    int qtKey;
    quint32 keysym;
  } cases[] = {
      {0, Qt::Key_A, 'a'},          {1, Qt::Key_S, 's'},          {2, Qt::Key_D, 'd'},
      {3, Qt::Key_F, 'f'},          {5, Qt::Key_G, 'g'},          {6, Qt::Key_Z, 'z'},
      {8, Qt::Key_C, 'c'},          {9, Qt::Key_V, 'v'},          {15, Qt::Key_R, 'r'},
      {18, Qt::Key_1, '1'},         {24, Qt::Key_Equal, '='},     {27, Qt::Key_Minus, '-'},
      {36, Qt::Key_Return, 0xff0d}, {48, Qt::Key_Tab, 0xff09},    {49, Qt::Key_Space, ' '},
      {51, Qt::Key_Backspace, 0xff08}, {53, Qt::Key_Escape, 0xff1b}, {56, Qt::Key_Shift, 0xffe1},
      {59, Qt::Key_Control, 0xffe3}, {58, Qt::Key_Alt, 0xffe9},  {55, Qt::Key_Super_L, 0xffeb},
      {117, Qt::Key_Delete, 0xffff}, {115, Qt::Key_Home, 0xff50}, {119, Qt::Key_End, 0xff57},
      {116, Qt::Key_PageUp, 0xff55}, {121, Qt::Key_PageDown, 0xff56}, {122, Qt::Key_F1, 0xffbe},
      {111, Qt::Key_F12, 0xffc9},   {123, Qt::Key_Left, 0xff51},  {124, Qt::Key_Right, 0xff53},
      {125, Qt::Key_Down, 0xff54},  {126, Qt::Key_Up, 0xff52},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(keyCodeForQtKey(c.qtKey), c.code) << c.code;
    EXPECT_EQ(keyCodeForKeysym(c.keysym), c.code) << c.code;
    EXPECT_EQ(keysymForKeyCode(c.code), c.keysym) << c.code;
    EXPECT_EQ(qtKeyForKeyCode(c.code), c.qtKey) << c.code;
  }
  // Right-hand modifiers only differ by keysym; shifted symbols and capitals keep their key.
  EXPECT_EQ(keyCodeForKeysym(0xffe2), KeyCode::RightShift);
  EXPECT_EQ(keyCodeForKeyEvent(Qt::Key_Shift, {}, 0xffe2), KeyCode::RightShift);
  EXPECT_EQ(keyCodeForKeyEvent(Qt::Key_Shift, {}, 0), KeyCode::Shift);
  EXPECT_EQ(keyCodeForKeysym('A'), KeyCode::A);
  EXPECT_EQ(keyCodeForQtKey(Qt::Key_Exclam), KeyCode::Digit1);
  EXPECT_EQ(keyCodeForKeysym('+'), KeyCode::Equal);
  // The keypad has codes of its own; its navigation keys act as the keys they are labelled with.
  EXPECT_EQ(keyCodeForQtKey(Qt::Key_1, true), KeyCode::Keypad1);
  EXPECT_EQ(keyCodeForQtKey(Qt::Key_Enter, true), KeyCode::KeypadEnter);
  EXPECT_EQ(keyCodeForQtKey(Qt::Key_Left, true), KeyCode::LeftArrow);
  EXPECT_EQ(keyCodeForKeysym(0xff96), KeyCode::LeftArrow);
  EXPECT_EQ(keyCodeForQtKey(Qt::Key_Eacute), KeyCode::Unknown);
}

TEST(KeyCodes, ModifierMasksAndShortcutReading) {
  EXPECT_EQ(modifierFlagsFromQt(Qt::ShiftModifier | Qt::ControlModifier), 0x60000u);
  EXPECT_EQ(modifierFlagsFromQt(Qt::AltModifier), Modifier::Option);
  EXPECT_EQ(modifierFlagsFromQt(Qt::MetaModifier), Modifier::Command);
  EXPECT_EQ(qtModifiersFromFlags(0x120000), Qt::ShiftModifier | Qt::MetaModifier);
  EXPECT_EQ(shortcutFlags(Modifier::Control | Modifier::Shift), 0x120000u);  // Ctrl+Shift reads as Command+Shift
  EXPECT_EQ(shortcutFlags(Modifier::Command), Modifier::Control);
  EXPECT_EQ(intrinsicFlagsForKeyCode(KeyCode::UpArrow), 0xA00000u);
  EXPECT_EQ(intrinsicFlagsForKeyCode(KeyCode::F5), Modifier::Function);
  EXPECT_EQ(intrinsicFlagsForKeyCode(KeyCode::Keypad5), Modifier::NumericPad);
  EXPECT_EQ(intrinsicFlagsForKeyCode(KeyCode::A), 0u);
  EXPECT_TRUE(isModifierKeyCode(KeyCode::RightShift));
  EXPECT_FALSE(isModifierKeyCode(KeyCode::Space));
}

TEST(KeyCodes, ShortcutsAreShownInThisSystemsWords) {
  struct Case {
    const char* stored;
    const char* shown;
  };
  for (const Case& c : {Case{"⌃⇧A", "Ctrl+Shift+A"}, Case{"⌃⌥R", "Ctrl+Alt+R"}, Case{"⌃⌥⇧⌘Z", "Ctrl+Alt+Shift+Super+Z"},
                        Case{"⌘↩", "Super+Return"}, Case{"⇧Space", "Shift+Space"}, Case{"⌃←", "Ctrl+Left"},
                        Case{"F5", "F5"}, Case{"⌥⌫", "Alt+Backspace"}, Case{"", ""}}) {
    EXPECT_EQ(shortcutText(QString::fromUtf8(c.stored)), QString::fromUtf8(c.shown)) << c.stored;
  }
}

TEST(KeyCodes, DisplayStringsUseTheGlyphStyle) {
  EXPECT_EQ(keyComboDisplayString(KeyCode::A, 0x60000), QString::fromUtf8("⌃⇧A"));
  EXPECT_EQ(keyComboDisplayString(KeyCode::R, 0x60000), QString::fromUtf8("⌃⇧R"));
  EXPECT_EQ(keyComboDisplayString(KeyCode::Z, Modifier::Command | Modifier::Shift | Modifier::Option | Modifier::Control),
            QString::fromUtf8("⌃⌥⇧⌘Z"));
  EXPECT_EQ(keyComboDisplayString(KeyCode::Digit1, Modifier::Command), QString::fromUtf8("⌘1"));
  EXPECT_EQ(keyDisplayString(KeyCode::Return), QString::fromUtf8("↩"));
  EXPECT_EQ(keyDisplayString(KeyCode::Delete), QString::fromUtf8("⌫"));
  EXPECT_EQ(keyDisplayString(KeyCode::LeftArrow), QString::fromUtf8("←"));
  EXPECT_EQ(keyDisplayString(KeyCode::F5), "F5");
  EXPECT_EQ(keyDisplayString(KeyCode::Slash), "/");
  EXPECT_EQ(charactersForKeyCode(KeyCode::Digit2, true), "@");
  EXPECT_EQ(charactersForKeyCode(KeyCode::G), "g");
  EXPECT_EQ(charactersForKeyCode(KeyCode::G, true), "G");
}

TEST(KeyCodes, LinuxDisplayStringsNameModifiersAndKeysInWords) {
  const struct {
    quint16 code;
    quint64 flags;
    const char* text;
  } cases[] = {
      {KeyCode::A, 0x60000, "Ctrl+Shift+A"},
      {KeyCode::Z, Modifier::Command | Modifier::Shift | Modifier::Option | Modifier::Control, "Ctrl+Alt+Shift+Super+Z"},
      {KeyCode::Space, Modifier::Option, "Alt+Space"},
      {KeyCode::F5, Modifier::Command, "Super+F5"},
      {KeyCode::Return, Modifier::Control, "Ctrl+Return"},
      {KeyCode::Delete, Modifier::Control, "Ctrl+Backspace"},
      {KeyCode::ForwardDelete, 0, "Del"},
      {KeyCode::Escape, Modifier::Shift, "Shift+Esc"},
      {KeyCode::LeftArrow, Modifier::Control, "Ctrl+Left"},
      {KeyCode::PageDown, 0, "PgDown"},
      {KeyCode::Keypad5, Modifier::Control, "Ctrl+Num+5"},
      {KeyCode::KeypadEnter, 0, "Enter"},
      {KeyCode::Slash, Modifier::Control, "Ctrl+/"},
      {KeyCode::Digit1, Modifier::Control | Modifier::Shift, "Ctrl+Shift+1"},
  };
  for (const auto& c : cases) EXPECT_EQ(keyComboLinuxDisplayString(c.code, c.flags), QString::fromUtf8(c.text)) << c.text;
  EXPECT_EQ(keyComboLinuxDisplayString(KeyCode::Unknown, Modifier::Control), QString());
  EXPECT_EQ(keyLinuxDisplayString(KeyCode::Unknown), QString());
}
