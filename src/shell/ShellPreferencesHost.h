#pragma once
// The shell's side of the preferences window: the tray's hot keys, the autostart entry, the
// display scales and the scroll-capture intro. The application delegate installs it.
#include "settings/PreferencesHost.h"

namespace shell {

class ShellPreferencesHost : public PreferencesHost {
 public:
  static ShellPreferencesHost* instance();

  void updateCaptureHotkeyEquivalent() override;
  void updateSpecifiedMenuItem(unsigned hotkeyMenuType) override;
  bool assureRegisterHotKey(const QVariantMap& combo) override;
  void setHotKeysSuspended(bool suspended) override;
  void addLoginItem() override;
  void removeLoginItem() override;
  bool appIsPresentInLoginItems() override;
  bool hasRetinaScreen() override;
  void showScrollCaptureIntro() override;
};

}  // namespace shell
