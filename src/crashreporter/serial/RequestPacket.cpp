/*
 * Packs an envelope in two layers and unpacks it again. encode serialises the attribute map into
 * sBuffer first, and sBuffer then travels as tag 7 of the envelope. decode goes the other way,
 * after which get uses lookUp to find a record's bytes by name and type name. encode and put share
 * writer_, so each resets it before use.
 */
#include "crashreporter/serial/RequestPacket.h"

namespace analyticsvob {

const std::string STATUS_RESULT_CODE = "STATUS_RESULT_CODE";
const std::string STATUS_RESULT_DESC = "STATUS_RESULT_DESC";

Bytes RequestPacket::encode() {
  if (sServantName.empty()) throw std::runtime_error("ServantName must not be empty");
  if (sFuncName.empty()) throw std::runtime_error("FuncName must not be empty");
  writer_.reset();
  writer_.write(attributes, 0);
  // Taken out before the reset below, as the same writer builds the envelope. Bytes placed in
  // sBuffer by hand are replaced here.
  sBuffer = writer_.bytes();
  writer_.reset();
  writer_.write(iVersion, 1);
  writer_.write(cPacketType, 2);
  writer_.write(iMessageType, 3);
  writer_.write(iRequestId, 4);
  writer_.write(sServantName, 5);
  writer_.write(sFuncName, 6);
  writer_.writeBytes(sBuffer, 7);
  writer_.write(iTimeout, 8);
  writer_.write(context, 9);
  writer_.write(status, 10);
  return writer_.bytes();
}

void RequestPacket::decode(const uint8_t* data, size_t length) {
  TeskInputStream in(data, length);
  in.read(iVersion, 1, true);
  in.read(cPacketType, 2, false);
  in.read(iMessageType, 3, false);
  in.read(iRequestId, 4, true);
  in.read(sServantName, 5, true);
  in.read(sFuncName, 6, true);
  in.readBytes(sBuffer, 7, true);
  in.read(iTimeout, 8, false);
  in.read(context, 9, false);
  in.read(status, 10, false);
  // An empty sBuffer fails here, since the map at tag 0 is required. The envelope's members are
  // already overwritten by then.
  TeskInputStream attrs(sBuffer);
  attrs.read(attributes, 0, true);
}

const Bytes& RequestPacket::lookUp(const std::string& name, const std::string& typeName) const {
  auto entry = attributes.find(name);
  if (entry == attributes.end())
    throw std::runtime_error("UniAttribute not found key:" + name + ",type:" + typeName);
  const auto& types = entry->second;
  if (auto t = types.find(typeName); t != types.end()) return t->second;
  // With no exact match, a first type name that contains '?' stands for any type: bytes stored
  // under "?" are returned for dxl.ResponsePkg. Only the smallest name in map order is tried.
  if (!types.empty() && types.begin()->first.find('?') != std::string::npos)
    return types.begin()->second;
  std::string message = "UniAttribute type match fail,key:" + name + ",type:" + typeName + ",";
  if (!types.empty()) message += "may be:" + types.begin()->first;
  throw std::runtime_error(message);
}

}  // namespace analyticsvob
