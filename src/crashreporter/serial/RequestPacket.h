#pragma once
// The request envelope as the crash reporter writes and reads it: the envelope fields, the
// attribute map (name -> type name -> record bytes) carried in sBuffer, and a writer of its
// own that it reuses. The 4-byte length prefix is the caller's.
#include <cstdint>
#include <map>
#include <stdexcept>
#include <string>

#include "crashreporter/serial/TeskStream.h"

namespace analyticsvob {

extern const std::string STATUS_RESULT_CODE;
extern const std::string STATUS_RESULT_DESC;

using AttributeMap = std::map<std::string, std::map<std::string, Bytes>>;

class RequestPacket {
 public:
  int16_t iVersion = 2;
  int8_t cPacketType = 0;
  int32_t iMessageType = 0;
  int32_t iRequestId = 0;
  std::string sServantName;
  std::string sFuncName;
  Bytes sBuffer;
  int32_t iTimeout = 0;
  StringMap context;
  StringMap status;
  AttributeMap attributes;

  // The envelope's bytes. std::runtime_error for an empty servant or function name.
  Bytes encode();
  // Reads the envelope and then its attribute map from sBuffer. TeskDecodeException on
  // malformed data.
  void decode(const uint8_t* data, size_t length);

  // Stores the record's bytes under name and the record's type name.
  template <class Record>
  void put(const std::string& name, const Record& record) {
    writer_.reset();
    writer_.writeStruct(record, 0);
    attributes[name][Record::typeName] = writer_.bytes();
  }
  // Reads the record stored under name. std::runtime_error when the name or type is missing,
  // TeskDecodeException when its bytes are malformed.
  template <class Record>
  void get(const std::string& name, Record& record) const {
    const Bytes& bytes = lookUp(name, Record::typeName);
    TeskInputStream in(bytes);
    in.readStruct(record, 0, true);
  }

 private:
  const Bytes& lookUp(const std::string& name, const std::string& typeName) const;
  TeskOutputStream writer_;
};

}  // namespace analyticsvob
