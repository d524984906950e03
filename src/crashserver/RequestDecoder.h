#pragma once
// One request body of the crash reporter turned into what the server keeps, or into the
// reason it is refused. Pure: no I/O, safe on any bytes, usable from any thread.
#include <QByteArray>
#include <QByteArrayView>
#include <QJsonObject>
#include <cstddef>
#include <optional>
#include <string>
#include <vector>

namespace crashserver {

constexpr int kCmdStrategyQuery = 510;
constexpr int kCmdUserInfoUpload = 520;
constexpr int kCmdCrashUpload = 530;
constexpr int kCmdStrategyQueryWithUserInfo = 540;

// A real crash record (a few hundred loaded images, every thread's stack, the crash log)
// inflates to well under 512 KiB; anything past this is not one of ours.
constexpr size_t kMaxInflatedPayload = 4 * 1024 * 1024;
// Fields, list elements and map entries a payload may hold. Each costs far more in memory
// once decoded than its one or two bytes on the wire; a real crash record has a few
// thousand, a start-summary upload a few per summary.
constexpr size_t kMaxPayloadFields = 200000;
// The stored JSON of one request. A real crash record is a few KiB stored; a payload within
// the inflated cap could still grow six-fold once its control bytes are escaped, so the
// stored form has a cap of its own.
constexpr size_t kMaxStoredRecord = 2 * 1024 * 1024;
// The reporter sends one crash per upload.
constexpr size_t kMaxCrashesPerUpload = 16;

struct DecodedRequest {
  int cmd = 0;
  // The request header's fields and, under "data", the decoded payload (null for a
  // strategy query without one).
  QJsonObject record;
};

struct DecodeResult {
  std::optional<DecodedRequest> request;
  std::string refusal;  // why, when there is no request
};

// The frame (4-byte length, envelope with the "detail" record). The payload is opened with
// each key in turn; its command must be one of the four above, and 520, 530 and 540 must
// carry a payload.
DecodeResult decodeRequest(QByteArrayView body, const std::vector<std::string>& keys);

// gzip or zlib data inflated, none when it is corrupt, cut short or larger than cap.
std::optional<QByteArray> inflateCapped(QByteArrayView data, size_t cap);
// gzip of data; none on a zlib failure.
std::optional<QByteArray> gzip(QByteArrayView data);

// DES-CBC with PKCS#7 under the key's first 8 bytes, which are also the IV (the reporter's
// payload cipher). None for a shorter key or undecipherable data.
std::optional<QByteArray> desEncrypt(QByteArrayView data, const std::string& key);
std::optional<QByteArray> desDecrypt(QByteArrayView data, const std::string& key);

}  // namespace crashserver
