/*
 * Fetches sticker lists, art and packs from one configured server, installs packs into a local
 * store and hands out built-in and stored packs as maps for display. A pack download runs on a
 * worker through installPack, which fetches the archive, saves it in the store and unpacks it; the
 * id is then recorded on the main queue. The offer path compares the server's version with the
 * stored one, reads the list and filters it by date and installed ids. Settings hold the lasting
 * values, mutex_ guards the cached copies, and installMutex_ puts installs and clean-up one after
 * another.
 */
#include "stickers/SPManager.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QRegularExpression>
#include <QUrl>
#include <algorithm>
#include <cmath>
#include <mutex>

#include "Base/Util/DiscardLog.h"
#include "platform/foundation/Dispatch.h"
#include "platform/foundation/FileIO.h"
#include "platform/foundation/Folders.h"
#include "platform/foundation/ServiceConfig.h"
#include "platform/net/Http.h"
#include "settings/Setting.h"
#include "stickers/PackStore.h"
#include "stickers/RefusedArt.h"
#include "stickers/StickerImage.h"
#include "stickers/StoreFiles.h"

namespace {

// Shifting by 20 turns a count of MiB into bytes, so 4LL << 20 is 4194304. These caps bound how
// much one reply or resource read may bring into memory.
constexpr qint64 kMaxListBytes = 4LL << 20;
constexpr qint64 kMaxArchiveBytes = 128LL << 20;
constexpr qint64 kMaxImageBytes = 16LL << 20;
constexpr qint64 kMaxBuiltInListBytes = 1LL << 20;

std::mutex g_instanceMutex;
// Ownership is shared because a pack download takes its own reference through shared_from_this,
// which needs the object to be held by a shared_ptr.
std::shared_ptr<SPManager> g_instance;

// An invalid QVariant means the text did not parse, empty input included. A document that parsed
// is a map or a list, so callers test for the kind they need.
QVariant decodeJson(const QByteArray& data) {
  QJsonParseError err{};
  const QJsonDocument doc = QJsonDocument::fromJson(data, &err);
  if (err.error != QJsonParseError::NoError) return QVariant();
  return doc.toVariant();
}

// A JSON number may arrive as a double or as an integer type, depending on its value and how it
// was parsed, so all of these count. Numbers written as strings and booleans do not.
bool isNumber(const QVariant& v) {
  switch (v.metaType().id()) {
    case QMetaType::Double:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
    case QMetaType::Int:
    case QMetaType::UInt:
      return true;
    default:
      return false;
  }
}

// A missing key and a value of another type both give a null string, which entry then takes as the
// end of its map.
QString stringOf(const QVariantMap& m, const QString& key) {
  const QVariant v = m.value(key);
  return v.metaType().id() == QMetaType::QString ? v.toString() : QString();
}

QList<QVariantMap> mapsOf(const QVariant& v) {
  QList<QVariantMap> out;
  if (v.metaType().id() != QMetaType::QVariantList) return out;
  for (const QVariant& e : v.toList())
    if (e.metaType().id() == QMetaType::QVariantMap) out << e.toMap();
  return out;
}

QVariantMap mapOf(const QVariant& v) {
  return v.metaType().id() == QMetaType::QVariantMap ? v.toMap() : QVariantMap();
}

// Entries take their values in order; the first missing one ends the entry.
QVariantMap entry(const QList<QPair<QString, QVariant>>& values) {
  QVariantMap m;
  for (const auto& [key, value] : values) {
    if (!value.isValid() || (value.metaType().id() == QMetaType::QString && value.toString().isNull())) break;
    m.insert(key, value);
  }
  return m;
}

// A null image becomes an invalid QVariant, so entry leaves the "image" key out instead of storing
// an image that cannot be drawn.
QVariant imageValue(const platform::Image& image) {
  return image.isNull() ? QVariant() : QVariant::fromValue(image);
}

QVariantMap builtInList() {
  stickers::initResources();
  QFile f(QStringLiteral(":/stickersList.json"));
  if (!f.open(QIODevice::ReadOnly)) return {};
  // A resource longer than the cap is cut off, no longer parses and so yields an empty map, the
  // same as a missing resource.
  return mapOf(decodeJson(f.read(kMaxBuiltInListBytes)));
}

}  // namespace

