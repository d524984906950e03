#pragma once
// What the preferences window needs from the layers above it: the live hot keys, the login
// item and two questions for the capture road. The shell installs its own at start; without
// one the window edits the settings alone.
#include <QVariantMap>

class PreferencesHost {
 public:
  virtual ~PreferencesHost() = default;

  static PreferencesHost* current();
  // Null removes the installed host. The host must outlive its installation.
  static void install(PreferencesHost* host);

  // Registers all six hot keys from the settings again.
  virtual void updateCaptureHotkeyEquivalent() = 0;
  // After one hot key was recorded: refreshes its label in the menu and registers it again.
  virtual void updateSpecifiedMenuItem(unsigned hotkeyMenuType) = 0;
  // Whether the combo could be registered as a global hot key now (no other program holds it).
  virtual bool assureRegisterHotKey(const QVariantMap& combo) = 0;
  // While a shortcut is being recorded the hot keys must not fire, so the keys reach the window.
  virtual void setHotKeysSuspended(bool suspended) = 0;

  virtual void addLoginItem() = 0;
  virtual void removeLoginItem() = 0;
  virtual bool appIsPresentInLoginItems() = 0;

  // Whether any display has a scale above 1.
  virtual bool hasRetinaScreen() = 0;
  // The window that explains how to allow scroll capture.
  virtual void showScrollCaptureIntro() = 0;
};
