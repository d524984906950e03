#include "flow/ZRRecordStages.h"

#include <mutex>

#include "flow/ZRRecordAgent.h"
#include "player/ZRPlayerAgent.h"
#include "select/ZRSelectManager.h"

namespace {
std::mutex g_mutex;
std::unique_ptr<ZRRecordStages> g_override;
}  // namespace

ZRRecordStages ZRRecordStages::builtIn() {
  // Each real stage adds its class here as it is built; a missing one leaves its slot empty,
  // and the manager refuses to start a recording it cannot carry through.
  ZRRecordStages stages;
  stages.select = {[]() -> ZRSelectStage* { return ZRSelectManager::sharedInstance(); }, &ZRSelectManager::forceClean};
  stages.capture = {[]() -> ZRCaptureStage* { return ZRRecordAgent::sharedInstance(); }, &ZRRecordAgent::forceClean};
  stages.player = {[]() -> ZRPlayerStage* { return ZRPlayerAgent::sharedInstance(); }, &ZRPlayerAgent::forceClean};
  return stages;
}

const ZRRecordStages& ZRRecordStages::current() {
  static const ZRRecordStages builtInStages = builtIn();
  std::lock_guard lock(g_mutex);
  return g_override ? *g_override : builtInStages;
}

void ZRRecordStages::setCurrentForTesting(const ZRRecordStages* stages) {
  std::lock_guard lock(g_mutex);
  g_override = stages ? std::make_unique<ZRRecordStages>(*stages) : nullptr;
}