SPManager::SPManager() {
  const QString base = platform::services::value("stickers", "baseUrl").toString();
  const QUrl url(base);
  const QString scheme = url.scheme().toLower();
  // Without an http or https base that names a host, serverURL_ stays empty, and the network
  // methods test for that before asking. The added slash lets relative paths be appended directly.
  // It also matters to the prefix test in downloadDataWithUrl: a base ending in "/stickers" would
  // otherwise match "/stickers2/" too.
  if (!base.isEmpty() && url.isValid() && !url.host().isEmpty() && (scheme == "http" || scheme == "https"))
    serverURL_ = base.endsWith('/') ? base : base + '/';
  else if (!base.isEmpty())
    qWarning().noquote() << "stickers: the sticker server's baseUrl is no http address:" << base;
  DiscardLog("SPManager init");
}

// The caller gets a plain pointer that holds no reference, so it must not be kept across a reset
// of the shared instance.
SPManager* SPManager::sharedInstance() {
  std::lock_guard l(g_instanceMutex);
  if (!g_instance) g_instance = std::shared_ptr<SPManager>(new SPManager);
  return g_instance.get();
}

void SPManager::resetSharedInstanceForTesting() {
  std::lock_guard l(g_instanceMutex);
  g_instance.reset();  // work still running keeps its own reference
}

bool SPManager::isSafeName(const QString& name) {
  static const QRegularExpression re(QStringLiteral("^[A-Za-z0-9_-]{1,128}$"));
  return re.match(name).hasMatch();
}

void SPManager::setArchiveLimitsForTesting(const stickers::ArchiveLimits& limits) {
  QMutexLocker l(&mutex_);
  limits_ = limits;
}

QString SPManager::address(const QString& relativePath) const { return serverURL_ + relativePath; }

// Having no server, a failed request and an empty reply all come back as empty bytes. The callers
// decode these to an invalid value and so report a failure without a case of their own.
QByteArray SPManager::getSync(const QString& relativePath) {
  if (serverURL_.isEmpty()) return QByteArray();
  platform::net::Request request{QUrl(address(relativePath))};
  request.connectTimeout = 5;
  request.timeout = 15;
  request.maxReplyBytes = kMaxListBytes;
  const platform::net::Reply reply = platform::net::perform(request);
  if (!reply.succeeded()) {
    DiscardLog("stickers:", relativePath, reply.failure());
    return QByteArray();
  }
  return reply.body;
}

// ---- online version and list

std::optional<qint64> SPManager::parseVersion(const QByteArray& versionJson) {
  // A body of {"version": 12} gives 12. A version of "12" is a string and fails the number test,
  // and 12.5 fails the whole-number test below.
  const QVariant version = mapOf(decodeJson(versionJson)).value("version");
  if (!isNumber(version)) return std::nullopt;
  // A whole number from 1 to 2^31 - 1; anything else is a bad reply, not a version: a huge
  // one stored would outrank every later list for good.
  const double d = version.toDouble();
  if (!(d >= 1 && d < 2147483648.0) || std::floor(d) != d) return std::nullopt;
  return qint64(d);
}

std::optional<qint64> SPManager::checkVersionOnline() {
  const QByteArray body = getSync(QStringLiteral("version.json"));
  const std::optional<qint64> version = parseVersion(body);
  // Empty bytes mean that nothing was received, which getSync has already dealt with; the warning
  // is for a reply that came but could not be used.
  if (!version && !body.isEmpty()) qWarning("stickers: version.json holds no usable version");
  return version;
}

qint64 SPManager::versionOnline() { return checkVersionOnline().value_or(0); }

