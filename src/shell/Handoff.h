#pragma once
// Where the shell hands over to the other roads of the program: the capture coordinator, the
// edit window, the preferences window and the sticker offer. The shell calls them only
// through here, and tests watch the calls by installing their own.
#include <QPointer>
#include <QRect>
#include <QString>
#include <QWidget>
#include <functional>

#include "platform/graphics/Image.h"

struct StickerListModel;

namespace shell {

// The space-to-edit prompt the tray places and times.
struct SpaceToEditPrompt {
  QPointer<QWidget> window;
  std::function<void()> closeAndReleaseWindow;
};

class Handoff {
 public:
  virtual ~Handoff() = default;

  static Handoff& current();
  // Null restores the program's own.
  static void setForTesting(Handoff* handoff);

  // Capture road: a capture of the type (0 area, 1 window, 2 full screen, 4 timed, 5 scroll).
  virtual void startCapture(unsigned captureType);
  virtual void showCountDown();
  // A new prompt; an empty one when there is none to show.
  virtual SpaceToEditPrompt makeSpaceToEditPrompt();

  // Edit road. A null image opens a blank board; the name titles the window.
  virtual void editImage(const platform::Image& image, const QString& name);
  virtual bool editorExists();
  // True while the edit window is about to show an image it was given.
  virtual bool editorOpening();
  // Builds the edit window ahead of an image that is still being read, hidden; and lets go
  // of one that has never shown anything once nothing is being read for it any more.
  virtual void prepareEditor();
  virtual void dropUnshownEditor();
  virtual void editorSave();
  virtual void editorSaveToClipboard();
  virtual void closeEditor();

  virtual void showPreferences();
  virtual bool preferencesExist();
  virtual void closePreferences();
  // The window that explains how to allow scroll capture.
  virtual void showScrollCaptureIntro();

  // Offers the pack in its pop-up, placed under the status icon's frame.
  virtual void offerStickerPack(const StickerListModel& pack, const QRect& statusItemFrame);
};

}  // namespace shell
