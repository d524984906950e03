#pragma once
// The application as a whole: its activation policy and its main menu.
//
// There is no Dock here, so the activation policy is plain state that the windows of the
// program consult: Accessory is the tray-only program (the start state), Regular a program with
// a main window and a main menu, Prohibited the short step between them while a window is
// being brought up. Changing the policy posts ApplicationActivationPolicyDidChangeNotification.
//
// The main menu lives in the windows that show one: the shell installs a factory, and a window
// of the regular program asks it for a menu bar of its own. Main thread.
#include <QString>
#include <functional>

class QMenuBar;
class QWidget;

namespace platform {

enum class ActivationPolicy : int { Regular = 0, Accessory = 1, Prohibited = 2 };

inline const char* const ApplicationActivationPolicyDidChangeNotification =
    "ApplicationActivationPolicyDidChangeNotification";

class Application {
 public:
  static ActivationPolicy activationPolicy();
  // Always succeeds.
  static bool setActivationPolicy(ActivationPolicy policy);

  // Brings the key window of ours (an active window outside the window manager's control
  // counts), else the newest visible one, to the front and gives it the keyboard focus. With
  // `ignoringOtherApps` false nothing is raised unless one of our windows is already active.
  static void activateIgnoringOtherApps(bool ignoringOtherApps);

  using MainMenuFactory = std::function<QMenuBar*(QWidget* parent)>;
  static void setMainMenuFactory(MainMenuFactory factory);
  // A new menu bar owned by `parent`; null while no factory is installed.
  static QMenuBar* makeMainMenu(QWidget* parent);

  // From now on, posts ApplicationWillBecomeActiveNotification and
  // ApplicationWillResignActiveNotification as the program gains and loses the focus. Once.
  static void postActivationNotifications();
  // Whether the program is active as those notifications tell it (before them, as the toolkit
  // has it).
  static bool isActive();

  // The toolkit's own texts (file dialog labels, standard buttons, text-field menus) in the
  // program's language, Chinese, whatever the system's locale, and the default locale (dates,
  // sizes, kinds of files) Chinese too. Once; false when the toolkit's translations are not
  // installed, and the toolkit's English stays.
  static bool useProgramLanguageForStockTexts();

  // Back to the start state: accessory, no factory.
  static void resetForTesting();
};

}  // namespace platform
