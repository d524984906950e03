// The object store's answer to an upload: only a JSON object whose code is the number 0, or
// that has no code, is a success, and a success hands back that object.
#include "FuzzSupport.h"
#include "share/ZoloManager.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const QByteArray body(reinterpret_cast<const char*>(data), qsizetype(size));
  QVariantMap object;
  ZoloError error;
  const bool ok = ZoloManager::judgeReply(200, QString(), body, &object, &error);
  fuzz::require(!ok || object.value(QStringLiteral("code")).toDouble() == 0, "a success has code 0");
  fuzz::require(ok || !error.domain.isEmpty(), "a failure names its domain");
  return 0;
}
