#pragma once
// The sheet over the player while one export runs: a progress bar, a tip line and Cancel.
// It runs the export on a thread of its own and reports the result to its delegate on the
// main thread. Two roads: to the file the user chose, or an MP4 in Downloads whose file URL
// goes on the clipboard. The output takes its name on the main thread, in the same step that
// fills the bar and retires Cancel: a Cancel pressed while the bar is short of its end always
// wins, and leaves no file.
#include <QDialog>
#include <QPointer>
#include <QUrl>
#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <memory>
#include <optional>
#include <thread>

#include "export/ZRExportManager.h"

class QLabel;
class QProgressBar;
class QPushButton;
class QVariantAnimation;

class ZRExportWaitingWindowControllerDelegate {
 public:
  virtual ~ZRExportWaitingWindowControllerDelegate() = default;
  // Main thread. The path is empty when the export failed.
  virtual void didFinishSavingToPath(const QString& path, bool copyToPasteboard, const std::optional<ZRError>& error) {
    (void)path, (void)copyToPasteboard, (void)error;
  }
};

// A plain panel without the window manager's frame, as a sheet hangs from its window; a thin
// line along its side sets it off a light window where no compositor draws a shadow.
class ZRExportWaitingWindow : public QDialog {
 public:
  explicit ZRExportWaitingWindow(QWidget* parent);
  static constexpr Qt::WindowFlags kFlags = Qt::Dialog | Qt::FramelessWindowHint;
  // Hangs from the top of `parent`'s content, centred across it (nothing without a parent).
  void hangFrom(const QWidget* parent);

 protected:
  void paintEvent(QPaintEvent* event) override;
};

// The progress bar's smooth steps: one animation for all bars at a time; a new value first
// puts the unfinished step at its end.
namespace progressanimation {
void animateToDoubleValue(QProgressBar* indicator, double value);
double doubleValue(const QProgressBar* indicator);
}  // namespace progressanimation

class ZRExportWaitingWindowController : public QObject {
 public:
  ZRExportWaitingWindowController(std::shared_ptr<const ZRAsset> asset, bool copyToPasteboard, const QUrl& outputURL,
                                  bool compress, const ZRTimeRange& range,
                                  ZRExportWaitingWindowControllerDelegate* delegate);
  // Cancels a running export and waits for its thread.
  ~ZRExportWaitingWindowController() override;

  bool copyToPasteboard() const { return copyToPasteboard_; }
  bool compress() const { return compress_; }
  QUrl outputURL() const { return outputURL_; }
  ZRTimeRange timeRange() const { return timeRange_; }

  ZRExportWaitingWindow* window() const { return window_; }
  QPushButton* cancleButton() const { return cancleButton_; }
  QProgressBar* indicator() const { return indicator_; }
  QLabel* tipLabel() const { return tipLabel_; }

  // Shows the window as a sheet of the parent; the handler gets the return code when the
  // sheet ends.
  void beginSheet(QWidget* parent, std::function<void(int)> completionHandler);
  void startExport();
  bool isExporting() const { return thread_.joinable() && !cancelled_->load(); }
  // Any thread.
  void setProgress(float progress);
  // Cancels the export and ends the sheet two seconds later.
  void closeAndRelase();
  // Called once, on the main thread, as the export stops (finished, failed or cancelled),
  // without waiting for the sheet's end.
  void setStoppingHandler(std::function<void()> handler) { stoppingHandler_ = std::move(handler); }
  // The Cancel button.
  void cancelExport();

  // Delays of the closing steps (seconds); tests shorten them.
  static void setCloseDelaysForTesting(double stopAnimation, double endSheet);

 private:
  void runExport();
  // Main thread: the complete output takes its name, unless the export was cancelled first.
  void nameOutput();
  // The export thread's output will not take its name.
  void dropNaming();
  void finish(const QString& path, const std::optional<ZRError>& error, const QUrl& pasteboardURL);
  void endSheet(int code);

  std::shared_ptr<const ZRAsset> asset_;
  bool copyToPasteboard_;
  QUrl outputURL_;
  bool compress_;
  ZRTimeRange timeRange_;
  QPointer<QObject> delegateObject_;
  ZRExportWaitingWindowControllerDelegate* delegate_ = nullptr;

  QPointer<ZRExportWaitingWindow> window_;
  QPushButton* cancleButton_ = nullptr;
  QProgressBar* indicator_ = nullptr;
  QLabel* tipLabel_ = nullptr;
  std::function<void(int)> sheetHandler_;
  std::function<void()> stoppingHandler_;
  bool closing_ = false;
  bool sheetEnded_ = false;

  ZRCancelFlag cancelled_ = std::make_shared<std::atomic<bool>>(false);
  // The export thread waits, its output complete, while the main thread names it or drops it.
  std::mutex namingMutex_;
  std::condition_variable namingChanged_;
  enum class Naming { None, Asked, Done, Dropped } naming_ = Naming::None;
  const std::function<int()>* takeName_ = nullptr;
  bool named_ = false;  // main thread: the output has its name
  std::thread thread_;
};
