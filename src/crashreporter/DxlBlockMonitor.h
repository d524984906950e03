#pragma once
// A watchdog on the main thread's event loop: a thread of its own posts a turn to the main
// queue whenever the last one was answered; a turn left unanswered for kThresholdMs or
// longer is a block, kept (when it began, how long it lasted) until it is sent to the crash
// server. Runs only between startBlockMonitor and stopBlockMonitor of the facade.
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

#include "crashreporter/DxlNetwork.h"
#include "crashreporter/store/DxlFilePersistHandler.h"

class DxlBlockMonitor : public DxlNetRequestDelegate {
 public:
  static constexpr int kThresholdMs = 2000;  // a frozen window, not a slow frame
  static constexpr int kPollMs = 100;

  static DxlBlockMonitor* sharedInstance();
  // Tests: stops the watchdog and forgets every block.
  static void resetForTesting();

  void start();  // nothing while it runs
  void stop();   // a block under way when it stops is kept with the time it lasted so far
  bool isRunning() const;
  // The blocks kept and not yet sent, as crash records.
  DxlExpList blocks() const;
  // Sends the kept blocks in one crash upload; they are forgotten once the server took them.
  // NO when there are none, or no server to send them to.
  bool checkBlockDataExistAndReport();

  void finishWithResponse(const std::shared_ptr<DxlResponsePackage>& response,
                          const std::shared_ptr<DxlRequestPackage>& request) override;
  void failWithResponse(const std::optional<DxlError>& error,
                        const std::shared_ptr<DxlRequestPackage>& request) override;

 private:
  DxlBlockMonitor() = default;
  ~DxlBlockMonitor() override;
  void watch();
  void keepBlock(qint64 beganMs, qint64 lastedMs);

  // Not Qt's lock and wait: Qt's wait hands the lock back inside Qt, out of a thread
  // checker's sight.
  mutable std::mutex mutex_;
  std::condition_variable wake_;
  std::thread thread_;
  bool running_ = false;
  bool sending_ = false;
  DxlExpList blocks_;
};
