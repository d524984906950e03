#pragma once
// The application delegate: the launch sequence, files and requests handed to the program,
// the desktop actions (the launcher's quick list) and the main-menu actions of the edit window.
#include <QObject>
#include <QPointer>
#include <QString>
#include <QVariantMap>

#include "shell/SingleInstance.h"

class QAction;
class QMenuBar;
class QWidget;

class AppDelegate : public QObject {
  Q_OBJECT
 public:
  explicit AppDelegate(QObject* parent = nullptr);
  ~AppDelegate() override;
  // The running program's delegate, or null.
  static AppDelegate* current();

  // Configures analytics and the crash reporter, brings up the tray and its hot keys, brings
  // the login item in line, reports the settings and starts the recording library's statistics.
  void applicationDidFinishLaunching();
  void applicationWillTerminate() {}

  // Opens the file in the edit window once a worker has decoded it; a file that is not a
  // readable image shows an error then. Always true.
  bool openFile(const QString& path);
  // The program was started again without files: with no window of ours showing, an empty
  // edit window. Always true.
  bool applicationShouldHandleReopen(bool hasVisibleWindows);
  static bool hasVisibleWindows();
  // A request handed over by a later start (or given to this one).
  void handleLaunchRequest(const shell::LaunchRequest& request);

  // Desktop actions, by their labels: "areacap", "windowcap", "fullscreencap", "timercap",
  // "recordCapture", "scrollCapture". False for an unknown label.
  bool performDockAction(const QString& label);
  void areaCapture();
  void windowCapture();
  void desktopCapture();
  void timingCapture();
  void recordCapture();
  void scrollCapture();

  void updateAutoLaunch();
  // The title of the main menu's first menu; an empty title changes nothing.
  void resetAppMenuTitle(const QString& title);
  QString appMenuTitle() const { return appMenuTitle_; }
  // The machine's identifier; empty when it cannot be read.
  static QString getSystemUUID();
  // The eleven settings reported at launch.
  static QVariantMap preferencesAttributes();

  // The main menu of the edit window, with its actions wired to this delegate. Save and
  // copy are enabled only while the edit window exists.
  QMenuBar* createMainMenu(QWidget* parent);
  bool validateMenuItem(const QString& actionName) const;

  // Main-menu actions.
  void showMenu();
  void aboutAction();
  void preferencesAction();
  void quitAction();
  void newAction();
  void openAction();
  void saveAction();
  void saveToClipboardAction();
  void closeWindow();

 private:
  QString appMenuTitle_;
  QList<QPointer<QMenuBar>> menus_;
};