std::optional<QList<StickerListModel>> SPManager::stickerListOnLineWithVersion(qint64 version) {
  if (version < 1) return std::nullopt;
  const QVariant list = decodeJson(getSync(QStringLiteral("list/%1.json").arg(version)));
  if (list.metaType().id() != QMetaType::QVariantMap) return std::nullopt;
  return parseStickerList(list);
}

// A failed version check reaches the list call as 0, which it turns down before making a request.
std::optional<QList<StickerListModel>> SPManager::stickerListModelArrayOnLine() {
  return stickerListOnLineWithVersion(versionOnline());
}

QList<StickerListModel> SPManager::parseStickerList(const QVariant& list) {
  QList<StickerListModel> out;
  for (const QVariantMap& e : mapsOf(mapOf(list).value("More"))) {
    // An entry with missing fields is still kept. Those whose productId cannot serve as a name are
    // dropped later, in pushable.
    StickerListModel m;
    m.productId = stringOf(e, "productId");
    m.name = stringOf(e, "name");
    if (isNumber(e.value("createTime"))) m.createTime = e.value("createTime").toLongLong();
    m.desc = stringOf(e, "desc");
    m.md5OfPopImage = stringOf(e, "md5OfPopImage");
    m.md5OfTitleImage = stringOf(e, "md5OfTitleImage");
    m.md5OfPreviewImage = stringOf(e, "md5OfPreviewImage");
    m.md5OfZip = stringOf(e, "md5OfZip");
    out << m;
  }
  return out;
}

// ---- local packs

qint64 SPManager::versionLocal() {
  const qint64 v = Setting::sharedInstance()->version();
  QMutexLocker l(&mutex_);
  versionLocal_ = v;
  return v;
}

void SPManager::setVersionLocal(qint64 version) {
  {
    QMutexLocker l(&mutex_);
    // The comparison is with the value versionLocal() last read, not with the last one written, as
    // writing does not touch the cache. After reading 5 and writing 7, a write of 5 would be
    // dropped here until versionLocal() is called again.
    if (version == versionLocal_) return;
  }
  Setting::sharedInstance()->setVersion(version);
}

QString SPManager::pathStickersStored() const { return platform::folders::appData() + QStringLiteral("/stickers"); }

// Returns the recorded ids whose packs are really present: a plain name with a real, non-empty
// folder in the store. A link does not count as a folder, and hidden files count as content. When
// an id drops out, the shorter list is written back, so this getter can change the settings. It
// also refreshes the cache that the setter compares with.
QStringList SPManager::stickerIdArrayDefaults() {
  const QStringList stored = Setting::sharedInstance()->stickerIdArray();
  const QDir store(pathStickersStored());
  QStringList kept;
  for (const QString& id : stored) {
    if (!isSafeName(id)) continue;
    const QFileInfo folder(store.filePath(id));
    if (folder.isDir() && !folder.isSymLink() &&
        !QDir(folder.filePath()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden).isEmpty())
      kept << id;
  }
  if (kept != stored) Setting::sharedInstance()->setStickerIdArray(kept);
  QMutexLocker l(&mutex_);
  stickerIdArrayDefaults_ = kept;
  return kept;
}

void SPManager::setStickerIdArrayDefaults(const QStringList& ids) {
  {
    QMutexLocker l(&mutex_);
    if (ids == stickerIdArrayDefaults_) return;
  }
  Setting::sharedInstance()->setStickerIdArray(ids);
}

void SPManager::InsertToStickerIdArrayLocal(const QString& productId) {
  // This read comes first because it refreshes the cache; for an id already listed, the setter
  // then finds no difference and writes nothing. The pack's folder should be in place by now, or
  // the next read drops the id again.
  QStringList ids = stickerIdArrayDefaults();
  if (!ids.contains(productId)) ids << productId;
  setStickerIdArrayDefaults(ids);
}

QStringList SPManager::stickerIdArrayAll() {
  QStringList ids;
  for (const QVariantMap& pack : mapsOf(builtInList().value("lists"))) ids << stringOf(pack, "productId");
  return ids + stickerIdArrayDefaults();
}

