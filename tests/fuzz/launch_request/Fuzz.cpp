// A request another start of Kavro writes to the single-instance socket. What is accepted is
// within the limits and survives its own round trip.
#include "FuzzSupport.h"
#include "shell/SingleInstance.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const auto request =
      shell::LaunchRequest::fromMessage(QByteArray(reinterpret_cast<const char*>(data), qsizetype(size)));
  if (!request) return 0;
  fuzz::require(request->isWithinLimits(), "an accepted request is within the limits");
  const auto again = shell::LaunchRequest::fromMessage(request->toMessage());
  fuzz::require(again && again->files == request->files && again->action == request->action,
                "an accepted request reads back the same");
  return 0;
}
