/*
 * Turns one request body into a JSON record, or into the reason it was refused. decodeRequest()
 * checks the frame's length, decodes the envelope, and for commands with a payload decrypts,
 * inflates, counts fields, decodes and converts to JSON, in that order. Cheap checks come before
 * costly ones, so oversized or malformed input is dropped before it takes much memory. The
 * compression and cipher helpers at the end report failure as an empty optional.
 */
#include "crashserver/RequestDecoder.h"

#include <zlib.h>

#include <QJsonArray>
#include <algorithm>
#include <exception>

#include "crashreporter/serial/DxlPkg.h"
#include "crashreporter/serial/RequestPacket.h"
#include "platform/crypto/Crypto.h"
#include "serialformat/Reader.h"

namespace crashserver {

namespace {

// Passes the size along, so embedded zero bytes survive. Invalid UTF-8 becomes replacement
// characters, which can make the text longer than the bytes it came from.
QString fromStd(const std::string& s) { return QString::fromUtf8(s.data(), qsizetype(s.size())); }

QJsonObject mapJson(const analyticsvob::StringMap& m) {
  QJsonObject o;
  for (const auto& [k, v] : m) o.insert(fromStd(k), fromStd(v));
  return o;
}

QJsonObject appInfoJson(const dxl::AppInfo& a) {
  return {{"processName", fromStd(a.processName)}, {"cpuArchVersion", fromStd(a.cpuArchVersion)},
          {"processUUID", fromStd(a.processUUID)}, {"processBaseAddr", fromStd(a.processBaseAddr)},
          {"version", fromStd(a.version)},         {"extra", mapJson(a.extra)}};
}

// The keys repeat the struct's member names letter for letter, cashTime and excepitonAddress
// included, so correcting a spelling here would change the shape of the record.
QJsonObject crashJson(const dxl::ExceptionUpload& e) {
  QJsonArray images, attachments, events;
  for (const auto& a : e.appInfoList) images.append(appInfoJson(a));
  for (const auto& a : e.attachmentList)
    attachments.append(QJsonObject{{"type", a.type},
                                   {"fileName", fromStd(a.fileName)},
                                   {"data", QString::fromUtf8(reinterpret_cast<const char*>(a.data.data()),
                                                              qsizetype(a.data.size()))}});
  for (const auto& ev : e.sessionInfo.events) events.append(fromStd(ev));
  return {{"crashType", fromStd(e.crashType)},
          {"cashTime", qint64(e.cashTime)},
          {"exceptionType", fromStd(e.exceptionType)},
          {"causedBy", fromStd(e.causedBy)},
          {"excepitonAddress", fromStd(e.excepitonAddress)},
          {"threadName", fromStd(e.threadName)},
          {"callStack", fromStd(e.callStack)},
          {"allStacks", mapJson(e.allStacks)},
          {"expUid", fromStd(e.expUid)},
          {"sessionInfo", QJsonObject{{"sessionId", fromStd(e.sessionInfo.sessionId)}, {"events", events}}},
          {"dcount", e.dcount},
          {"userId", fromStd(e.userId)},
          {"deviceId", fromStd(e.deviceId)},
          {"appInfo", appInfoJson(e.appInfo)},
          {"appInfoList", images},
          {"attachmentList", attachments},
          {"valueMap", mapJson(e.valueMap)},
          {"userMap", mapJson(e.userMap)}};
}

QJsonObject userInfoJson(const dxl::UserInfoPackage& u) {
  QJsonArray summaries;
  for (const auto& s : u.summaryInfos)
    summaries.append(QJsonObject{{"startTime", qint64(s.startTime)},
                                 {"startType", s.startType},
                                 {"userid", fromStd(s.userid)},
                                 {"proc", fromStd(s.proc)},
                                 {"sessionId", fromStd(s.sessionId)}});
  return {{"type", u.type},
          {"proceName", fromStd(u.proceName)},
          {"deviceId", fromStd(u.deviceId)},
          {"summaryInfos", summaries},
          {"valueMap", mapJson(u.valueMap)}};
}

// An upper bound of the bytes compact JSON takes for s: a control character is escaped as
// \uXXXX, a quote or backslash doubled, the rest UTF-8.
size_t jsonStringBytes(const QString& s) {
  // Starts at 2 for the enclosing quotes: a"b counts 2 + 1 + 2 + 1 = 6. Each half of a surrogate
  // pair counts 3, so a pair counts 6 where UTF-8 needs 4, which keeps this an upper bound.
  size_t n = 2;
  for (QChar ch : s) {
    const char16_t c = ch.unicode();
    n += c < 0x20 ? 6 : (c == '"' || c == '\\') ? 2 : c < 0x80 ? 1 : c < 0x800 ? 2 : 3;
  }
  return n;
}

// An upper bound of the bytes v takes as compact JSON; stops counting past cap.
size_t jsonBytes(const QJsonValue& v, size_t cap) {
  size_t n = 0;
  switch (v.type()) {
    case QJsonValue::String:
      return jsonStringBytes(v.toString());
    case QJsonValue::Array:
      n = 2;
      for (const QJsonValue& e : v.toArray()) {
        n += jsonBytes(e, cap) + 1;
        if (n > cap) return n;
      }
      return n;
    case QJsonValue::Object: {
      n = 2;
      const QJsonObject o = v.toObject();
      for (auto it = o.begin(); it != o.end(); ++it) {
        // The 2 covers the colon and a comma, so {"a":1} counts 2 + 3 + 2 + 24 = 31. A nested
        // value that stopped early already exceeds cap, and so does the sum here.
        n += jsonStringBytes(it.key()) + 2 + jsonBytes(it.value(), cap);
        if (n > cap) return n;
      }
      return n;
    }
    default:
      // Numbers, booleans and null: the longest double, such as -1.7976931348623157e+308, takes 24
      // characters.
      return 24;
  }
}

// Counts the fields of a payload, list elements and map entries included, and stops
// early once there are more than budget: decoding is only tried on payloads whose
// decoded size stays in proportion to their bytes.
class FieldCounter {
 public:
  FieldCounter(const QByteArray& data, size_t budget)
      : reader_(reinterpret_cast<const uint8_t*>(data.constData()), size_t(data.size())), left_(budget) {}

