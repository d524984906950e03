#pragma once
// The stages one recording passes through, as the record manager sees them: the area
// selection (with its toolbar and countdown), the capture agent and the player. Each stage
// is a singleton reached through its class: `sharedInstance` creates it on first use and
// `forceClean` drops it (the next use makes a fresh one). The manager only talks to these
// interfaces; the library's real stages are listed in ZRRecordStages::builtIn(), and tests
// install their own.
//
// Stages talk to each other through the notifications of ZRRecordSDK.h on the default
// centre. The capture agent observes ZRNotificationEndRecord (stop writing, then the session)
// and ZRNotificationCancelRecord (cancel) itself.
//
// Delegates are held weakly: a stage keeps them in a ZRWeakDelegate and calls them on the
// main thread only.
#include <QObject>
#include <QPointer>
#include <QRectF>
#include <QString>
#include <QUrl>
#include <functional>
#include <memory>
#include <optional>

#include "flow/ZRParloSession.h"

namespace platform {
class Screen;
}

namespace zr {
// Posted, on the thread that stopped it, whenever a capture session of the process stops
// running, however it stopped (finish, cancel, maximum duration, failed start).
inline constexpr char kCaptureSessionDidStopRunningNotification[] = "ZRCaptureSessionDidStopRunningNotification";

// The domain of an error whose code is the system's errno (ENOSPC: the disk is full).
inline constexpr char kSystemErrorDomain[] = "POSIX";
}  // namespace zr

// A failure a stage reports (a recording that could not be written, an export that failed).
struct ZRError {
  QString domain;
  int code = 0;
  QString localizedDescription;
};

// A delegate reference that goes null when its object is destroyed. Delegates are QObjects;
// anything else is not kept.
template <class Interface>
class ZRWeakDelegate {
 public:
  void set(Interface* delegate) {
    object_ = dynamic_cast<QObject*>(delegate);
    interface_ = object_ ? delegate : nullptr;
  }
  Interface* get() const { return object_ ? interface_ : nullptr; }

 private:
  QPointer<QObject> object_;
  Interface* interface_ = nullptr;
};

// --- selection ----------------------------------------------------------------------------

class ZRSelectManagerDelegate {
 public:
  virtual ~ZRSelectManagerDelegate() = default;
  // The user left recording for screenshot capture through the switch, once its animation
  // ended.
  virtual void changeToOtherOperation() {}
};

// The selection coordinator: an overlay on every display, the toolbar, the countdown.
// Confirming a selection posts ZRNotificationSelectDidFinish with ZRSelectDiplayIDValue and
// ZRSelectRectValue; the countdown's end posts ZRNotificationSelectCountDownFinish. Every
// cancel trigger posts ZRNotificationCancelRecord. The class's forceClean closes every
// selection window, the toolbar and the countdown.
class ZRSelectStage {
 public:
  virtual ~ZRSelectStage() = default;
  virtual void setDelegate(ZRSelectManagerDelegate* delegate) = 0;
  // Opens the overlay (with the switch panels when asked). False when a selection is
  // already up or none can be shown.
  virtual bool startSelectWithSwitch(bool withSwitch) = 0;
};

// --- capture ------------------------------------------------------------------------------

// Records one area of one display to a movie file in the recordings folder.
class ZRCaptureStage {
 public:
  // The finished file and no error, or an empty URL and the error. A cancelled recording
  // reports nothing and leaves no file. May be called on any thread; the manager moves it to
  // the main one.
  using RecordCompletionHandler = std::function<void(const QUrl& fileURL, const std::optional<ZRError>& error)>;

  virtual ~ZRCaptureStage() = default;
  virtual void setRecordCompletionHandler(RecordCompletionHandler handler) = 0;
  // Builds the capture of the rectangle (points, origin at the display's lower left) and
  // starts it running without writing. May be called again on an instance whose earlier
  // recording has ended. Returns at once; the work runs on the agent's own queue.
  virtual void setupRecordWithDisplayID(quint32 displayID, const QRectF& cropRect) = 0;
  // Starts writing a new movie file; posts ZRNotificationRecordDidStarted on the main queue
  // once writing began. Nothing happens when no capture was set up.
  virtual void startRecord() = 0;
};

// --- player -------------------------------------------------------------------------------

class ZRPlayerAgentDelegate {
 public:
  virtual ~ZRPlayerAgentDelegate() = default;
  virtual void didFinishExportingWithSavePath(const QString& savePath, bool copyToPasteboard,
                                              const std::optional<ZRError>& error) {
    (void)savePath, (void)copyToPasteboard, (void)error;
  }
  virtual void didFinishExportingWithParloSession(const std::shared_ptr<const ZRParloSessionInfo>& session,
                                                  const QString& savePath, bool copyToPasteboard,
                                                  const std::optional<ZRError>& error) {
    (void)session, (void)savePath, (void)copyToPasteboard, (void)error;
  }
};

// The trim player of a finished recording and its export. The class's forceClean closes an
// open player window.
class ZRPlayerStage {
 public:
  virtual ~ZRPlayerStage() = default;
  virtual void setDelegate(ZRPlayerAgentDelegate* delegate) = 0;
  virtual void playVideoWithURL(const QUrl& fileURL, const platform::Screen& screen) = 0;
  virtual void playVideoForParloWithURL(const QUrl& fileURL, const platform::Screen& screen,
                                        const std::shared_ptr<const ZRParloSessionInfo>& session) = 0;
};

// --- the set of stages --------------------------------------------------------------------

template <class Stage>
struct ZRStageClass {
  std::function<Stage*()> sharedInstance;  // created on first use
  std::function<void()> forceClean;        // drops the instance; nothing when there is none

  bool isAvailable() const { return sharedInstance && forceClean; }
  void clean() const {
    if (forceClean) forceClean();
  }
};

struct ZRRecordStages {
  ZRStageClass<ZRSelectStage> select;
  ZRStageClass<ZRCaptureStage> capture;
  ZRStageClass<ZRPlayerStage> player;

  // The stages built into this library.
  static ZRRecordStages builtIn();
  // The stages the flow uses: the built-in ones unless a test installed others.
  static const ZRRecordStages& current();
  // Null returns to the built-in stages. The set is copied.
  static void setCurrentForTesting(const ZRRecordStages* stages);
};
