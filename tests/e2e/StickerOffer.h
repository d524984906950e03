// The real program pointed at a sticker server of the test's own, and the launch offer that
// server makes: a newer list holding one pack whose pop image is pop/<md5>.gif.
#pragma once

#include <QDateTime>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSize>

#include "KavroSession.h"
#include "support/TestHttpServer.h"

namespace e2e {

// Writes the session's services file so that its stickers come from `server`.
inline bool useStickerServer(const KavroSession& session, const kavro::testing::TestHttpServer& server) {
  QFile services(session.home() + "/.config/Kavro/services.json");
  return services.open(QIODevice::WriteOnly) &&
         services.write(QJsonDocument(QJsonObject{{"stickers", QJsonObject{{"baseUrl", server.baseUrl() + "/stickers/"}}}})
                            .toJson()) > 0;
}

// The next start sees list `version` (newer than any before) with one pack whose pop image
// is pop/<md5>.gif.
inline void offerPack(kavro::testing::TestHttpServer& server, int version, const QString& md5) {
  const QJsonObject pack{{"productId", "pk" + QString::number(version)}, {"name", "Pack"},
                         {"createTime", QDateTime::currentSecsSinceEpoch() + 100000}, {"desc", "a pack"},
                         {"md5OfPopImage", md5}, {"md5OfTitleImage", "t"}, {"md5OfPreviewImage", "p"}, {"md5OfZip", "z"}};
  server.answer("/stickers/version.json", QJsonDocument(QJsonObject{{"version", version}}).toJson());
  server.answer(QStringLiteral("/stickers/list/%1.json").arg(version),
                QJsonDocument(QJsonObject{{"More", QJsonArray{pack}}}).toJson());
}

// Whether the launch offer shows: the program's window of its size (266 x 100) on the screen.
inline bool offerShows() {
  for (const QString& id : run("xdotool", {"search", "--onlyvisible", "--class", "kavro"}).split('\n', Qt::SkipEmptyParts))
    if (KavroSession::windowGeometry(id).size() == QSize(266, 100)) return true;
  return false;
}

}  // namespace e2e