bool SPManager::hasStickersDownloaded(const QString& productId) {
  // An empty id counts as downloaded, without a look at the store.
  if (productId.isEmpty()) return true;
  return stickerIdArrayDefaults().contains(productId);
}

// ---- side-bar data

namespace {

struct PackFile {
  QString folder;
  QVariantMap json;
};

std::optional<PackFile> readPackFile(const QString& store, const QString& productId) {
  if (!SPManager::isSafeName(productId)) return std::nullopt;
  const QString folder = QDir(store).filePath(productId);
  const QVariant json =
      decodeJson(stickers::files::readCapped(QDir(folder).filePath(productId + ".json"), stickers::store::kMaxPackFileBytes));
  if (json.metaType().id() != QMetaType::QVariantMap) return std::nullopt;
  return PackFile{folder, json.toMap()};
}

platform::Image packImage(const PackFile& pack, const QString& md5) {
  // The digest comes from the pack's own JSON, so it is tested before it becomes part of a path. A
  // digest that fails gives a null image, and the sticker's entry then has only its name.
  if (!SPManager::isSafeName(md5)) return {};
  return stickers::imageFromFile(QDir(pack.folder).filePath(md5 + ".pdf"));
}

QList<QVariantMap> builtInStickers(const QVariantMap& pack) {
  QList<QVariantMap> out;
  for (const QVariantMap& item : mapsOf(pack.value("items")))
    out << entry({{"name", stringOf(item, "name")}, {"image", imageValue(stickers::namedImage(stringOf(item, "file")))}});
  return out;
}

QList<QVariantMap> packStickers(const PackFile& pack) {
  QList<QVariantMap> out;
  for (const QVariantMap& item : mapsOf(pack.json.value("itemInfo")))
    out << entry({{"name", stringOf(item, "name")}, {"image", imageValue(packImage(pack, stringOf(item, "md5")))}});
  return out;
}

}  // namespace

// Built-in packs come first, then stored ones in the order of the recorded ids. A stored pack
// whose description cannot be read is left out, while one whose icon cannot be loaded stays
// without an image.
QList<QVariantMap> SPManager::iconsArrayLocal() {
  QList<QVariantMap> out;
  for (const QVariantMap& pack : mapsOf(builtInList().value("lists")))
    out << entry({{"name", stringOf(pack, "name")},
                  {"productId", stringOf(pack, "productId")},
                  {"image", imageValue(stickers::namedImage(stringOf(mapOf(pack.value("icon")), "file")))}});
  const QString store = pathStickersStored();
  for (const QString& id : stickerIdArrayDefaults()) {
    const std::optional<PackFile> pack = readPackFile(store, id);
    if (!pack) continue;
    out << entry({{"name", stringOf(pack->json, "name")},
                  {"productId", stringOf(pack->json, "productId")},
                  {"image", imageValue(packImage(*pack, stringOf(mapOf(pack->json.value("iconInfo")), "md5")))}});
  }
  return out;
}

QList<QVariantMap> SPManager::allStickers() {
  QList<QVariantMap> out;
  for (const QVariantMap& pack : mapsOf(builtInList().value("lists"))) out << builtInStickers(pack);
  const QString store = pathStickersStored();
  for (const QString& id : stickerIdArrayDefaults())
    if (const std::optional<PackFile> pack = readPackFile(store, id)) out << packStickers(*pack);
  return out;
}

QList<QVariantMap> SPManager::stickersWithProductID(const QString& productId) {
  QList<QVariantMap> out;
  // An id of exactly four characters is taken as a built-in pack and is never looked up in the
  // store. Any other length goes to the store alone.
  if (productId.size() == 4) {
    for (const QVariantMap& pack : mapsOf(builtInList().value("lists")))
      if (stringOf(pack, "productId") == productId) out << builtInStickers(pack);
    return out;
  }
  if (const std::optional<PackFile> pack = readPackFile(pathStickersStored(), productId)) out = packStickers(*pack);
  return out;
}

