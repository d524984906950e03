#include "shell/ShellPreferencesHost.h"

#include "capture/CLogicCoordinate.h"
#include "platform/x11/HotKeyCenter.h"
#include "shell/AutoLaunch.h"
#include "shell/Handoff.h"
#include "shell/Tray.h"

namespace shell {

ShellPreferencesHost* ShellPreferencesHost::instance() {
  static ShellPreferencesHost host;
  return &host;
}

// The hot keys live with the tray; before it exists there are none to change.
void ShellPreferencesHost::updateCaptureHotkeyEquivalent() {
  if (Tray::exists()) Tray::sharedInstance()->updateCaptureHotkeyEquivalent();
}

void ShellPreferencesHost::updateSpecifiedMenuItem(unsigned hotkeyMenuType) {
  if (Tray::exists()) Tray::sharedInstance()->updateSpecifiedMenuItem(hotkeyMenuType);
}

bool ShellPreferencesHost::assureRegisterHotKey(const QVariantMap& combo) {
  return Tray::sharedInstance()->assureRegisterHotKey(combo);
}

void ShellPreferencesHost::setHotKeysSuspended(bool suspended) {
  platform::x11::HotKeyCenter::sharedCenter()->setSuspended(suspended);
}

void ShellPreferencesHost::addLoginItem() { AutoLaunch::addLoginItem(); }

void ShellPreferencesHost::removeLoginItem() { AutoLaunch::removeLoginItem(); }

bool ShellPreferencesHost::appIsPresentInLoginItems() { return AutoLaunch::appIsPresentInLoginItems(); }

bool ShellPreferencesHost::hasRetinaScreen() { return CLogicCoordinate::hasRetinaScreen(); }

void ShellPreferencesHost::showScrollCaptureIntro() { Handoff::current().showScrollCaptureIntro(); }

}  // namespace shell
