#pragma once
// Playback of one recording between its trim bounds, and the two export roads (save to a
// file through a save panel, or an MP4 in Downloads on the clipboard) under the export sheet.
// Main thread only.
#include <QFileDialog>
#include <QObject>
#include <QPointer>
#include <QUrl>
#include <QWidget>
#include <functional>
#include <memory>
#include <optional>

#include "export/ZRExportWaitingWindowController.h"
#include "flow/ZRRecordStages.h"
#include "player/ZRPlayer.h"


// Sent by the overlay controls.
class ZRTransportDelegate {
 public:
  virtual ~ZRTransportDelegate() = default;
  virtual void play() {}
  virtual void pause() {}
  virtual void stop() {}
  virtual void trimLowerToTime(double) {}
  virtual void trimUpperToTime(double) {}
  virtual void jumpedToTime(double) {}
  virtual void trimDidFinishNeedSave(bool needSave, bool isHighResolution) { (void)needSave, (void)isHighResolution; }
};

// Sent to the overlay controls.
class ZRTransport {
 public:
  virtual ~ZRTransport() = default;
  virtual void setCurrentTime(double) {}
  virtual void setTrimSliderMinTime(double minTime, double maxTime) { (void)minTime, (void)maxTime; }
  virtual void playbackComplete() {}
  virtual void refreshStatus() {}
};

class ZRPlayerViewControllerDelegate {
 public:
  virtual ~ZRPlayerViewControllerDelegate() = default;
  virtual void didFinishSavingToPath(const QString& path, bool copyToPasteboard, const std::optional<ZRError>& error) {
    (void)path, (void)copyToPasteboard, (void)error;
  }
};

// The video, fitted into the view with its proportions kept. While shown, it has the player
// convert frames at the size they take on the screen.
class ZRPlayerView : public QWidget {
 public:
  explicit ZRPlayerView(ZRPlayer* player, QWidget* parent = nullptr);
  ZRPlayer* player() const { return player_; }
  void setPlayer(ZRPlayer* player);
  // Shown in place of the video when the movie cannot be played.
  void setMessage(const QString& message);
  QString message() const { return message_; }
  // Where the picture goes, in device pixels of the view; empty before the movie is known.
  QRect pictureRect() const;
  // Laid out but not shown yet: the frames, the first one too, come at the size the picture
  // will take in it, rather than the movie's own.
  void sizeFramesForLayout();

 protected:
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void showEvent(QShowEvent* event) override;

 private:
  void updateImageSize();
  QSize deviceArea() const;

  QPointer<ZRPlayer> player_;
  QString message_;
};

class ZRPlayerViewController : public QObject,
                               public ZRTransportDelegate,
                               public ZRExportWaitingWindowControllerDelegate {
 public:
  ZRPlayerViewController();
  ~ZRPlayerViewController() override;

  void setTransport(ZRTransport* transport);
  void setDelegate(ZRPlayerViewControllerDelegate* delegate);

  // Stops and discards a movie already loaded (its raw file too), then loads this one.
  void setAssetURL(const QUrl& url);
  // Called once the movie loaded set by the last setAssetURL is known: its first frame is
  // shown and the controls have its times, or the view says why it cannot be played.
  void setLoadedHandler(std::function<void()> handler) { loadedHandler_ = std::move(handler); }
  QUrl assetURL() const { return assetURL_; }
  ZRPlayer* player() const { return player_.get(); }
  ZRPlayerView* playerView() const { return playerView_; }
  QWidget* view() const { return playerView_; }
  std::shared_ptr<const ZRAsset> asset() const;
  double lowerTrimTime() const { return lowerTrimTime_; }
  double upperTrimTime() const { return upperTrimTime_; }
  ZRExportWaitingWindowController* exportController() const { return export_.get(); }
  // The save panel while it is open.
  QFileDialog* savePanel() const { return savePanel_; }
  // Stops, forgets the time observer and deletes the raw movie; the controls reset.
  void forceClean();

  // ZRTransportDelegate
  void play() override;
  void pause() override;
  void stop() override;
  void trimLowerToTime(double t) override;
  void trimUpperToTime(double t) override;
  void jumpedToTime(double t) override;
  void trimDidFinishNeedSave(bool needSave, bool isHighResolution) override;

  void copyMP4ToPasteBoardWithHighResolution(bool isHighResolution);
  void saveTrimedVideoWithHighResolution(bool isHighResolution);
  // The save panel's choice (the panel's own accept calls it).
  void exportToURL(const QUrl& url, bool isHighResolution);

  // From the export sheet.
  void didFinishSavingToPath(const QString& path, bool copyToPasteboard, const std::optional<ZRError>& error) override;

 private:
  void playerStatusChanged();
  // Stops and seeks to the lower bound; the controls hear of it when the seek is done.
  void returnToLowerBound();
  ZRTransport* transport() const;
  void startExport(bool copyToPasteboard, const QUrl& url, bool isHighResolution);
  void closeExport();
  // The export stopped, however it ended.
  void exportStopped();

  QPointer<QObject> transportObject_;
  ZRTransport* transport_ = nullptr;
  QPointer<QObject> delegateObject_;
  ZRPlayerViewControllerDelegate* delegate_ = nullptr;
  QUrl assetURL_;
  std::unique_ptr<ZRPlayer> player_;
  QPointer<ZRPlayerView> playerView_;
  int timeObserver_ = 0;
  double lowerTrimTime_ = 0;
  double upperTrimTime_ = 0;
  std::unique_ptr<ZRExportWaitingWindowController> export_;
  // How the current export ended: nothing yet, done, or failed / cancelled.
  enum class ExportEnd { Running, Succeeded, Failed } exportEnd_ = ExportEnd::Running;
  QPointer<QFileDialog> savePanel_;
  std::function<void()> loadedHandler_;
};