  // False when the payload holds more fields than the budget or is malformed.
  bool withinBudget() {
    // Walks the top-level fields to the end of the data. Reader and budget are used up on the way,
    // so a counter serves for one call.
    while (!reader_.atEnd()) {
      serialformat::Head head;
      if (!take() || reader_.readHead(head) != serialformat::Error::None || !field(head, 0)) return false;
    }
    return true;
  }

 private:
  // Charged before each head is read, containers and struct end markers included. A map of 3
  // entries costs 1 + 6 = 7, and a struct of two integers costs 1 + 2 + 1 = 4.
  bool take() {
    if (left_ == 0) return false;
    --left_;
    return true;
  }
  bool field(const serialformat::Head& head, int depth) {
    using namespace serialformat;
    // Bounds the recursion, so deeply nested input cannot exhaust the stack.
    if (depth > kMaxDepth) return false;
    switch (head.type) {
      case TESK_TYPE_MAP:
      case TESK_TYPE_LIST: {
        int64_t count;
        if (reader_.readIntegerField(0, count) != Error::None || count < 0) return false;
        const uint64_t fields = uint64_t(count) * (head.type == TESK_TYPE_MAP ? 2 : 1);
        // Each field needs at least one byte for its head, so a larger count cannot be true: with
        // 10 bytes left, a map claiming 6 entries would need 12 fields and is rejected before the
        // loop. The count is not negative, so doubling it fits in 64 unsigned bits.
        if (fields > reader_.remaining()) return false;
        for (uint64_t i = 0; i < fields; ++i) {
          Head inner;
          if (!take() || reader_.readHead(inner) != Error::None || !field(inner, depth + 1)) return false;
        }
        return true;
      }
      case TESK_TYPE_STRUCT_S:
        // A struct carries no count, so the loop runs until its end marker, a failed read or the
        // end of the budget.
        for (;;) {
          Head inner;
          if (!take() || reader_.readHead(inner) != Error::None) return false;
          if (inner.type == TESK_TYPE_STRUCT_E) return true;
          if (!field(inner, depth + 1)) return false;
        }
      default:
        return reader_.skipField(head, depth) == Error::None;
    }
  }

