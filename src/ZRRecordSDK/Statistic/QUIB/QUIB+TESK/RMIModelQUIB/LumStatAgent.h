#pragma once
// The statistics upload: the agent that posts the record to the servant "hvpcstat", the
// service that runs one upload at a time on the queue "quib - stat queue", and the manager
// the exported ZRRecordStartStat calls.
#include <QMap>
#include <functional>
#include <memory>

#include "Statistic/QUIB/QUIB+TESK/RMIModelQUIB/QuibAgent.h"

class ZRSTStat;

class LumStatAgent : public LumQuibAgent {
 public:
  LumStatAgent() : LumQuibAgent(QStringLiteral("hvpcstat")) {}
  static std::shared_ptr<LumStatAgent> agent() { return std::make_shared<LumStatAgent>(); }

  // The URL configured as "statistics": {"url": ...} in the services file; none when the
  // service is not configured.
  QList<QUrl> serverURLs() const override;
  // Enciphers the record into the "crypt" attribute and calls "stat"; the handler gets
  // true when the server answered with return code 0. On the main thread.
  void stat(const std::shared_ptr<ZRSTStat>& record, std::function<void(bool success)> handler);

  static QByteArray statisticsKey();
};

class QuibService {
 public:
  explicit QuibService(std::shared_ptr<LumQuibAgent> agent) : agent_(std::move(agent)) {}
  virtual ~QuibService() = default;
  std::shared_ptr<LumQuibAgent> agent() const { return agent_; }

 private:
  std::shared_ptr<LumQuibAgent> agent_;
};

class LumStatService : public QuibService {
 public:
  using CompleteBlock = std::function<void(const QMap<QString, quint64>& sentCounts)>;
  using FailedBlock = std::function<void()>;

  LumStatService() : QuibService(LumStatAgent::agent()) {}
  explicit LumStatService(std::shared_ptr<LumStatAgent> agent) : QuibService(std::move(agent)) {}
  static std::shared_ptr<LumStatService> service() { return std::make_shared<LumStatService>(); }

  // Queues one upload and returns. The record is built when the upload starts; the next
  // upload waits until this one's block has run. Blocks run on the main thread.
  void statWithCompleteBlock(CompleteBlock complete, FailedBlock failed);
};

class LumQuibManager {
 public:
  static LumQuibManager* defaultManager();
  // One upload; on success the counts it carried are taken off the counters.
  void startStat();

 private:
  LumQuibManager() = default;
};