// ---- downloads

void SPManager::downloadDataWithUrl(const QString& url, const QString&, ProgressBlock progress,
                                    DataCompletion completion) {
  // Only the configured server is ever asked.
  if (serverURL_.isEmpty() || !url.startsWith(serverURL_)) {
    DiscardLog("Download error: not an address of the sticker server:", url);
    // Even an immediate refusal is reported through the queue, so the completion does not run
    // inside the caller's own call.
    if (completion) platform::dispatch::async([completion] { completion(false, QByteArray()); });
    return;
  }
  platform::net::Request request{QUrl(url)};
  request.maxReplyBytes = kMaxImageBytes;
  platform::dispatch::globalQueue().async([request, progress = std::move(progress), completion = std::move(completion)] {
    const platform::net::Reply reply = platform::net::perform(request, [&](const platform::net::Progress& p) {
      // A negative fraction is not passed on, so the callback sees only values from 0 up.
      if (progress && p.fraction() >= 0) progress(float(p.fraction()));
    });
    const bool ok = reply.succeeded() && !reply.body.isEmpty();
    if (!reply.succeeded()) DiscardLog("Download error", reply.failure());
    else if (reply.body.isEmpty()) DiscardLog("Nothing was downloaded.");
    // The bytes go to the completion only on success; a failure hands over an empty array, even if
    // part of a reply had arrived.
    if (completion)
      platform::dispatch::async([completion, ok, body = ok ? reply.body : QByteArray()] { completion(ok, body); });
  });
}

void SPManager::parseJosnWithURL(const QString& url, std::function<void(bool, const QVariant&)> completion) {
  downloadDataWithUrl(url, QString(), nullptr, [completion](bool ok, const QByteArray& data) {
    const QVariant json = ok ? decodeJson(data) : QVariant();
    if (!json.isValid()) DiscardLog("Parse error");
    if (completion) completion(json.isValid(), json);
  });
}

// Fetches one image named by its digest: folder "title", digest "ab12" and suffix ".pdf" ask for
// title/ab12.pdf under the server's base. The refusal list is consulted on the worker, because its
// first use reads a file. The decoded image and its bytes go to the completion, and nothing here
// saves them to disk.
void SPManager::downloadImage(const QString& folder, const QString& md5, const QString& suffix, stickers::ArtUse use,
                              ProgressBlock progress, ImageCompletion completion) {
  if (!isSafeName(md5) || serverURL_.isEmpty()) {
    DiscardLog("generate image fail: no usable digest or server", md5);
    if (completion) platform::dispatch::async([completion] { completion(false, {}, {}); });
    return;
  }
  platform::net::Request request{QUrl(address(folder + '/' + md5 + suffix))};
  request.maxReplyBytes = kMaxImageBytes;
  platform::dispatch::globalQueue().async([request, use, progress = std::move(progress), completion = std::move(completion)] {
    // Art refused once (its name is its digest) is not fetched again.
    const QString key = stickers::refused::addressKey(request.url.toString());
    if (stickers::refused::contains(key)) {
      qInfo().noquote() << "stickers: not fetched, refused before:" << request.url.toString();
      if (completion) platform::dispatch::async([completion] { completion(false, {}, {}); });
      return;
    }
    const platform::net::Reply reply = platform::net::perform(request, [&](const platform::net::Progress& p) {
      if (progress && p.fraction() >= 0) progress(float(p.fraction()));
    });
    platform::Image image;
    if (reply.succeeded() && !reply.body.isEmpty()) {
      QString why;
      bool artRefused = false;
      image = stickers::imageFromData(reply.body, use, &why, &artRefused);
      if (image.isNull()) qInfo().noquote() << "stickers: not shown:" << request.url.toString() << "-" << why;
      // Only a refusal of the art itself is remembered. Network failures, and images that failed
      // for another reason, are tried again at the next request.
      if (artRefused) stickers::refused::remember(key, why);
    } else {
      DiscardLog("Download error", (reply.succeeded() ? QStringLiteral("Nothing was downloaded.") : reply.failure()));
    }
    const bool ok = !image.isNull();
    if (completion)
      platform::dispatch::async([completion, ok, image, data = ok ? reply.body : QByteArray()] { completion(ok, image, data); });
  });
}

