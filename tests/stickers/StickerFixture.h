#pragma once
// A sticker server on 127.0.0.1 with packs made on the spot: zip archives (hostile ones too),
// PDF sticker images, version and list files; settings and the pack store in a fresh home.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <zip.h>

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPainter>
#include <QPdfWriter>
#include <QTemporaryDir>
#include <QTest>
#include <future>

#include "PdfFile.h"
#include "platform/foundation/ServiceConfig.h"
#include "settings/Setting.h"
#include "stickers/RefusedArt.h"
#include "stickers/SPManager.h"
#include "support/FreshSettings.h"
#include "support/TestHttpServer.h"

namespace stickertest {

struct ZipEntry {
  ZipEntry(QString name, QByteArray data = {}) : name(std::move(name)), data(std::move(data)) {}
  static ZipEntry link(QString name, QString target) {
    ZipEntry e(std::move(name));
    e.linkTarget = std::move(target);
    return e;
  }

  QString name;
  QByteArray data;
  bool folder = false;
  QString linkTarget;  // a symbolic link to this target when set
};

// The archive's bytes; names are stored exactly as given.
inline QByteArray makeZip(const QList<ZipEntry>& entries) {
  QTemporaryDir dir;
  const QString path = dir.filePath("a.zip");
  int err = 0;
  zip_t* z = zip_open(QFile::encodeName(path).constData(), ZIP_CREATE | ZIP_TRUNCATE, &err);
  if (!z) return {};
  for (const ZipEntry& e : entries) {
    const QByteArray name = e.name.toUtf8();
    if (e.folder) {
      zip_dir_add(z, name.constData(), ZIP_FL_ENC_UTF_8);
      continue;
    }
    const QByteArray bytes = e.linkTarget.isEmpty() ? e.data : e.linkTarget.toUtf8();
    void* copy = malloc(size_t(std::max<qsizetype>(1, bytes.size())));
    memcpy(copy, bytes.constData(), size_t(bytes.size()));
    zip_source_t* src = zip_source_buffer(z, copy, zip_uint64_t(bytes.size()), 1);
    const zip_int64_t index = zip_file_add(z, name.constData(), src, ZIP_FL_ENC_UTF_8 | ZIP_FL_OVERWRITE);
    if (index >= 0 && !e.linkTarget.isEmpty())
      zip_file_set_external_attributes(z, zip_uint64_t(index), 0, ZIP_OPSYS_UNIX, zip_uint32_t(S_IFLNK | 0777) << 16);
  }
  if (zip_close(z) != 0) return {};
  QFile f(path);
  if (!f.open(QIODevice::ReadOnly)) return {};
  return f.readAll();
}

// A one-page PDF of the given point size filled with the colour.
inline QByteArray makePdf(const QColor& color, const QSizeF& points = QSizeF(64, 64)) {
  QTemporaryDir dir;
  const QString path = dir.filePath("p.pdf");
  {
    QPdfWriter writer(path);
    writer.setResolution(72);
    writer.setPageSize(QPageSize(points, QPageSize::Point));
    writer.setPageMargins(QMarginsF(0, 0, 0, 0));
    QPainter p(&writer);
    p.fillRect(QRectF(QPointF(0, 0), points), color);
  }
  QFile f(path);
  if (!f.open(QIODevice::ReadOnly)) return {};
  return f.readAll();
}

// A one-page PDF put together by hand: the page (`points` a side) runs `content`, in which
// /Im0 names an image XObject of the given dictionary entries and data, when there is one.
// With `deflate`, the content stream is stored compressed.
inline QByteArray handMadePdf(const QByteArray& content, const QByteArray& imageEntries = {},
                              const QByteArray& imageData = {}, int points = 64, bool deflate = false) {
  const QByteArray stream = deflate ? qCompress(content).mid(4) : content;  // qCompress puts the length first
  QList<QByteArray> objects{
      "<< /Type /Catalog /Pages 2 0 R >>",
      "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
      QStringLiteral("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 %1 %1] /Resources << /XObject << /Im0 5 0 R >> >> "
                     "/Contents 4 0 R >>")
          .arg(points)
          .toLatin1(),
      "<< /Length " + QByteArray::number(stream.size()) + (deflate ? " /Filter /FlateDecode" : "") + " >>\nstream\n" +
          stream + "\nendstream",
      "<< /Type /XObject /Subtype /Image " + imageEntries + " /Length " + QByteArray::number(imageData.size()) +
          " >>\nstream\n" + imageData + "\nendstream"};
  return pdfFile(objects);
}

// A pack archive: its pack file and images, all below `prefix` ("" for the top level).
inline QList<ZipEntry> packEntries(const QString& id, const QString& prefix = QString()) {
  QJsonObject pack{{"name", "Pack " + id},
                   {"productId", id},
                   {"iconInfo", QJsonObject{{"md5", "icon" + id}}},
                   {"itemInfo", QJsonArray{QJsonObject{{"name", "red"}, {"md5", "red" + id}},
                                           QJsonObject{{"name", "blue"}, {"md5", "blue" + id}}}}};
  return {ZipEntry(prefix + id + ".json", QJsonDocument(pack).toJson()),
          ZipEntry(prefix + "icon" + id + ".pdf", makePdf(Qt::green)),
          ZipEntry(prefix + "red" + id + ".pdf", makePdf(Qt::red)),
          ZipEntry(prefix + "blue" + id + ".pdf", makePdf(Qt::blue))};
}

inline QJsonObject packObject(const QString& id, qint64 createTime) {
  return QJsonObject{{"productId", id},         {"name", "Pack " + id},    {"createTime", createTime},
                     {"desc", "about " + id},   {"md5OfPopImage", "pop" + id}, {"md5OfTitleImage", "title" + id},
                     {"md5OfPreviewImage", "preview" + id}, {"md5OfZip", "zip" + id}};
}

// Runs the call on a worker, as the program does with calls that wait for the network.
template <typename F>
auto onWorker(F f) {
  return std::async(std::launch::async, std::move(f)).get();
}

class StickerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(settings_.start());
    stickers::refused::reloadForTesting();  // what another home's program remembered is not ours
    ASSERT_TRUE(server_.isRunning());
    configure(server_.baseUrl() + "/stickers/");
  }
  void TearDown() override {
    server_.stop();
    SPManager::resetSharedInstanceForTesting();
    platform::services::setForTesting({});
    settings_.stop();
  }

  void configure(const QString& baseUrl) {
    platform::services::setForTesting({{"stickers", QVariantMap{{"baseUrl", baseUrl}}}});
    SPManager::resetSharedInstanceForTesting();
  }
  SPManager* manager() { return SPManager::sharedInstance(); }
  QString store() { return manager()->pathStickersStored(); }

  void publish(qint64 version, const QJsonArray& packs) {
    server_.answer("/stickers/version.json", QJsonDocument(QJsonObject{{"version", version}}).toJson());
    server_.answer(QStringLiteral("/stickers/list/%1.json").arg(version),
                   QJsonDocument(QJsonObject{{"More", packs}}).toJson());
  }
  void serveArchive(const QString& id, const QByteArray& zip) { server_.answer("/stickers/item/" + id + ".zip", zip); }

  // Downloads and installs a pack; the completion's answer.
  bool install(const QString& id, QList<float>* progress = nullptr, QString* failure = nullptr) {
    bool done = false, ok = false;
    auto fractions = std::make_shared<QList<float>>();
    auto mutex = std::make_shared<std::mutex>();
    manager()->downloadStickerItemToDiskWithId(
        id, "zip" + id,
        [fractions, mutex](float f) {
          std::lock_guard l(*mutex);
          *fractions << f;
        },
        [&](bool success, const QString& why) {
          ok = success;
          done = true;
          if (failure) *failure = why;
        });
    EXPECT_TRUE(QTest::qWaitFor([&] { return done; }, 30000)) << "no completion for " << id.toStdString();
    std::lock_guard l(*mutex);
    if (progress) *progress = *fractions;
    return ok;
  }

  kavro::testing::FreshSettings settings_;
  kavro::testing::TestHttpServer server_;
};

// Every file below the folder, relative, with its bytes.
inline QMap<QString, QByteArray> tree(const QString& folder) {
  QMap<QString, QByteArray> out;
  QDir root(folder);
  QDirIterator it(folder, QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System,
                  QDirIterator::Subdirectories);
  while (it.hasNext()) {
    it.next();
    const QFileInfo info = it.fileInfo();
    QByteArray content = "<folder>";
    if (info.isSymLink()) content = "<link>";
    else if (info.isFile()) {
      QFile f(info.filePath());
      content = f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<unreadable>");
    }
    out.insert(root.relativeFilePath(info.filePath()), content);
  }
  return out;
}

}  // namespace stickertest
