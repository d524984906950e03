#pragma once
// The preferences window: the six hot keys, capture sound, resolution, file type, what happens
// to a capture, save folder, launch at login, status icon, scroll capture and the timer.
// Every control writes its setting at once. One window at a time; the controller lives from
// the first show() until its window closes. Main thread.
#include <QButtonGroup>
#include <QCheckBox>
#include <QLineEdit>
#include <QMessageBox>
#include <QObject>
#include <QPointer>
#include <QPushButton>
#include <QVariantMap>
#include <memory>

#include "settings/SavePathPopupButton.h"
#include "settings/ShortcutRecorderControl.h"

class PreferencesWindowController : public QObject, public ShortcutRecorderControlDelegate {
  Q_OBJECT
 public:
  static PreferencesWindowController* sharedInstance();
  // Loads the controls from the settings, then brings the window up centred and active.
  static void show();
  static bool exist();
  // Drops the controller; its window goes with it.
  static void releaseSharedInstance();

  // The conflict reason shown when a combo is refused.
  static QString conflictReason();
  // Key combos no hot key may take: the application's own copy, paste, undo and redo.
  static QList<QVariantMap> reservedShortcuts();
  // Two combos are equal when both are absent, or both have equal key codes and flags.
  static bool combosEqual(const QVariantMap& a, const QVariantMap& b);

  QWidget* window() const { return window_.get(); }

  // Controls, by the names the settings know them by.
  ShortcutRecorderControl* areaShortcutControl() const { return areaShortcutControl_; }
  ShortcutRecorderControl* windowShortcutControl() const { return windowShortcutControl_; }
  ShortcutRecorderControl* desktopShortcutControl() const { return desktopShortcutControl_; }
  ShortcutRecorderControl* timingShortcutControl() const { return timingShortcutControl_; }
  ShortcutRecorderControl* scrollShortcutControl() const { return scrollShortcutControl_; }
  ShortcutRecorderControl* recordShortcutControl() const { return recordShortcutControl_; }
  QCheckBox* alertToneCheckbox() const { return alertToneCheckbox_; }
  QButtonGroup* imageResolutionsRadioButton() const { return imageResolutionsRadioButton_; }
  QButtonGroup* imageTypeRadioButton() const { return imageTypeRadioButton_; }
  QCheckBox* saveToFileCheckbox() const { return saveToFileCheckbox_; }
  QCheckBox* editCheckbox() const { return editCheckbox_; }
  SavePathPopupButton* savePathPopupBtn() const { return savePathPopupBtn_; }
  QCheckBox* launchOnStartupCheckbox() const { return launchOnStartupCheckbox_; }
  QCheckBox* retainStatusIconCheckbox() const { return retainStatusIconCheckbox_; }
  QCheckBox* scrollCaptureEnabledButton() const { return scrollCaptureEnabledButton_; }
  QLineEdit* timeTextField() const { return timeTextField_; }
  QPushButton* restoreDefaultButton() const { return restoreDefaultButton_; }
  QWidget* scrollCapureView() const { return scrollCapureView_; }
  QWidget* imageResolutionView() const { return imageResolutionView_; }
  // The refusal of a taken combo while it shows.
  QMessageBox* conflictAlert() const { return conflictAlert_; }

  // Puts every control back in line with the settings and registers the hot keys again.
  void resetData();

  // Actions of the controls.
  void alertToneAction();
  void imageResolutionAction();
  void imageTypeAction();
  void saveTypeAction();
  void launchOnStartupAction();
  void retainStatusIconAction();
  void restoreDefaultSetting();
  void enableScrollCapture();

  // Whether the combo is taken for the control being recorded; the reason when it is.
  bool isKeyCodeAndFlagsTaken(quint16 keyCode, quint64 flags, QString* reason);
  // The HotkeyMenuType of one of the six controls, or -1.
  int hotkeyMenuTypeOf(const ShortcutRecorderControl* control) const;

  // Timer field.
  void controlTextDidChange();
  void controlTextDidEndEditing();
  // Keeps a valid typed value (or shows the stored one again) and ends editing.
  void resignTextFieldFirstResponder();
  // Empty, or a first digit from 1 to 9 followed by digits.
  static bool isValidTimerText(const QString& text);

  void updateScrollShortcutControlStatus();
  // The check boxes and choices as stored now.
  void showStoredChoices();

  // ShortcutRecorderControlDelegate
  bool shortcutRecorderCanRecordShortcut(ShortcutRecorderControl* control, const QVariantMap& combo) override;
  void shortcutRecorderDidBeginRecording(ShortcutRecorderControl* control) override;
  void shortcutRecorderDidEndRecording(ShortcutRecorderControl* control) override;

  // Window heights with every section shown and how much the two sections take when hidden.
  static constexpr int kScrollSectionHeight = 44;
  static constexpr int kResolutionSectionHeight = 73;

  ~PreferencesWindowController() override;

 private:
  PreferencesWindowController();
  void awakeFromNib();
  void buildWindow();
  void hideSection(QWidget* section, int height);
  void windowDidBecomeKey();
  void windowDidResignKey();
  void windowWillClose();
  void showConflict(const QString& reason);
  QList<ShortcutRecorderControl*> controlsInConflictOrder() const;
  bool eventFilter(QObject* watched, QEvent* event) override;

  std::unique_ptr<QWidget> window_;
  QPointer<ShortcutRecorderControl> areaShortcutControl_, windowShortcutControl_, desktopShortcutControl_,
      timingShortcutControl_, scrollShortcutControl_, recordShortcutControl_;
  QPointer<QCheckBox> alertToneCheckbox_, saveToFileCheckbox_, editCheckbox_, launchOnStartupCheckbox_,
      retainStatusIconCheckbox_, scrollCaptureEnabledButton_;
  QPointer<QButtonGroup> imageResolutionsRadioButton_, imageTypeRadioButton_;
  QPointer<SavePathPopupButton> savePathPopupBtn_;
  QPointer<QLineEdit> timeTextField_;
  QPointer<QPushButton> restoreDefaultButton_;
  QPointer<QWidget> scrollCapureView_, imageResolutionView_;
  QPointer<QMessageBox> conflictAlert_;
  QPointer<ShortcutRecorderControl> recordingControl_;
  bool hotKeysSuspended_ = false;
  bool closing_ = false;
};
