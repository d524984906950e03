#pragma once
// Where stickers come from: the built-in packs among the program's resources, the sticker
// server named in services.json ("stickers": {"baseUrl": ...}) and the local pack store under
// the data folder, into which downloaded packs are unpacked. Also the push policy that offers
// at most one new pack per launch.
//
// The calls that read the server's version and list block, so they belong on workers (on the
// main thread they find nothing). Downloads return at once: progress arrives on a worker,
// completions on the main queue, a pack's completion only once it is unpacked and in place.
#include <QByteArray>
#include <QList>
#include <QMutex>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <QVariantMap>
#include <functional>
#include <memory>
#include <optional>

#include "platform/graphics/Image.h"
#include "stickers/PackArchive.h"
#include "stickers/StickerImage.h"
#include "stickers/StickerListModel.h"

class SPManager : public std::enable_shared_from_this<SPManager> {
 public:
  using ProgressBlock = std::function<void(float fraction)>;
  using DataCompletion = std::function<void(bool success, const QByteArray& data)>;
  // The image, and the bytes it came from (an animated GIF plays from them).
  using ImageCompletion = std::function<void(bool success, const platform::Image& image, const QByteArray& data)>;
  // On failure, what the user reads: "下载失败：" and what went wrong.
  using ArchiveCompletion = std::function<void(bool success, const QString& failure)>;

  static SPManager* sharedInstance();
  static void resetSharedInstanceForTesting();

  // The sticker server's base, ending in "/stickers/"; empty when no server is configured.
  QString serverURL() const { return serverURL_; }

  // The server's list version; 0 when it cannot be read or is no whole number from 1 to
  // 2^31 - 1 (a bad reply).
  qint64 versionOnline();
  // The same, null for every failure, so a failed check can be told from a version.
  std::optional<qint64> checkVersionOnline();
  static std::optional<qint64> parseVersion(const QByteArray& versionJson);
  // Null for a version below 1, an unreachable server or a reply that is no JSON object.
  std::optional<QList<StickerListModel>> stickerListOnLineWithVersion(qint64 version);
  std::optional<QList<StickerListModel>> stickerListModelArrayOnLine();
  // Fields of the wrong type, and elements that are no objects, are skipped.
  static QList<StickerListModel> parseStickerList(const QVariant& list);

  qint64 versionLocal();
  void setVersionLocal(qint64 version);
  QStringList stickerIdArrayDefaults();
  void setStickerIdArrayDefaults(const QStringList& ids);
  void InsertToStickerIdArrayLocal(const QString& productId);
  QStringList stickerIdArrayAll();
  bool hasStickersDownloaded(const QString& productId);
  QString pathStickersStored() const;

  // Side-bar entries: icons {"name", "productId", "image"}, stickers {"name", "image"}; the
  // image is a platform::Image.
  QList<QVariantMap> iconsArrayLocal();
  QList<QVariantMap> allStickers();
  QList<QVariantMap> stickersWithProductID(const QString& productId);

  void downloadDataWithUrl(const QString& url, const QString& md5, ProgressBlock progress,
                           DataCompletion completion);
  void downloadStickerItemToDiskWithId(const QString& productId, const QString& md5, ProgressBlock progress,
                                       ArchiveCompletion completion);
  void downloadPreviewImageToDiskWithMd5(const QString& md5, ProgressBlock progress, ImageCompletion completion);
  void downloadTitleImageToDiskWithMd5(const QString& md5, ProgressBlock progress, ImageCompletion completion);
  void downloadPopImageToDiskWithMd5(const QString& md5, ProgressBlock progress, ImageCompletion completion);

  // A check that cannot read the server's version records nothing and answers false.
  bool needGetList();
  void updateSynchronizedDate();
  QList<StickerListModel> canPushStickers();
  // The one new pack to offer at launch, or null. Blocks on the network: call it on a worker.
  std::shared_ptr<StickerListModel> needPushStickers();

  // Removes what an unpack or write cut short left in the pack store: our staging and
  // set-aside folders, archives and half-written files; nothing while another program of the
  // user's installs into it. Run at start, before any download.
  void removeLeftovers();

  // Only paths inside the pack store are removed.
  void removeFileWithPath(const QString& path);
  void removeStickerItemWithId(const QString& productId);
  void parseJosnWithURL(const QString& url, std::function<void(bool, const QVariant&)> completion);

  // Ids and digests from the server or a pack file become file and address names only when
  // they are plain words: letters, digits, "_" and "-".
  static bool isSafeName(const QString& name);

  void setArchiveLimitsForTesting(const stickers::ArchiveLimits& limits);

 private:
  SPManager();
  // Downloads, unpacks and swaps the pack in; an empty string on success, else why not, with
  // the user's words for it in *userText.
  QString installPack(const QString& productId, const ProgressBlock& progress, QString* userText);
  QList<StickerListModel> pushable(const QList<StickerListModel>& list);
  QString unpackIntoStore(const QString& productId, const QString& archivePath);
  void downloadImage(const QString& folder, const QString& md5, const QString& suffix, stickers::ArtUse use,
                     ProgressBlock progress, ImageCompletion completion);
  QString address(const QString& relativePath) const;
  QByteArray getSync(const QString& relativePath);

  QString serverURL_;
  QMutex mutex_;  // guards the fields below; the list and push calls run on workers
  qint64 versionLocal_ = 0;
  QStringList stickerIdArrayDefaults_;
  stickers::ArchiveLimits limits_;
  QMutex installMutex_;  // one pack moves into the store at a time
};
