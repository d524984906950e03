#pragma once
// The player of a finished recording: one window on the main screen with the video above the
// overlay controls. The agent is the record manager's player stage; the export result climbs
// from the export sheet through the playback and window controllers to it and on to the
// manager. Closing the window discards the raw movie and drops the agent. Main thread only.
#include <QObject>
#include <QPointer>
#include <QUrl>
#include <QWidget>
#include <memory>

#include "flow/ZRRecordStages.h"
#include "player/ZRPlayerViewController.h"

class ZRPlayerOverlayViewController;

class ZRPlayerWindowControllerDelegate {
 public:
  virtual ~ZRPlayerWindowControllerDelegate() = default;
  virtual void didFinishSavingToPath(const QString& path, bool copyToPasteboard, const std::optional<ZRError>& error) {
    (void)path, (void)copyToPasteboard, (void)error;
  }
};

class ZRPlayerWindow : public QWidget {
 public:
  ZRPlayerWindow();
  std::function<void()> willClose;
  std::function<void()> didResize;

 protected:
  void closeEvent(QCloseEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
};

class ZRPlayerWindowController : public QObject, public ZRPlayerViewControllerDelegate {
 public:
  explicit ZRPlayerWindowController(const platform::Screen& screen);
  ~ZRPlayerWindowController() override;

  ZRPlayerWindow* window() const { return window_; }
  void setDelegate(ZRPlayerWindowControllerDelegate* delegate);
  ZRPlayerViewController* playerViewController() const { return playerViewController_.get(); }
  ZRPlayerOverlayViewController* overlayViewController() const { return overlayViewController_.get(); }

  // Loads the movie; the window shows once its first frame is ready.
  void setVideoFileURL(const QUrl& url);
  void windowDidResize();
  void windowWillClose();
  void didFinishSavingToPath(const QString& path, bool copyToPasteboard, const std::optional<ZRError>& error) override;

 private:
  QPointer<ZRPlayerWindow> window_;
  QPointer<QObject> delegateObject_;
  ZRPlayerWindowControllerDelegate* delegate_ = nullptr;
  std::unique_ptr<ZRPlayerViewController> playerViewController_;
  std::unique_ptr<ZRPlayerOverlayViewController> overlayViewController_;
  quint64 loads_ = 0;      // counts the movies set
  quint64 shownLoad_ = 0;  // the last one the window was shown for

  void showWindow(quint64 load);
};

class ZRPlayerAgent : public QObject, public ZRPlayerStage, public ZRPlayerWindowControllerDelegate {
 public:
  static ZRPlayerAgent* sharedInstance();
  // The agent if one exists now.
  static ZRPlayerAgent* existingInstance();
  // Closes an open player window and drops the agent; nothing when there is none.
  static void forceClean();

  void setDelegate(ZRPlayerAgentDelegate* delegate) override;
  // Queued on the main queue; the window opens there.
  void playVideoWithURL(const QUrl& fileURL, const platform::Screen& screen) override;
  void playVideoForParloWithURL(const QUrl& fileURL, const platform::Screen& screen,
                                const std::shared_ptr<const ZRParloSessionInfo>& session) override;

  ZRPlayerWindowController* playWindowController() const { return playWindowController_.get(); }
  std::shared_ptr<const ZRParloSessionInfo> sendSession() const { return sendSession_; }

  void didFinishSavingToPath(const QString& path, bool copyToPasteboard, const std::optional<ZRError>& error) override;

 private:
  ZRPlayerAgent() = default;
  ~ZRPlayerAgent() override;
  void windowWillClose();
  void drop();

  QPointer<QObject> delegateObject_;
  ZRPlayerAgentDelegate* delegate_ = nullptr;
  std::unique_ptr<ZRPlayerWindowController> playWindowController_;
  std::shared_ptr<const ZRParloSessionInfo> sendSession_;
};
