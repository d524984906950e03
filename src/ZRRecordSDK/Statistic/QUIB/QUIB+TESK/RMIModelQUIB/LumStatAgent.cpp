#include "Statistic/QUIB/QUIB+TESK/RMIModelQUIB/LumStatAgent.h"

#include "Statistic/QUIB/common/CCCrypt/DataCCCrypt.h"
#include "Statistic/ZRSTStat.h"
#include "Statistic/ZRStatisticManager.h"
#include "ZRRecordSDK/ZRRecordSDK.h"
#include "platform/foundation/Dispatch.h"
#include "platform/foundation/ServiceConfig.h"

QByteArray LumStatAgent::statisticsKey() { return QByteArray::fromHex("a4193fd2076bce58"); }

QList<QUrl> LumStatAgent::serverURLs() const {
  const QUrl url(platform::services::value("statistics", "url").toString());
  if (!url.isValid() || (url.scheme() != "http" && url.scheme() != "https")) return {};
  return {url};
}

void LumStatAgent::stat(const std::shared_ptr<ZRSTStat>& record, std::function<void(bool)> handler) {
  auto packet = UniPacket::packet();
  const std::optional<QByteArray> plain = record ? record->toData() : std::nullopt;
  const QByteArray cipher = plain ? DataCCCrypt::Lum_desWithKey(*plain, QString::fromLatin1(statisticsKey())) : QByteArray();
  if (cipher.isNull()) {
    handler(false);
    return;
  }
  packet->putDataAttr(QStringLiteral("crypt"), cipher);
  invocation(QStringLiteral("stat"), packet, [handler](std::shared_ptr<UniPacket> reply) {
    handler(reply && reply->getReturnCode() == 0);
  });
}

void LumStatService::statWithCompleteBlock(CompleteBlock complete, FailedBlock failed) {
  // Kept for the process and never torn down: a job may still wait on the main thread when
  // the program ends.
  static const auto* const queue =
      new std::shared_ptr<platform::dispatch::Queue>(platform::dispatch::createSerialQueue("quib - stat queue"));
  auto agent = std::static_pointer_cast<LumStatAgent>(this->agent());
  (*queue)->async([agent, complete, failed] {
    QMap<QString, quint64> sent;
    const std::shared_ptr<ZRSTStat> record = ZRSTStat::lumhdInstance(&sent);
    auto done = std::make_shared<platform::dispatch::Semaphore>(0);
    agent->stat(record, [sent, complete, failed, done](bool success) {
      // The outcome is applied on the main thread before the next upload reads the
      // counters, so no count travels twice.
      auto finish = [success, sent, complete, failed, done] {
        if (success && complete) complete(sent);
        if (!success && failed) failed();
        done->signal();
      };
      if (platform::dispatch::isMainThread())
        finish();
      else
        platform::dispatch::async(finish);
    });
    done->wait();
  });
}

LumQuibManager* LumQuibManager::defaultManager() {
  static LumQuibManager* instance = new LumQuibManager;
  return instance;
}

void LumQuibManager::startStat() {
  __NO_NSLog__("===> start stat!");
  LumStatService::service()->statWithCompleteBlock(
      [](const QMap<QString, quint64>& sent) {
        __NO_NSLog__("stat success!");
        ZRStatisticManager::defaultStatisticManager()->subtractStatistic(sent);
        __NO_NSLog__("reset stat success!");
      },
      [] { __NO_NSLog__("stat failed!"); });
}
