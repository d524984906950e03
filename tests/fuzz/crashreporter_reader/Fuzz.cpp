// Fuzz entry for the crash reporter's reader: any bytes go through every road a received
// or stored buffer takes (the envelope, its response header, a strategy, each wire record).
// Malformed input must end in TeskDecodeException or a runtime error, never in a crash,
// a hang or an allocation beyond the input's size.
#include <cstddef>
#include <cstdint>

#include "crashreporter/serial/DxlPkg.h"
#include "crashreporter/serial/RequestPacket.h"

namespace {

template <class Record>
void readAs(const uint8_t* data, size_t size) {
  analyticsvob::TeskInputStream in(data, size);
  Record r;
  try {
    r.readFrom(in);
  } catch (const std::exception&) {
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  try {
    analyticsvob::RequestPacket packet;
    packet.decode(data, size);
    dxl::ResponsePkg response;
    packet.get("resp", response);
    analyticsvob::TeskInputStream in(response.sBuffer);
    dxl::StrategyPkg strategy;
    strategy.readFrom(in);
  } catch (const std::exception&) {
  }
  readAs<dxl::StrategyPkg>(data, size);
  readAs<dxl::ResponsePkg>(data, size);
  readAs<dxl::RequestPkg>(data, size);
  readAs<dxl::ExceptionUploadPackage>(data, size);
  readAs<dxl::UserInfoPackage>(data, size);
  return 0;
}
