#pragma once
// Shares one edited image: reads whether the store can be reached, names the upload with 32
// random letters, tells the delegate the share link, encodes the image as JPEG and uploads
// it, reporting progress and the end. One controller per edit window, kept for its life.
//
// The reachability test, the JPEG encoding and the upload run on workers; every delegate
// call arrives on the main thread. Main thread.
#include <QObject>
#include <QString>
#include <atomic>
#include <memory>

#include "platform/foundation/WeakDelegate.h"
#include "platform/graphics/Image.h"

struct ZoloError;

// The edit window's side of a share. Every method may be left out.
class ImageShareDelegate {
 public:
  virtual ~ImageShareDelegate() = default;
  // The store cannot be reached; nothing was uploaded.
  virtual void networkNotAvailavle() {}
  // The link the image will have, before its data is made and sent.
  virtual void beginUpload(const QString& /*url*/) {}
  // 0 to 1, the share of the upload sent.
  virtual void uploadProgress(float /*progress*/) {}
  // Once per upload: the link on success, empty on failure.
  virtual void finishUpload(bool /*success*/, const QString& /*url*/) {}
};

class ImageShareController : public QObject {
  Q_OBJECT
 public:
  ImageShareController();
  ~ImageShareController() override;

  ImageShareDelegate* delegate() const { return delegate_.get(); }
  // Held weakly; must be a QObject.
  void setDelegate(ImageShareDelegate* delegate) { delegate_.set(delegate); }

  // The whole share. Ignored for an image without pixels and while an upload runs.
  void uploadImage(const platform::Image& image);

  // JPEG at the highest quality; empty when the image cannot be encoded.
  static QByteArray dataOfImage(const platform::Image& image);
  // 32 letters a-z, each an independent uniform draw from the kernel's secure source.
  static QString generateRandomName();
  static QString ret32bitString();
  // The share-page link of fileName(): <share host>/upload/index.html?image=<download
  // host>/<name>; empty when sharing is not configured.
  QString generateShareUrl() const;

  // Ends the running upload: its request is stopped and it reports nothing more. The share
  // waiting window calls it when the user closes it before the code showed.
  void cancelUpload();

  // What the last failed upload's toast says: the store's own message when it sent one.
  QString failureMessage() const { return failureMessage_; }
  static QString failureMessageFor(const ZoloError& error);

  bool isRunning() const { return isRunning_; }
  // The waiting window sets it back when it closes, so a new share can start while the
  // old upload still runs.
  void setIsRunning(bool running) { isRunning_ = running; }
  QString downloadServerUrl() const;
  QString fileName() const { return fileName_; }
  QString shareUrl() const { return shareUrl_; }

 private:
  void uploadReachable(const platform::Image& image, bool reachable);
  void upload(quint64 number, const QByteArray& data, const QString& fileName, const QString& link);
  void finish(quint64 number, bool success, const QString& link, const QString& failure = QString());

  platform::WeakDelegate<ImageShareDelegate> delegate_;
  bool isRunning_ = false;
  QString fileName_;
  QString shareUrl_;
  // The number of the latest upload: an older upload's reports belong to a share the user
  // closed and a newer one replaced, so they are not passed on.
  quint64 uploadNumber_ = 0;
  std::shared_ptr<std::atomic_bool> cancel_;
  QString failureMessage_;
};
