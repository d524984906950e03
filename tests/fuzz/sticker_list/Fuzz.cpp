// The sticker server's answers: version.json and list/<version>.json, read into the pack list
// the store and the launch offer show.
#include <QJsonDocument>

#include "FuzzSupport.h"
#include "stickers/SPManager.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const QByteArray bytes(reinterpret_cast<const char*>(data), qsizetype(size));
  QJsonParseError error{};
  const QJsonDocument doc = QJsonDocument::fromJson(bytes, &error);
  if (error.error != QJsonParseError::NoError) return 0;
  const QVariant list = doc.toVariant();
  for (const StickerListModel& m : SPManager::parseStickerList(list))
    SPManager::isSafeName(m.productId);
  return 0;
}
