// A request body the crash-report server receives. The first byte picks the road: even, the
// rest is the body as it arrived (frame, envelope, header); odd, the rest is a payload record
// that goes out gzipped and enciphered under the reporter's key in a well-formed frame, so
// the fuzzer reaches the payload reader behind the cipher. Any bytes give a request or a
// reason, never both.
#include <QByteArrayView>

#include "FuzzSupport.h"
#include "crashreporter/serial/DxlPkg.h"
#include "crashreporter/serial/RequestPacket.h"
#include "crashserver/RequestDecoder.h"
#include "crashserver/Strategy.h"

namespace {

const int kCommands[] = {crashserver::kCmdStrategyQuery, crashserver::kCmdUserInfoUpload,
                         crashserver::kCmdCrashUpload, crashserver::kCmdStrategyQueryWithUserInfo};

QByteArray framed(int cmd, const QByteArray& sealed) {
  dxl::RequestPkg pkg;
  pkg.platformId = 4;
  pkg.productId = "io.kavro.fuzz";
  pkg.bundleId = "io.kavro.fuzz";
  pkg.productVersion = "1.0";
  pkg.sdkVersion = "1.0";
  pkg.cmd = cmd;
  pkg.sessionId = "session";
  pkg.sBuffer.assign(sealed.begin(), sealed.end());
  analyticsvob::RequestPacket envelope;
  envelope.sServantName = "DxlServer";
  envelope.sFuncName = "sync";
  envelope.put("detail", pkg);
  const analyticsvob::Bytes e = envelope.encode();
  QByteArray out(4, '\0');
  const quint32 total = quint32(e.size() + 4);
  for (int i = 0; i < 4; ++i) out[i] = char(total >> (24 - 8 * i));
  return out + QByteArray(reinterpret_cast<const char*>(e.data()), qsizetype(e.size()));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  const std::vector<std::string> keys{crashserver::kDefaultEncKey};
  QByteArray body;
  if (data[0] % 2 == 0) {
    body = QByteArray(reinterpret_cast<const char*>(data + 1), qsizetype(size - 1));
  } else {
    const QByteArray payload(reinterpret_cast<const char*>(data + 2), qsizetype(size - 2));
    const auto zipped = crashserver::gzip(payload);
    const auto sealed = zipped ? crashserver::desEncrypt(*zipped, keys[0]) : std::nullopt;
    fuzz::require(sealed.has_value(), "any payload can be sealed");
    body = framed(kCommands[data[1] % 4], *sealed);
  }
  const crashserver::DecodeResult result = crashserver::decodeRequest(body, keys);
  fuzz::require(result.request.has_value() != !result.refusal.empty(), "a request or a reason");
  return 0;
}
