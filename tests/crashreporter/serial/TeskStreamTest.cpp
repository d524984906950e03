// The crash reporter's serialiser: bytes written, reading rules and failure messages.
#include <gtest/gtest.h>

#include "crashreporter/HexBytes.h"
#include "crashreporter/serial/DxlPkg.h"
#include "crashreporter/serial/RequestPacket.h"
#include "crashreporter/serial/TeskStream.h"

using namespace analyticsvob;

namespace {

Bytes hex(const std::string& text) { return hexbytes::parse(text); }
std::string toHex(const Bytes& b) { return hexbytes::text(b); }

// Turns a decode failure into its message, so a test can compare texts. Exceptions of other types
// pass through and fail the test.
template <class F>
std::string failureOf(F&& f) {
  try {
    f();
  } catch (const TeskDecodeException& e) {
    return e.what();
  }
  return "no failure";
}

TEST(CrashSerialWriter, IntegersTakeTheNarrowestFormAndLongTagsTwoBytes) {
  TeskOutputStream out;
  out.write(int64_t(0), 1);
  out.write(int64_t(-128), 2);
  out.write(int64_t(128), 3);
  out.write(int64_t(-32769), 4);
  out.write(int64_t(1) << 40, 15);
  out.write(true, 200);
  // The low half of a head byte is the type and the high half the tag. Zero is type 12 with no
  // payload (1C); -128 fits one byte, 128 needs two and -32769 four. Tags from 15 up put F in the
  // high half and the tag in a second byte, so tag 200 with a one-byte value starts F0 C8.
  EXPECT_EQ(toHex(out.bytes()),
            "1C"
            "2080"
            "310080"
            "42FFFF7FFF"
            "F30F0000010000000000"
            "F0C801");
}

TEST(CrashSerialWriter, StringsBytesMapsAndRecords) {
  TeskOutputStream out;
  out.write(std::string(255, 'a'), 0);
  // A length of up to 255 takes one byte after the head, hence 2 + 255. At 256 the type changes
  // from 6 to 7 and the length takes four bytes.
  EXPECT_EQ(out.bytes().size(), 2u + 255);
  out.reset();
  out.write(std::string(256, 'a'), 0);
  Bytes written = out.bytes();
  EXPECT_EQ(toHex(Bytes(written.begin(), written.begin() + 5)), "0700000100");
  out.reset();
  out.writeBytes(Bytes{0xAB, 0xCD}, 7);
  out.write(StringMap{{"b", "2"}, {"a", "1"}}, 1);
  dxl::StrategyKeys keys{"k", ""};
  out.writeStruct(keys, 5);
  // The byte vector is type 13, followed by a head for its item type, the length and the raw
  // bytes. The map is written in key order, a before b, with keys at tag 0 and values at tag 1.
  // The record lies between 5A and 0B, and its empty string is still written, as 1600.
  EXPECT_EQ(toHex(out.bytes()), "7D000002ABCD" "18" "0002" "060161" "160131" "060162" "160132"
                                "5A" "06016B" "1600" "0B");
}

TEST(CrashSerialWriter, OverlongStringIsRefusedAndNothingWritten) {
  TeskOutputStream out;
  out.write(int8_t(1), 0);
  // One byte over the limit. The size has to be checked before the head is written, or the output
  // would hold a head with no string behind it.
  std::string big(size_t(kMaxStringSize) + 1, 'x');
  EXPECT_EQ(failureOf([&] { out.write(big, 3); }), "invalid string size, tag: 3, size: 104857601");
  EXPECT_EQ(toHex(out.bytes()), "0001");
}

TEST(CrashSerialWriter, BufferDoublesWhatIsAskedWhenItGrows) {
  BufferWriter w;
  uint8_t b[10] = {};
  w.append(b, 10);
  // Growth sets the capacity to twice the length needed: 10 bytes give 20, 15 still fit, and 21
  // give 42. A reset clears the length but keeps the memory.
  EXPECT_EQ(w.capacity(), 20u);
  w.append(b, 5);
  EXPECT_EQ(w.capacity(), 20u);
  w.append(b, 6);
  EXPECT_EQ(w.capacity(), 42u);
  w.reset();
  EXPECT_EQ(w.length(), 0u);
  EXPECT_EQ(w.capacity(), 42u);
}

TEST(CrashSerialReader, FieldsOfLowerUnknownTagsAreSteppedOver) {
  // tag 3 string, tag 4 list of two ints, tag 5 the wanted int.
  Bytes data = hex("3602 6869  49 0002 0001 0002  5005");
  TeskInputStream in(data);
  int32_t v = 0;
  // The reader passes each lower tag by its type. A list states its item count, not its size in
  // bytes, so its items have to be walked one by one.
  in.read(v, 5, true);
  EXPECT_EQ(v, 5);
}

TEST(CrashSerialReader, EmptyNestedRecordGivesAnOptionalFieldAbsent) {
  Bytes data = hex("0A 0B");
  TeskInputStream in(data);
  dxl::AppSession s;
  // The old value shows that an absent optional field leaves its member untouched; a record object
  // used twice keeps values from the first reading.
  s.sessionId = "kept";
  in.readStruct(s, 0, true);
  EXPECT_EQ(s.sessionId, "kept");
}

TEST(CrashSerialReader, RepeatedMapKeyKeepsTheFirstValue) {
  Bytes data = hex("08 0002 060161 160131 060161 160132");
  TeskInputStream in(data);
  // The entry already in the map must go, so reading replaces the contents instead of adding to
  // them. Of the two values for "a", the later "2" is dropped.
  StringMap m{{"old", "x"}};
  in.read(m, 0, true);
  EXPECT_EQ(m, (StringMap{{"a", "1"}}));
}

TEST(CrashSerialReader, FailureMessages) {
  struct Case {
    const char* data;
    std::function<void(TeskInputStream&)> read;
    std::string message;
  };
  int8_t c;
  int16_t s;
  int32_t i;
  int64_t l;
  std::string str;
  Bytes bytes;
  StringMap map;
  // These texts are compared exactly, down to a full stop that the Char message has and the Int32
  // one lacks. The number after "over" is the length of the whole buffer, not the size of the
  // overrun: 060561 asks for five bytes, has one left and reports 3. In 0706400001 the length
  // 06400001 is 104857601, one above the limit, and a length byte of FF reads as -1.
  const Case cases[] = {
      {"1001", [&](auto& in) { in.read(c, 0, true); }, "require field not exist, tag: 0."},
      {"1001", [&](auto& in) { in.read(i, 0, true); }, "require field not exist, tag: 0"},
      {"010001", [&](auto& in) { in.read(c, 0, true); }, "read 'Char' type mismatch, tag: 0, get type: 1."},
      {"0200000001", [&](auto& in) { in.read(s, 0, true); }, "read 'Short' type mismatch, tag: 0, get type: 2."},
      {"030000000000000001", [&](auto& in) { in.read(i, 0, true); }, "read 'Int32' type mismatch, tag: 0, get type: 3."},
      {"0600", [&](auto& in) { in.read(l, 0, true); }, "read 'Int64' type mismatch, tag: 0, get type: 6."},
      {"0001", [&](auto& in) { in.read(str, 0, true); }, "read 'string' type mismatch, tag: 0, get type: 0."},
      {"0706400001", [&](auto& in) { in.read(str, 0, true); }, "invalid string size, tag: 0, size: 104857601"},
      {"0001", [&](auto& in) { in.read(map, 0, true); }, "read 'map' type mismatch, tag: 0, get type: 0."},
      {"0800FF", [&](auto& in) { in.read(map, 0, true); }, "invalid map, tag: 0, size: -1"},
      {"0001", [&](auto& in) { in.readBytes(bytes, 0, true); }, "type mismatch, tag: 0, type: 0"},
      {"0900FF", [&](auto& in) { in.readBytes(bytes, 0, true); }, "invalid size, tag: 0, type: 9, size: -1"},
      {"0D0100", [&](auto& in) { in.readBytes(bytes, 0, true); }, "type mismatch, tag: 0, type: 13, 1"},
      {"0D0000FF", [&](auto& in) { in.readBytes(bytes, 0, true); }, "invalid size, tag: 0, type: 13, 0, size: -1"},
      {"0D000005AB", [&](auto& in) { in.readBytes(bytes, 0, true); }, "buffer overflow when peekBuf, over 5."},
      {"060561", [&](auto& in) { in.read(str, 0, true); }, "buffer overflow when peekBuf, over 3."},
      {"0E", [&](auto& in) { HeadData h; in.readHead(h); in.skipField(h.type); }, "skipField with invalid type, type value:14."},
      {"0D11", [&](auto& in) { HeadData h; in.readHead(h); in.skipField(h.type); }, "skipField with invalid type, type value: 13, 1."},
      {"0605", [&](auto& in) { HeadData h; in.readHead(h); in.skipField(h.type); }, "buffer overflow when skip, over 2."},
      {"F0", [&](auto& in) { HeadData h; in.peekHead(h); }, "buffer overflow when peekBuf with offset, over 1."},
      {"", [&](auto& in) { HeadData h; in.peekHead(h); }, "buffer overflow when peekBuf, over 0."},
      {"0A 0001", [&](auto& in) { dxl::StrategyKeys k; in.readStruct(k, 0, true); }, "read 'string' type mismatch, tag: 0, get type: 0."},
      {"1001", [&](auto& in) { dxl::AppInfo a; in.readStruct(a, 1, true); }, "read 'struct' type mismatch, tag: 1, get type: 0."},
  };
  for (const Case& k : cases) {
    Bytes data = hex(k.data);
    TeskInputStream in(data);
    EXPECT_EQ(failureOf([&] { k.read(in); }), k.message) << k.data;
  }
}

TEST(CrashSerialReader, ByteVectorAlsoReadsAsAListOfBytes) {
  // Type 9 gives every item its own head, unlike the raw run of type 13. The three items are 0001,
  // then 0C for zero without a payload, then 00FF.
  Bytes data = hex("09 0003 0001 0C 00FF");
  TeskInputStream in(data);
  Bytes b;
  in.readBytes(b, 0, true);
  EXPECT_EQ(b, (Bytes{0x01, 0x00, 0xFF}));
}

TEST(CrashSerialReader, NestingIsBounded) {
  // A field the reader does not know, made of records nested a thousand deep.
  Bytes data;
  for (int i = 0; i < 1000; ++i) data.push_back(0x0A);
  for (int i = 0; i < 1000; ++i) data.push_back(0x0B);
  // The wanted field follows the nest, tag 1 with value 7, yet it is reported as absent: skipping
  // stops at the depth limit, which is printed to standard output, and the search ends there.
  data.push_back(0x10);
  data.push_back(0x07);
  TeskInputStream in(data);
  int32_t v = 0;
  testing::internal::CaptureStdout();
  EXPECT_EQ(failureOf([&] { in.read(v, 1, true); }), "require field not exist, tag: 1");
  EXPECT_NE(testing::internal::GetCapturedStdout().find("nesting too deep"), std::string::npos);
}

TEST(CrashSerialReader, ResponseWithOnlyItsRequiredFieldsWarnsForEachMissingOne) {
  // Tag 0 holds 1, and tag 1 holds the two bytes 0212, which is 530. The buffer ends there, so the
  // search for each of the optional tags 2 to 4 runs off its five bytes, prints a warning and
  // leaves the default.
  Bytes data = hex("0001 1102 12");
  TeskInputStream in(data);
  dxl::ResponsePkg r;
  testing::internal::CaptureStdout();
  r.readFrom(in);
  std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(r.result, 1);
  EXPECT_EQ(r.cmd, 530);
  EXPECT_TRUE(r.sBuffer.empty());
  EXPECT_EQ(r.gateWayIp, "");
  EXPECT_EQ(r.serverTime, 0);
  EXPECT_EQ(out,
            "WARN: skipToTag '2' occur a TeskDecodeException[buffer overflow when peekBuf, over 5.]. \n"
            "WARN: skipToTag '3' occur a TeskDecodeException[buffer overflow when peekBuf, over 5.]. \n"
            "WARN: skipToTag '4' occur a TeskDecodeException[buffer overflow when peekBuf, over 5.]. \n");
}

TEST(CrashSerialEnvelope, RoundTripWithAttributes) {
  RequestPacket p;
  p.iRequestId = 7;
  p.sServantName = "dxl";
  p.sFuncName = "sync";
  dxl::RequestPkg req;
  req.cmd = 530;
  req.bundleId = "io.kavro.Kavro";
  req.sBuffer = {1, 2, 3};
  req.reserved = {{"k", "v"}};
  p.put("req", req);
  Bytes bytes = p.encode();

  RequestPacket back;
  back.decode(bytes.data(), bytes.size());
  // The test never sets the version; 2 is what a packet carries by itself.
  EXPECT_EQ(back.iVersion, 2);
  EXPECT_EQ(back.iRequestId, 7);
  EXPECT_EQ(back.sServantName, "dxl");
  dxl::RequestPkg got;
  back.get("req", got);
  EXPECT_EQ(got.cmd, 530);
  EXPECT_EQ(got.bundleId, "io.kavro.Kavro");
  EXPECT_EQ(got.sBuffer, (Bytes{1, 2, 3}));
  EXPECT_EQ(got.reserved, req.reserved);
  // The attribute map sits at tag 0 of sBuffer: name -> type name -> bytes.
  ASSERT_EQ(back.attributes.count("req"), 1u);
  // put files the record under its type name, which get compares with the type it is asked for.
  EXPECT_EQ(back.attributes.at("req").begin()->first, "dxl.RequestPkg");
}

TEST(CrashSerialEnvelope, RefusalsAndAttributeLookUps) {
  RequestPacket p;
  // Separates a decode failure from other runtime errors: the first handler answers with a fixed
  // text, so a real message comes back only from the second.
  auto runtimeMessage = [](auto&& f) {
    try {
      f();
    } catch (const TeskDecodeException&) {
      return std::string("decode exception");
    } catch (const std::runtime_error& e) {
      return std::string(e.what());
    }
    return std::string("no failure");
  };
  EXPECT_EQ(runtimeMessage([&] { p.encode(); }), "ServantName must not be empty");
  p.sServantName = "s";
  EXPECT_EQ(runtimeMessage([&] { p.encode(); }), "FuncName must not be empty");

  dxl::ResponsePkg r;
  EXPECT_EQ(runtimeMessage([&] { p.get("resp", r); }),
            "UniAttribute not found key:resp,type:dxl.ResponsePkg");
  // The key now exists but holds another record type, so the message changes from not found to a
  // mismatch naming the stored type.
  p.put("resp", dxl::RequestPkg{});
  EXPECT_EQ(runtimeMessage([&] { p.get("resp", r); }),
            "UniAttribute type match fail,key:resp,type:dxl.ResponsePkg,may be:dxl.RequestPkg");
  // A type name holding "?" stands in for any.
  dxl::ResponsePkg sent;
  sent.result = 1;
  sent.cmd = 510;
  TeskOutputStream w;
  w.writeStruct(sent, 0);
  // The attribute is placed by hand because put would file it under the record's own type name.
  // The record has to sit at tag 0, where get reads it.
  p.attributes["any"]["?"] = w.bytes();
  EXPECT_EQ(runtimeMessage([&] { p.get("any", r); }), "no failure");
  EXPECT_EQ(r.cmd, 510);
}

TEST(CrashSerialEnvelope, MissingRequiredEnvelopeFieldFails) {
  TeskOutputStream w;
  // Only tags 1 and 4 are written. Tags 2 and 3 are absent as well, but the failure names tag 5,
  // so those two are not required.
  w.write(int16_t(2), 1);
  w.write(int32_t(1), 4);
  Bytes b = w.bytes();
  RequestPacket p;
  testing::internal::CaptureStdout();
  EXPECT_EQ(failureOf([&] { p.decode(b.data(), b.size()); }), "require field not exist, tag: 5");
  // Ends the capture and drops the text. GoogleTest allows one standard output capture at a time,
  // so an open one would break the next test that starts its own.
  testing::internal::GetCapturedStdout();
}

}  // namespace
