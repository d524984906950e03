#pragma once
// Records one area of one display to a movie in the recordings folder. Set-up prepares the
// grab of the area while the countdown runs; startRecord starts writing; the end or cancel
// notification, or the maximum duration, stops it. Everything that can block runs on the
// agent's own serial queue or its writer thread, never on the main thread.
#include <QRectF>
#include <QUrl>
#include <chrono>
#include <memory>

#include "flow/ZRRecordStages.h"

class ZRRecordAgent final : public ZRCaptureStage {
 public:
  static ZRRecordAgent* sharedInstance();
  // Cancels and drops the agent; nothing when there is none.
  static void forceClean();
  static bool hasSharedInstance();
  // The program's end: drops the agent and cancels every capture of the process, then waits
  // until their threads have ended and their files are gone. False when the limit ran out.
  static bool cancelEveryCaptureAndWait(std::chrono::milliseconds limit);
  // Captures alive now, their threads included (tests).
  static int captureCount();

  ~ZRRecordAgent() override;

  void setRecordCompletionHandler(RecordCompletionHandler handler) override;
  void setupRecordWithDisplayID(quint32 displayID, const QRectF& cropRect) override;
  void startRecord() override;

  // False when the display is unknown or the area has no pixels; no capture runs then.
  bool setupSessionWithDisplayID(quint32 displayID, const QRectF& cropRect);
  void startSession();
  void stopSession();
  void startRecording();
  void stopRecording();
  void cancelRecord();
  bool isRecording() const;

  // The area of the display in root-window pixels: the rectangle (points, origin at the
  // display's lower left) flipped, scaled, clipped to the display and cut to even sizes.
  // Empty when nothing of at least 2 x 2 pixels remains.
  static QRect pixelRectForCrop(const QRectF& displayFrame, const QRect& nativeGeometry, double scale,
                                const QRectF& cropRect);

  // The next `frames` encodes (-1: every one) take at least this long more, as on a machine
  // too loaded to keep up.
  static void setEncodeDelayForTesting(std::chrono::milliseconds delay, int frames = -1);

  struct State;

 private:
  ZRRecordAgent();
  std::shared_ptr<State> d_;
};