void SPManager::downloadPreviewImageToDiskWithMd5(const QString& md5, ProgressBlock progress, ImageCompletion completion) {
  downloadImage("preview", md5, ".pdf", stickers::ArtUse::Preview, std::move(progress), std::move(completion));
}

void SPManager::downloadTitleImageToDiskWithMd5(const QString& md5, ProgressBlock progress, ImageCompletion completion) {
  downloadImage("title", md5, ".pdf", stickers::ArtUse::Title, std::move(progress), std::move(completion));
}

void SPManager::downloadPopImageToDiskWithMd5(const QString& md5, ProgressBlock progress, ImageCompletion completion) {
  downloadImage("pop", md5, ".gif", stickers::ArtUse::Pop, std::move(progress), std::move(completion));
}

void SPManager::downloadStickerItemToDiskWithId(const QString& productId, const QString&, ProgressBlock progress,
                                                ArchiveCompletion completion) {
  // An empty id ends the call without the completion being run, unlike the refusals below, which
  // do report.
  if (productId.isEmpty()) return;
  const auto finish = [completion](bool ok, const QString& failure) {
    if (completion) platform::dispatch::async([completion, ok, failure] { completion(ok, failure); });
  };
  if (!isSafeName(productId)) {
    qWarning().noquote() << "stickers: refused a pack id that is no plain name:" << productId;
    return finish(false, QStringLiteral("下载失败：贴纸包的名字无效"));
  }
  if (serverURL_.isEmpty()) {
    qInfo("stickers: no sticker server configured; nothing is downloaded");
    return finish(false, QStringLiteral("下载失败：没有设置贴纸服务器"));
  }
  // The reference keeps the manager alive until the worker and the main-queue step are done, even
  // if the shared instance is reset meanwhile.
  std::shared_ptr<SPManager> self = shared_from_this();
  platform::dispatch::globalQueue().async([self, productId, progress = std::move(progress), completion] {
    QString userText;
    const QString error = self->installPack(productId, progress, &userText);
    if (!error.isEmpty()) qWarning().noquote() << "stickers: pack" << productId << "was not installed:" << error;
    const QString failure = error.isEmpty() ? QString() : QStringLiteral("下载失败：") + userText;
    platform::dispatch::async([self, productId, completion, failure] {
      // The id is recorded only after installPack has put the folder in place, because reading the
      // recorded ids drops any without one. It also comes before the completion, so a caller that
      // reloads its packs there finds the new one.
      if (failure.isEmpty()) self->InsertToStickerIdArrayLocal(productId);
      if (completion) completion(failure.isEmpty(), failure);
    });
  });
}

