#include "share/ImageShareController.h"

#include <QPointer>
#include <QUrl>
#include <atomic>
#include <memory>

#include "platform/crypto/Crypto.h"
#include "platform/foundation/Dispatch.h"
#include "platform/graphics/ImageIO.h"
#include "share/ZoloManager.h"

ImageShareController::ImageShareController() = default;

ImageShareController::~ImageShareController() { delegate_.clear(); }

QString ImageShareController::downloadServerUrl() const { return ZoloManager::downloadServerUrl(); }

void ImageShareController::uploadImage(const platform::Image& image) {
  // Resolving the store's name may take a while: the test runs on a worker.
  QPointer<ImageShareController> self(this);
  platform::dispatch::globalQueue(platform::dispatch::Priority::High).async([self, image] {
    const bool reachable = ZoloManager::sharedInstance()->networkReachability();
    platform::dispatch::mainQueue().async([self, image, reachable] {
      if (self) self->uploadReachable(image, reachable);
    });
  });
}

void ImageShareController::uploadReachable(const platform::Image& image, bool reachable) {
  if (!reachable) {
    if (ImageShareDelegate* d = delegate_.get()) {
      d->networkNotAvailavle();
      return;
    }
  }
  if (!image.hasRepresentation() || isRunning_) return;
  isRunning_ = true;
  const quint64 number = ++uploadNumber_;
  fileName_ = generateRandomName() + QStringLiteral(".jpg");
  shareUrl_ = generateShareUrl();
  const QString fileName = fileName_, link = shareUrl_;
  if (ImageShareDelegate* d = delegate_.get()) d->beginUpload(link);

  QPointer<ImageShareController> self(this);
  platform::dispatch::globalQueue(platform::dispatch::Priority::High).async([self, image, number, fileName, link] {
    const QByteArray data = dataOfImage(image);
    platform::dispatch::mainQueue().async([self, data, number, fileName, link] {
      if (!self) return;
      if (number != self->uploadNumber_) return;  // cancelled while the image was encoded
      if (data.isEmpty() || fileName.size() != 36) {
        self->finish(number, false, QString());
        return;
      }
      self->upload(number, data, fileName, link);
    });
  });
}

void ImageShareController::upload(quint64 number, const QByteArray& data, const QString& fileName,
                                  const QString& link) {
  QPointer<ImageShareController> self(this);
  cancel_ = std::make_shared<std::atomic_bool>(false);
  // Progress comes from the network worker, often: only whole-percent steps reach the main
  // queue, and only the latest upload's reach the delegate.
  auto lastPercent = std::make_shared<std::atomic_int>(-1);
  ZoloManager::sharedInstance()->uploadData(
      data, fileName,
      [self, number, lastPercent](float p) {
        const int percent = int(p * 100);
        if (lastPercent->exchange(percent) == percent) return;
        platform::dispatch::mainQueue().async([self, number, p] {
          if (!self || number != self->uploadNumber_) return;
          if (ImageShareDelegate* d = self->delegate_.get()) d->uploadProgress(p);
        });
      },
      [self, number, link](const QVariantMap&) {
        if (self) self->finish(number, true, link);
      },
      [self, number](const ZoloError& error) {
        // A cancelled upload was ended by the user, who needs no failure toast for it.
        if (self && error.domain != QLatin1String("cancelled")) self->finish(number, false, QString(), failureMessageFor(error));
      },
      cancel_);
}

void ImageShareController::cancelUpload() {
  if (cancel_) cancel_->store(true);
  cancel_.reset();
  ++uploadNumber_;  // whatever the old upload still reports belongs to nobody
  isRunning_ = false;
}

QString ImageShareController::failureMessageFor(const ZoloError& error) {
  if (error.domain == QLatin1String("timeout"))
    return QStringLiteral("上传图片失败：服务器 %1 秒内没有回应").arg(int(ZoloManager::uploadTimeLimit()));
  const bool upload = error.domain == QLatin1String("upload");
  // A refusal with a status of its own: the reason is the store's message when it sent one.
  const bool refused = error.domain == QLatin1String("transport") && error.code > 0;
  const bool storeMessage = !error.reason.isEmpty() && !error.reason.startsWith(QLatin1String("the server answered"));
  if ((upload || refused) && storeMessage) return QStringLiteral("上传图片失败：") + error.reason;
  if (upload) return QStringLiteral("上传图片失败（错误 %1）").arg(error.code);
  if (refused) return QStringLiteral("上传图片失败（服务器状态 %1）").arg(error.code);
  return QStringLiteral("上传图片失败…");
}

void ImageShareController::finish(quint64 number, bool success, const QString& link, const QString& failure) {
  if (number != uploadNumber_) return;
  failureMessage_ = success ? QString() : (failure.isEmpty() ? QStringLiteral("上传图片失败…") : failure);
  cancel_.reset();
  if (ImageShareDelegate* d = delegate_.get()) d->finishUpload(success, success ? link : QString());
  isRunning_ = false;
}

QByteArray ImageShareController::dataOfImage(const platform::Image& image) {
  return platform::imageio::encode(image, platform::BitmapFileType::JPEG, 1.0);
}

QString ImageShareController::generateRandomName() { return ret32bitString(); }

QString ImageShareController::ret32bitString() {
  QString name;
  name.reserve(32);
  // Bytes of 234 and above are drawn again so that each letter is equally likely.
  for (int tries = 0; name.size() < 32 && tries < 64; ++tries) {
    const std::optional<QByteArray> bytes = platform::crypto::randomBytes(48);
    if (!bytes) break;
    for (char c : *bytes) {
      const quint8 b = quint8(c);
      if (b >= 234 || name.size() == 32) continue;
      name += QChar('a' + b % 26);
    }
  }
  return name.size() == 32 ? name : QString();
}

QString ImageShareController::generateShareUrl() const {
  if (!ZoloManager::isConfigured() || fileName_.isEmpty()) return QString();
  const QString inner = QStringLiteral("%1/%2").arg(downloadServerUrl(), fileName_);
  // Characters legal in an address stay as they are, so the inner address is readable.
  const QString escaped = QString::fromLatin1(QUrl::toPercentEncoding(inner, ":/?#[]@!$&'()*+,;=-._~%"));
  if (escaped.isEmpty()) return QString();
  return ZoloManager::sharePageUrl() + QStringLiteral("/upload/index.html?image=") + escaped;
}