  serialformat::Reader reader_;
  size_t left_;
};

// A wrong key may still decrypt to garbage without an error; the inflate step then rejects it.
// Either failure gives an empty result, so the caller can go on to its next key.
std::optional<QByteArray> openPayload(const analyticsvob::Bytes& sealed, const std::string& key) {
  auto plain = desDecrypt(QByteArrayView(reinterpret_cast<const char*>(sealed.data()), qsizetype(sealed.size())), key);
  if (!plain) return std::nullopt;
  return inflateCapped(*plain, kMaxInflatedPayload);
}

// decodeRequest() reads a crash package for kCmdCrashUpload and a user info package for the other
// two. A command added here needs a matching branch there.
bool needsPayload(int cmd) {
  return cmd == kCmdUserInfoUpload || cmd == kCmdCrashUpload || cmd == kCmdStrategyQueryWithUserInfo;
}

DecodeResult refuse(std::string why) { return {std::nullopt, std::move(why)}; }

}  // namespace

// Returns either a request with an empty reason or no request with the reason for the refusal.
// Exceptions thrown while the envelope or the payload is decoded become refusals as well.
DecodeResult decodeRequest(QByteArrayView body, const std::vector<std::string>& keys) {
  if (body.size() < 4) return refuse("packet length too short");
  // The frame's own length counts its 4 bytes and the envelope; bytes past it (or a frame cut
  // short) make the body something other than one frame.
  quint32 announced = 0;
  // The length is big-endian: 00 00 01 2C gives 1 * 256 + 44 = 300. The cast to quint8 keeps bytes
  // from 0x80 up from being sign-extended where char is signed.
  for (int i = 0; i < 4; ++i) announced = (announced << 8) | quint32(quint8(body[i]));
  if (qint64(announced) != qint64(body.size()))
    return refuse("frame length " + std::to_string(announced) + " differs from the body's " +
                  std::to_string(body.size()) + " bytes");
  dxl::RequestPkg pkg;
  try {
    analyticsvob::RequestPacket envelope;
    envelope.decode(reinterpret_cast<const uint8_t*>(body.data()) + 4, size_t(body.size()) - 4);
    envelope.get("detail", pkg);
  } catch (const std::exception& e) {
    return refuse(std::string("malformed frame: ") + e.what());
  }
  const int cmd = pkg.cmd;
  if (cmd != kCmdStrategyQuery && !needsPayload(cmd)) return refuse("unknown command " + std::to_string(cmd));
  // Stays JSON null for a plain strategy query, so the record has a "data" key for that command
  // too.
  QJsonValue data;
  // A plain strategy query has no payload; whatever it carries is not looked at.
  if (needsPayload(cmd)) {
    if (pkg.sBuffer.empty()) return refuse("command " + std::to_string(cmd) + " without its payload");
    std::optional<QByteArray> plain;
    // Keys are tried in order, and the first one that both decrypts and inflates the payload wins.
    for (const std::string& key : keys)
      if ((plain = openPayload(pkg.sBuffer, key))) break;
    if (!plain) return refuse("payload does not open (wrong key, corrupt, or larger than " +
                              std::to_string(kMaxInflatedPayload) + " bytes inflated)");
    // Every byte of a payload takes at least a byte once stored, so one beyond the stored
    // cap is refused before the work of decoding it.
    if (size_t(plain->size()) > kMaxStoredRecord)
      return refuse("payload larger than " + std::to_string(kMaxStoredRecord) + " bytes once stored");
    if (!FieldCounter(*plain, kMaxPayloadFields).withinBudget())
      return refuse("payload malformed or holding more than " + std::to_string(kMaxPayloadFields) + " fields");
    analyticsvob::TeskInputStream in(reinterpret_cast<const uint8_t*>(plain->constData()), size_t(plain->size()));
    try {
      if (cmd == kCmdCrashUpload) {
        dxl::ExceptionUploadPackage p;
        p.readFrom(in);
        if (p.list.empty()) return refuse("crash upload without a crash");
        if (p.list.size() > kMaxCrashesPerUpload)
          return refuse("crash upload with more than " + std::to_string(kMaxCrashesPerUpload) + " crashes");
        QJsonArray list;
        for (const auto& e : p.list) list.append(crashJson(e));
        data = QJsonObject{{"list", list}};
      } else {
        dxl::UserInfoPackage p;
        p.readFrom(in);
        data = userInfoJson(p);
      }
    } catch (const std::exception& e) {
      return refuse(std::string("malformed payload: ") + e.what());
    }
    // Measured again as JSON, since key names and escapes add bytes: 1000 control characters count
    // as 6000 bytes plus quotes, so a payload under the cap can still end up over it.
    if (jsonBytes(data, kMaxStoredRecord) > kMaxStoredRecord)
      return refuse("payload larger than " + std::to_string(kMaxStoredRecord) + " bytes once stored");
  }
  DecodedRequest request;
  request.cmd = cmd;
  request.record = {{"productId", fromStd(pkg.productId)},   {"bundleId", fromStd(pkg.bundleId)},
                    {"productVersion", fromStd(pkg.productVersion)}, {"channel", fromStd(pkg.channel)},
                    {"sdkVersion", fromStd(pkg.sdkVersion)}, {"model", fromStd(pkg.model)},
                    {"hardwareOs", fromStd(pkg.hardwareOs)}, {"sessionId", fromStd(pkg.sessionId)},
                    {"platformId", pkg.platformId},         {"data", data}};
  return {std::move(request), {}};
}

// Accepts exactly one complete stream of at most cap bytes, and gives nothing for a truncated,
// corrupt or longer one.
std::optional<QByteArray> inflateCapped(QByteArrayView data, size_t cap) {
  z_stream s{};
  // 47 is 32 + 15: zlib detects a zlib or gzip header by itself and allows the largest window.
  if (inflateInit2(&s, 47) != Z_OK) return std::nullopt;
  QByteArray out;
  s.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  s.avail_in = uInt(data.size());
  int rc = Z_OK;
  while (rc == Z_OK) {
    // Grows in steps, so a small payload never costs the cap, and stops one byte past it.
    if (size_t(s.total_out) >= size_t(out.size())) {
      if (size_t(out.size()) > cap) break;
      // With a cap of 10000 the buffer grows to 4096, 8192, then 10001. Filling that last byte
      // proves the stream too long, and the next pass breaks out with rc still Z_OK, which is
      // refused below.
      out.resize(qsizetype(std::min(cap + 1, std::max<size_t>(4096, size_t(out.size()) * 2))));
    }
    // Recomputed on each pass because resize() may have moved the buffer.
    s.next_out = reinterpret_cast<Bytef*>(out.data()) + s.total_out;
    s.avail_out = uInt(size_t(out.size()) - size_t(s.total_out));
    rc = inflate(&s, Z_NO_FLUSH);
    // With the output full, Z_BUF_ERROR only means that more room is needed. With room left it
    // means the input ran out, so a truncated stream ends the loop instead of spinning.
    if (rc == Z_BUF_ERROR && s.avail_out == 0) rc = Z_OK;
  }
  const size_t produced = s.total_out;
  inflateEnd(&s);
  // Only a whole stream within the cap counts; trailing bytes after it are refused too.
  if (rc != Z_STREAM_END || produced > cap || s.avail_in != 0) return std::nullopt;
  out.truncate(qsizetype(produced));
  return out;
}

std::optional<QByteArray> gzip(QByteArrayView data) {
  z_stream s{};
  // 31 is 16 + 15, which asks zlib for a gzip wrapper with the largest window.
  if (deflateInit2(&s, Z_DEFAULT_COMPRESSION, Z_DEFLATED, 31, 8, Z_DEFAULT_STRATEGY) != Z_OK) return std::nullopt;
  QByteArray out;
  // deflateBound() gives the worst-case size for this stream's settings and must follow
  // deflateInit2(). It lets the single Z_FINISH call below finish, so any result but Z_STREAM_END
  // counts as failure.
  out.resize(qsizetype(deflateBound(&s, uLong(data.size()))) + 32);
  s.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  s.avail_in = uInt(data.size());
  s.next_out = reinterpret_cast<Bytef*>(out.data());
  s.avail_out = uInt(out.size());
  const int rc = deflate(&s, Z_FINISH);
  const qsizetype produced = qsizetype(s.total_out);
  deflateEnd(&s);
  if (rc != Z_STREAM_END) return std::nullopt;
  out.truncate(produced);
  return out;
}

namespace {
// DES takes 8 key bytes: a shorter key gives nothing, and bytes after the eighth are ignored, so
// keys that share their first 8 act as one.
std::optional<QByteArray> desKey(const std::string& key) {
  if (key.size() < 8) return std::nullopt;
  return QByteArray(key.data(), 8);
}
}  // namespace

std::optional<QByteArray> desEncrypt(QByteArrayView data, const std::string& key) {
  auto k = desKey(key);
  if (!k) return std::nullopt;
  return platform::crypto::encrypt(platform::crypto::Cipher::DES, platform::crypto::Mode::CBC, *k, *k, data);
}

// Must keep the same cipher, mode and key bytes as desEncrypt(), or neither undoes the other.
std::optional<QByteArray> desDecrypt(QByteArrayView data, const std::string& key) {
  auto k = desKey(key);
  if (!k) return std::nullopt;
  return platform::crypto::decrypt(platform::crypto::Cipher::DES, platform::crypto::Mode::CBC, *k, *k, data);
}

}  // namespace crashserver