QString SPManager::installPack(const QString& productId, const ProgressBlock& progress, QString* userText) {
  // Sets both halves of a failure in one step: the user's sentence through the pointer, and the
  // detail for the log as the return value. On success *userText is left untouched.
  const auto fail = [userText](const QString& user, const QString& detail) {
    *userText = user;
    return detail;
  };
  const QString store = pathStickersStored();
  DiscardLog("download stickersZip to path:", store);
  if (!platform::folders::ensure(store))
    return fail(QStringLiteral("无法创建贴纸文件夹"), QStringLiteral("Create folder error %1").arg(store));
  platform::net::Request request{QUrl(address(QStringLiteral("item/%1.zip").arg(productId)))};
  request.maxReplyBytes = kMaxArchiveBytes;
  DiscardLog("the url of stickersZip is", request.url.toString());
  const platform::net::Reply reply = platform::net::perform(request, [&](const platform::net::Progress& p) {
    if (progress && p.fraction() >= 0) progress(float(p.fraction()));
  });
  const QString downloadError = QStringLiteral("Download stickersZip error: %1").arg(reply.failure());
  // The tests run from the most specific cause to the most general, so a timeout or a 404 gets its
  // own sentence before the general ones can claim it.
  if (reply.timedOut) return fail(QStringLiteral("连接超时"), downloadError);
  if (!reply.error.isEmpty()) return fail(QStringLiteral("无法从服务器取得贴纸包"), downloadError);
  if (reply.status == 404) return fail(QStringLiteral("服务器上没有这个贴纸包"), downloadError);
  if (!reply.succeeded()) return fail(QStringLiteral("服务器回答 %1").arg(reply.status), downloadError);
  if (reply.body.isEmpty()) return fail(QStringLiteral("服务器没有发来任何数据"), QStringLiteral("Nothing was downloaded."));
  // The lock is taken only after the download, so several packs can be fetched at once while
  // saving and unpacking go one at a time.
  QMutexLocker l(&installMutex_);
  // Another program of the user's installing into the same store goes first.
  const stickers::store::InstallLock lock(store, true);
  if (!lock.isHeld())
    return fail(QStringLiteral("无法放入贴纸文件夹"), QStringLiteral("cannot lock the pack store %1").arg(store));
  const QString archive = QDir(store).filePath(productId + ".zip");
  QString why;
  if (!stickers::files::writeWhole(archive, reply.body, &why))
    return fail(QStringLiteral("无法保存贴纸包"), QStringLiteral("Download stickersZip error: %1").arg(why));
  DiscardLog("Download stickersZip successfully");
  const QString error = unpackIntoStore(productId, archive);
  // The archive is removed whether or not unpacking worked, and before the locks are released.
  removeFileWithPath(archive);
  if (!error.isEmpty()) {
    // A fault of the zip library is asked about first, since it says nothing about the pack and
    // must not be shown as damage.
    if (!stickers::zipLibraryError().isEmpty()) return fail(QStringLiteral("本机无法解开贴纸包"), error);
    // Everything the archive itself got wrong reads as a damaged pack; the details are logged.
    const bool ours = error.startsWith(QLatin1String("cannot "));
    return fail(ours ? QStringLiteral("无法放入贴纸文件夹") : QStringLiteral("贴纸包已损坏或不安全"), error);
  }
  return QString();
}

QString SPManager::unpackIntoStore(const QString& productId, const QString& archivePath) {
  stickers::ArchiveLimits limits;
  {
    QMutexLocker l(&mutex_);
    // The limits are copied so that mutex_ is free during the unpacking. Holding it would block
    // the version and id calls for that whole time.
    limits = limits_;
  }
  return stickers::store::unpackIntoStore(pathStickersStored(), productId, archivePath, limits);
}

// ---- removal

void SPManager::removeLeftovers() {
  // Waits for an install running in this process, whose archive and half-unpacked files would
  // otherwise look like leftovers.
  QMutexLocker l(&installMutex_);
  stickers::store::removeLeftovers(pathStickersStored());
}

void SPManager::removeFileWithPath(const QString& path) {
  const QFileInfo info(path);
  // exists() follows links, so a link to a missing target reports false; the second test lets such
  // a link still be removed.
  if (!info.exists() && !info.isSymLink()) {
    DiscardLog("file is not existed");
    return;
  }
  const QString store = QFileInfo(pathStickersStored()).canonicalFilePath();
  // The parent is resolved, not the path itself, so a link inside the store is judged by where it
  // stands and not by its target. The store folder itself is refused, as its parent lies outside.
  // The slash in the test below keeps a neighbour such as "stickers2" from passing as "stickers".
  const QString parent = QFileInfo(info.absolutePath()).canonicalFilePath();
  if (store.isEmpty() || !(parent == store || parent.startsWith(store + '/'))) {
    qWarning().noquote() << "stickers: refused to remove a path outside the pack store:" << path;
    return;
  }
  // A link to a folder is removed as a file, which takes away the link and leaves the target's
  // contents alone.
  const bool ok = info.isDir() && !info.isSymLink() ? QDir(path).removeRecursively() : QFile::remove(path);
  if (!ok) DiscardLog("Remove error", path);
}

