#pragma once
// The coordinator of one recording: starts the selection, follows the stages through their
// notifications, hands the finished movie to the player (or tells the user why there is
// none), passes the export result to the host's delegate, and tears every stage down on a
// cancel. All of its work runs on the main thread.
//
// States: idle (no manager, or not recording and observing nothing); selecting and counting
// down (recording, four observations, the overlay up); writing; finishing (after the finish
// button: not recording, waiting for the movie's completion); playing (the player open, the
// manager its delegate, observing nothing). A new start is accepted while finishing or playing.
#include <QObject>
#include <QRectF>
#include <QUrl>
#include <memory>
#include <optional>

#include "ZRRecordSDK/ZRRecordSDK.h"
#include "flow/ZRParloSession.h"
#include "flow/ZRRecordStages.h"

namespace platform {
struct Notification;
}

class ZRRecordManager : public QObject, public ZRSelectManagerDelegate, public ZRPlayerAgentDelegate {
 public:
  static ZRRecordManager* sharedInstance();
  // The manager if one exists now (without making one).
  static ZRRecordManager* existingInstance();
  static bool hasSharedInstance() { return existingInstance() != nullptr; }
  // Drops the manager at once, without cleaning any stage, and makes the next start a run's
  // first again (tests).
  static void resetForTesting();
  // The next start sweeps the recordings folder again, as the first of the process does (tests).
  static void resetLeftoversSweepForTesting();

  bool isRecording() const { return isRecording_; }
  // Copies the host's delegate; null clears it.
  void setDelegate(const ZRRecordManagerDelegate* delegate);
  std::shared_ptr<const ZRParloSessionInfo> requestSession() const { return requestSession_; }

  bool startRecordWithSwitch(bool withSwitch);
  bool startRecordWithSwitch(bool withSwitch, std::shared_ptr<const ZRParloSessionInfo> requestSession);
  bool startSelectWithSwitch(bool withSwitch);

  void addObservers();
  void removeObservers();
  void openPlayerWindowWithVideoFileURL(const QUrl& fileURL);

  // Ways out.
  // The program's end (its main loop has returned): every stage of every recording ends at
  // once, a recording under way is cancelled, and no window or thread of the library is left.
  static void endEverythingForQuit();
  void recordDidCancel();
  void forceClean();
  void forceCleanWithoutClosePlayerWindow();
  void changeToOtherOperation() override;

  void didFinishExportingWithSavePath(const QString& savePath, bool copyToPasteboard,
                                      const std::optional<ZRError>& error) override;
  void didFinishExportingWithParloSession(const std::shared_ptr<const ZRParloSessionInfo>& session,
                                          const QString& savePath, bool copyToPasteboard,
                                          const std::optional<ZRError>& error) override;

  // Notification handlers.
  void handleReceivedSelectDidFinishNotification(const platform::Notification& notification);
  void handleReceivedSelectCountDownFinishNotification();
  void handleReceivedEndRecordNotification();
  // The movie's completion of the current recording, on the main thread.
  void handleRecordingEnded(const QUrl& fileURL, const std::optional<ZRError>& error);

 private:
  ZRRecordManager();
  ~ZRRecordManager() override;
  // Clears the class pointer at once and frees the object on a later turn of the event loop.
  void dropSharedInstance();
  bool stagesAvailable() const;
  void cleanUp(bool closePlayer);

  bool isRecording_ = false;
  ZRRecordManagerDelegate delegate_{};
  quint64 screenCount_ = 0;
  std::shared_ptr<const ZRParloSessionInfo> requestSession_;
};
