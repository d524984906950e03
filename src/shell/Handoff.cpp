#include "shell/Handoff.h"

#include <QDebug>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QScreen>

#include "capture/CaptureEnds.h"
#include "capture/CaptureManager.h"
#include "capture/CountDownWindowController.h"
#include "capture/EnableScrollCaptureIntroWindowController.h"
#include "capture/SpaceToEditWindowController.h"
#include "editwindow/EditWindowController.h"
#include "editwindow/EditWindowEnds.h"
#include "editwindow/ImageFileOpener.h"
#include "editwindow/widgets/AlertWindowController.h"
#include "settings/PreferencesWindowController.h"
#include "shell/RecordFramework.h"
#include "shell/Tray.h"
#include "shell/WyAboutWindowController.h"
#include "stickers/SPPopWindowController.h"
#include "stickers/StickerListModel.h"

namespace shell {

namespace {
Handoff g_program;
Handoff* g_current = &g_program;

constexpr unsigned kToastSeconds = 2;

// Where the program's captures end: installed before main() runs, since this file goes into
// every program that holds the tray.
class ProgramCaptureEnds : public CaptureEnds {
 public:
  ProgramCaptureEnds() { CaptureEnds::install(this); }
  void showCountDown() override { Tray::sharedInstance()->showCountDownWindow(); }
  bool editorExists() override { return EditWindowController::exist(); }
  void editImage(const platform::Image& image, bool unsaved) override {
    EditWindowController::sharedInstance()->editImageWithSaveCheck(image, QString(), unsaved);
  }
  void showSpaceToEdit() override { Tray::sharedInstance()->showSpaceToEdit(); }
  void closeSpaceToEdit() override { Tray::sharedInstance()->closeAndReleaseSpaceToEdit(); }
  void toast(const QString& text, bool success) override {
    AlertWindowController::popUpInWindow(nullptr, text, kToastSeconds, success, 0);
  }
};
ProgramCaptureEnds g_captureEnds;

// What the edit window's capture split button reaches in the shell.
class ProgramEditWindowEnds : public EditWindowEnds {
 public:
  ProgramEditWindowEnds() { EditWindowEnds::install(this); }
  void openImageFile() override { Tray::openImageFile(); }
  bool startRecord() override { return record::functions().startRecord(nullptr) != 0; }
  void orderAboutWindowFront() override {
    if (!WyAboutWindowController::exist()) return;
    if (QWidget* window = WyAboutWindowController::sharedInstance()->window()) window->raise();
  }
};
ProgramEditWindowEnds g_editWindowEnds;
}  // namespace

Handoff& Handoff::current() { return *g_current; }

void Handoff::setForTesting(Handoff* handoff) { g_current = handoff ? handoff : &g_program; }

void Handoff::startCapture(unsigned captureType) { CaptureManager::sharedInstance()->captureWithType(captureType); }

void Handoff::showCountDown() { CountDownWindowController::show(); }

SpaceToEditPrompt Handoff::makeSpaceToEditPrompt() {
  auto* controller = new SpaceToEditWindowController;
  QPointer<SpaceToEditWindowController> guard(controller);
  // Freed on a later turn: the close may come from inside the prompt's own key handler.
  return {controller->window(), [guard] {
            if (!guard) return;
            guard->closeAndReleaseWindow();
            guard->deleteLater();
          }};
}

void Handoff::editImage(const platform::Image& image, const QString& name) {
  EditWindowController::sharedInstance()->editImageWithSaveCheck(image, name);
}

bool Handoff::editorExists() { return EditWindowController::exist(); }

bool Handoff::editorOpening() {
  // A file still decoding counts: it shows as soon as it is ready.
  return ImageFileOpener::openingCount() > 0 ||
         (EditWindowController::exist() && EditWindowController::sharedInstance()->isOpenPending());
}

void Handoff::prepareEditor() {
  // The editor's first build counts toward its wait before showing.
  QElapsedTimer building;
  building.start();
  EditWindowController* editor = EditWindowController::sharedInstance();
  editor->awaitImage(double(building.nsecsElapsed()) / 1e9);
}

void Handoff::dropUnshownEditor() {
  if (!EditWindowController::exist() || ImageFileOpener::openingCount() > 0) return;
  const EditWindowController* editor = EditWindowController::sharedInstance();
  if (!editor->hasShown() && (!editor->isOpenPending() || editor->isAwaitingImage()))
    EditWindowController::releaseSharedInstance();
}

void Handoff::editorSave() {
  if (EditWindowController::exist()) EditWindowController::sharedInstance()->save();
}

void Handoff::editorSaveToClipboard() {
  if (EditWindowController::exist()) EditWindowController::sharedInstance()->saveToClipboard();
}

void Handoff::closeEditor() {
  if (EditWindowController::exist())
    if (platform::Window* window = EditWindowController::sharedInstance()->window()) window->performClose();
}

void Handoff::showPreferences() { PreferencesWindowController::show(); }

bool Handoff::preferencesExist() { return PreferencesWindowController::exist(); }

void Handoff::closePreferences() {
  if (PreferencesWindowController::exist()) PreferencesWindowController::sharedInstance()->window()->close();
}

void Handoff::showScrollCaptureIntro() { EnableScrollCaptureIntroWindowController::show(); }

void Handoff::offerStickerPack(const StickerListModel& pack, const QRect& statusItemFrame) {
  QWidget* window = SPPopWindowController::sharedInstance()->window();
  QScreen* screen = QGuiApplication::screenAt(statusItemFrame.center());
  if (!screen) screen = QGuiApplication::primaryScreen();
  const QRect area = screen ? screen->availableGeometry() : QRect();
  window->move(Tray::originUnderFrame(statusItemFrame, window->size(), 133, 0, area));
  SPPopWindowController::showWithSticerModel(&pack);
}

}  // namespace shell