// Deletes the folder only. The recorded id drops out at the next stickerIdArrayDefaults call,
// which finds no folder for it.
void SPManager::removeStickerItemWithId(const QString& productId) {
  if (productId.isEmpty()) return;
  if (!isSafeName(productId)) {
    qWarning().noquote() << "stickers: refused to remove a pack id that is no plain name:" << productId;
    return;
  }
  removeFileWithPath(QDir(pathStickersStored()).filePath(productId));
}

// ---- push policy

void SPManager::updateSynchronizedDate() {
  Setting::sharedInstance()->setSynchronizedUnixTimeStamp(QDateTime::currentSecsSinceEpoch());
}

bool SPManager::needGetList() {
  const std::optional<qint64> online = checkVersionOnline();
  // A check that failed says nothing about the server: nothing is recorded, the next one
  // tries again.
  if (!online) return false;
  // With 5 stored and 7 online a list is needed; with 7 and 7 it is not. This read also refreshes
  // the cache, which the setVersionLocal call below relies on.
  const bool need = versionLocal() < *online;
  // The date moves only when there is nothing new. Moving it otherwise would make pushable drop
  // the very packs the new list brings.
  if (!need) updateSynchronizedDate();
  setVersionLocal(*online);
  return need;
}

// Keeps packs that have a usable id, are not installed and are newer than the recorded date. The
// comparison is strict: with a date of 100, a createTime of 100 is left out and 101 is kept.
QList<StickerListModel> SPManager::pushable(const QList<StickerListModel>& list) {
  const qint64 stamp = Setting::sharedInstance()->synchronizedUnixTimeStamp();
  const QStringList downloaded = stickerIdArrayDefaults();
  QList<StickerListModel> out;
  for (const StickerListModel& m : list)
    if (isSafeName(m.productId) && !downloaded.contains(m.productId) && m.createTime > stamp) out << m;
  return out;
}

// Lists the candidates without moving the stored version or the date, so asking again can give the
// same packs.
QList<StickerListModel> SPManager::canPushStickers() {
  return pushable(stickerListModelArrayOnLine().value_or(QList<StickerListModel>()));
}

std::shared_ptr<StickerListModel> SPManager::needPushStickers() {
  if (serverURL_.isEmpty()) {
    qInfo("stickers: no sticker server configured; no new pack is offered");
    return nullptr;
  }
  // needGetList stores the new version before the list has been read, so the old one is kept here
  // in case it must be restored.
  const qint64 before = versionLocal();
  if (!needGetList()) return nullptr;
  const std::optional<qint64> online = checkVersionOnline();
  const std::optional<QList<StickerListModel>> list =
      online ? stickerListOnLineWithVersion(*online) : std::optional<QList<StickerListModel>>();
  if (!list) {
    // The list could not be read: the version seen is taken back, so the next launch looks again.
    versionLocal();
    setVersionLocal(before);
    return nullptr;
  }
  QList<StickerListModel> candidates = pushable(*list);
  // The new version stays recorded here, so no list is read again until the server's number rises.
  if (candidates.isEmpty()) return nullptr;
  if (candidates.size() == 1) return std::make_shared<StickerListModel>(candidates.first());
  // The pack with the highest id is offered, in string order and not by number: of "9" and "10",
  // "9" sorts last and wins. Equal ids keep the list's order, so the later one is taken.
  std::stable_sort(candidates.begin(), candidates.end(),
                   [](const StickerListModel& a, const StickerListModel& b) { return a.productId < b.productId; });
  // Moving the date to now leaves the other candidates out of later offers, unless their
  // createTime lies in the future.
  updateSynchronizedDate();
  setVersionLocal(*online);
  return std::make_shared<StickerListModel>(candidates.last());
}
