/*
 * Reads and writes tagged binary fields over a growing output buffer and a bounds-checked input
 * buffer. Each field starts with a head of tag and type; containers hold a count and then their
 * entries as fields, with list items and map keys at tag 0 and map values at tag 1. The writers
 * append an encoded head and then the payload. The typed readers go through lookFor, which skips
 * lower tags, then check the type and take the payload. Fields must therefore be written and read
 * in rising tag order, as the reader does not go back.
 */
#include "crashreporter/serial/TeskStream.h"

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "serialformat/Writer.h"

namespace analyticsvob {

using namespace serialformat;

std::string teskFormat(const char* format, ...) {
  char buf[512];
  va_list args;
  va_start(args, format);
  // Longer text is cut to fit and still ends in a zero, so a message has at most 511 characters.
  std::vsnprintf(buf, sizeof buf, format, args);
  va_end(args);
  return buf;
}

namespace {
// Atomic so that one thread may change the sink while another is reading; null sends warnings to
// stdout.
std::atomic<TeskWarningSink> warningSink{nullptr};
}  // namespace

void setTeskWarningSink(TeskWarningSink sink) { warningSink = sink; }

// ---- BufferWriter ----

void BufferWriter::reserve(uint64_t n) {
  if (capacity_ >= n) return;
  // Grows to twice the need, not twice the old size: needing 21 bytes with a capacity of 20 gives
  // 42.
  auto grown = std::make_unique<uint8_t[]>(size_t(2 * n));
  if (length_) std::memcpy(grown.get(), buffer_.get(), size_t(length_));
  buffer_ = std::move(grown);
  capacity_ = 2 * n;
}

void BufferWriter::append(const uint8_t* data, size_t n) {
  if (n == 0) return;
  reserve(length_ + n);
  std::memcpy(buffer_.get() + length_, data, n);
  length_ += n;
}

// ---- BufferReader ----

void BufferReader::reset(const uint8_t* data, size_t length) {
  buffer_ = data;
  // A null buffer counts as empty, so a later read of one byte or more fails the bounds check
  // instead of touching it.
  length_ = data ? length : 0;
  position_ = 0;
}

void BufferReader::peekBuf(void* out, size_t n, size_t offset) const {
  // Testing offset first keeps remaining() - offset from wrapping round. With 5 bytes left and
  // offset 1, n of 4 passes and n of 5 throws.
  if (offset > remaining() || n > remaining() - offset) {
    throw TeskDecodeException(
        offset ? teskFormat("buffer overflow when peekBuf with offset, over %u.", unsigned(length_))
               : teskFormat("buffer overflow when peekBuf, over %u.", unsigned(length_)));
  }
  if (n) std::memcpy(out, buffer_ + position_ + offset, n);
}

void BufferReader::readBuf(void* out, size_t n) {
  // Throws before the position moves, so a failed read consumes nothing.
  peekBuf(out, n);
  position_ += n;
}

void BufferReader::skip(uint64_t n) {
  if (n > remaining())
    throw TeskDecodeException(teskFormat("buffer overflow when skip, over %u.", unsigned(length_)));
  position_ += n;
}

// ---- TeskOutputStream ----

void TeskOutputStream::writeInteger(int64_t v, uint8_t tag) {
  uint8_t buf[kMaxEncodedHeaderSize];
  append(buf, encodeInteger(buf, tag, v));
}

void TeskOutputStream::write(const std::string& v, uint8_t tag) {
  // Checked before anything is appended, so a refused string leaves the stream as it was.
  if (v.size() > kMaxStringSize)
    throw TeskDecodeException(
        teskFormat("invalid string size, tag: %d, size: %u", tag, unsigned(v.size())));
  uint8_t buf[kMaxEncodedHeaderSize];
  append(buf, encodeStringHeader(buf, tag, uint32_t(v.size())));
  append(reinterpret_cast<const uint8_t*>(v.data()), v.size());
}

void TeskOutputStream::writeBytes(const Bytes& v, uint8_t tag) {
  uint8_t buf[kMaxEncodedHeaderSize];
  append(buf, encodeBytesHeader(buf, tag, uint32_t(v.size())));
  append(v.data(), v.size());
}

void TeskOutputStream::beginStruct(uint8_t tag) {
  uint8_t buf[kMaxHeadSize];
  append(buf, encodeHead(buf, tag, TESK_TYPE_STRUCT_S));
}

void TeskOutputStream::endStruct() {
  // The type code alone is a complete head, with tag 0 in the high four bits.
  uint8_t b = TESK_TYPE_STRUCT_E;
  append(&b, 1);
}

void TeskOutputStream::beginContainer(uint8_t tag, Type type, int64_t count) {
  uint8_t buf[kMaxEncodedHeaderSize];
  append(buf, encodeContainerHeader(buf, tag, type, count));
}

void TeskOutputStream::write(const StringMap& v, uint8_t tag) {
  // The count is the number of pairs, not of fields; skipField doubles it for that reason.
  beginContainer(tag, TESK_TYPE_MAP, int64_t(v.size()));
  for (const auto& [key, value] : v) {
    write(key, 0);
    write(value, 1);
  }
}

void TeskOutputStream::write(const std::map<std::string, Bytes>& v, uint8_t tag) {
  beginContainer(tag, TESK_TYPE_MAP, int64_t(v.size()));
  for (const auto& [key, value] : v) {
    write(key, 0);
    writeBytes(value, 1);
  }
}

void TeskOutputStream::write(const std::map<std::string, std::map<std::string, Bytes>>& v,
                             uint8_t tag) {
  beginContainer(tag, TESK_TYPE_MAP, int64_t(v.size()));
  for (const auto& [key, value] : v) {
    write(key, 0);
    write(value, 1);
  }
}

void TeskOutputStream::write(const std::map<int32_t, Bytes>& v, uint8_t tag) {
  beginContainer(tag, TESK_TYPE_MAP, int64_t(v.size()));
  for (const auto& [key, value] : v) {
    write(key, 0);
    writeBytes(value, 1);
  }
}

void TeskOutputStream::write(const std::vector<std::string>& v, uint8_t tag) {
  beginContainer(tag, TESK_TYPE_LIST, int64_t(v.size()));
  for (const std::string& s : v) write(s, 0);
}

// ---- TeskInputStream ----

TeskInputStream::Nest::Nest(TeskInputStream& stream) : s(stream) {
  if (++s.depth_ > kMaxDepth) {
    // Undone by hand because a constructor that throws gets no destructor call, and the depth
    // would stay one too high.
    --s.depth_;
    throw TeskDecodeException(teskFormat("nesting too deep, depth: %d.", kMaxDepth));
  }
}

// The low four bits are the type and the high four the tag; 15 there means that the real tag is in
// the next byte. So 0x56 is tag 5 and type 6 in one byte, while 0xF6 0x10 is tag 16 and type 6 in
// two. Returns the size of the head and leaves the position alone.
size_t TeskInputStream::peekHead(HeadData& head) const {
  uint8_t first;
  reader_.peekBuf(&first, 1);
  head.type = first & 0x0F;
  head.tag = first >> 4;
  if (head.tag != 0x0F) return 1;
  reader_.peekBuf(&head.tag, 1, 1);
  return 2;
}

void TeskInputStream::readHead(HeadData& head) { reader_.skip(peekHead(head)); }

// Moves forward to the field with this tag and stops before its head. The search ends at the first
// equal or higher tag: looking for 3 among tags 0, 2 and 5 skips two fields, stops at 5 and
// returns false, so a later read of tag 5 still finds it. Running off the end of the data gives a
// warning and false, not a throw, and the position is not restored.
bool TeskInputStream::skipToTag(uint8_t tag) {
  try {
    for (;;) {
      HeadData h;
      size_t n = peekHead(h);
      // An end mark has tag 0, so for a higher tag the tag test alone would pass over it and
      // search on in the enclosing struct.
      if (h.tag >= tag || h.type == TESK_TYPE_STRUCT_E)
        return h.tag == tag && h.type != TESK_TYPE_STRUCT_E;
      reader_.skip(n);
      skipField(h.type);
    }
  } catch (const TeskDecodeException& e) {
    const std::string line = teskFormat("WARN: skipToTag '%d' occur a TeskDecodeException[%s]. \n", tag, e.what());
    // Loaded once into a local, so the null test and the call see the same sink.
    if (TeskWarningSink sink = warningSink) sink(line);
    else std::fputs(line.c_str(), stdout);
    return false;
  }
}

void TeskInputStream::skipToStructEnd() {
  for (;;) {
    HeadData h;
    readHead(h);
    // Nested structs are consumed whole by skipField, so the first end mark seen here is this
    // struct's own.
    if (h.type == TESK_TYPE_STRUCT_E) return;
    skipField(h.type);
  }
}

// Skips the payload only; the caller has already consumed the head.
void TeskInputStream::skipField(uint8_t type) {
  switch (type) {
    case TESK_TYPE_INT1: reader_.skip(1); return;
    case TESK_TYPE_INT2: reader_.skip(2); return;
    case TESK_TYPE_INT4:
    case TESK_TYPE_FLOAT: reader_.skip(4); return;
    case TESK_TYPE_INT8:
    case TESK_TYPE_DOUBLE: reader_.skip(8); return;
    case TESK_TYPE_STRING1: {
      uint8_t n;
      reader_.readBuf(&n, 1);
      reader_.skip(n);
      return;
    }
    case TESK_TYPE_STRING4: {
      uint8_t b[4];
      reader_.readBuf(b, 4);
      reader_.skip(loadBE32(b));
      return;
    }
    case TESK_TYPE_MAP:
    case TESK_TYPE_LIST: {
      Nest nest(*this);
      // A map of 3 pairs is 6 fields, keys and values alike. Multiplying in 64 bits keeps a large
      // count from overflowing.
      int64_t fields = int64_t(readCount(0)) * (type == TESK_TYPE_MAP ? 2 : 1);
      for (int64_t i = 0; i < fields; ++i) {
        HeadData h;
        readHead(h);
        skipField(h.type);
      }
      return;
    }
    case TESK_TYPE_STRUCT_S: {
      Nest nest(*this);
      skipToStructEnd();
      return;
    }
    case TESK_TYPE_STRUCT_E:
    case TESK_TYPE_ZERO: return;
    case TESK_TYPE_SIMPLE_LIST: {
      HeadData inner;
      readHead(inner);
      if (inner.type != TESK_TYPE_INT1)
        throw TeskDecodeException(
            teskFormat("skipField with invalid type, type value: %d, %d.", type, inner.type));
      int32_t n = readCount(0);
      // A negative count becomes a huge unsigned one, -1 turning into 4294967295, and skip refuses
      // it unless that much data is left.
      reader_.skip(uint64_t(uint32_t(n)));
      return;
    }
    default:
      throw TeskDecodeException(teskFormat("skipField with invalid type, type value:%d.", type));
  }
}

bool TeskInputStream::lookFor(uint8_t tag, bool required, const char* requireMessage) {
  if (skipToTag(tag)) return true;
  if (required) throw TeskDecodeException(teskFormat(requireMessage, tag));
  return false;
}

int64_t TeskInputStream::readIntegerField(uint8_t tag, bool required, bool& present,
                                          const char* kind, uint8_t widestType,
                                          const char* requireMessage) {
  present = lookFor(tag, required, requireMessage);
  if (!present) return 0;
  HeadData h;
  readHead(h);
  // Integer type codes rise with width, so a narrower value is accepted and widened: an int32 read
  // takes 1, 2 or 4 bytes. The zero type has no payload and gets a test of its own.
  if (h.type != TESK_TYPE_ZERO && h.type > widestType)
    throw TeskDecodeException(
        teskFormat("read '%s' type mismatch, tag: %d, get type: %d.", kind, tag, h.type));
  uint8_t b[8];
  int n = fixedPayloadSize(Type(h.type));
  reader_.readBuf(b, size_t(n));
  return decodeInteger(Type(h.type), b);
}

constexpr char kRequire[] = "require field not exist, tag: %d";

void TeskInputStream::read(int8_t& v, uint8_t tag, bool required) {
  bool present;
  int64_t x = readIntegerField(tag, required, present, "Char", TESK_TYPE_INT1,
                               "require field not exist, tag: %d.");
  if (present) v = int8_t(x);
}

void TeskInputStream::read(bool& v, uint8_t tag, bool required) {
  // Starts from the current value, so an absent optional flag stays as it was.
  int8_t c = v ? 1 : 0;
  read(c, tag, required);
  v = c != 0;
}

void TeskInputStream::read(int16_t& v, uint8_t tag, bool required) {
  bool present;
  int64_t x = readIntegerField(tag, required, present, "Short", TESK_TYPE_INT2, kRequire);
  if (present) v = int16_t(x);
}

void TeskInputStream::read(int32_t& v, uint8_t tag, bool required) {
  bool present;
  int64_t x = readIntegerField(tag, required, present, "Int32", TESK_TYPE_INT4, kRequire);
  if (present) v = int32_t(x);
}

void TeskInputStream::read(int64_t& v, uint8_t tag, bool required) {
  bool present;
  int64_t x = readIntegerField(tag, required, present, "Int64", TESK_TYPE_INT8, kRequire);
  if (present) v = x;
}

int32_t TeskInputStream::readCount(uint8_t tag) {
  int32_t n = 0;
  read(n, tag, true);
  return n;
}

void TeskInputStream::read(std::string& v, uint8_t tag, bool required) {
  if (!lookFor(tag, required, kRequire)) return;
  HeadData h;
  readHead(h);
  uint32_t n;
  if (h.type == TESK_TYPE_STRING1) {
    uint8_t b;
    reader_.readBuf(&b, 1);
    n = b;
  } else if (h.type == TESK_TYPE_STRING4) {
    uint8_t b[4];
    reader_.readBuf(b, 4);
    n = loadBE32(b);
    if (n > kMaxStringSize)
      throw TeskDecodeException(teskFormat("invalid string size, tag: %d, size: %d", tag, int(n)));
  } else {
    throw TeskDecodeException(
        teskFormat("read 'string' type mismatch, tag: %d, get type: %d.", tag, h.type));
  }
  // Done before the allocation below, so a length larger than the remaining data costs no memory.
  // The null target is not written to, as peekBuf throws first.
  if (n > reader_.remaining()) reader_.peekBuf(nullptr, n);  // throws the overflow
  std::string s(n, '\0');
  reader_.readBuf(s.data(), n);
  // Assigned only once the read is complete, so a failure leaves v unchanged.
  v = std::move(s);
}

void TeskInputStream::readBytes(Bytes& v, uint8_t tag, bool required) {
  if (!lookFor(tag, required, kRequire)) return;
  HeadData h;
  readHead(h);
  if (h.type == TESK_TYPE_SIMPLE_LIST) {
    HeadData inner;
    readHead(inner);
    if (inner.type != TESK_TYPE_INT1)
      throw TeskDecodeException(
          teskFormat("type mismatch, tag: %d, type: %d, %d", tag, h.type, inner.type));
    int32_t n = readCount(0);
    if (n < 0)
      throw TeskDecodeException(teskFormat("invalid size, tag: %d, type: %d, %d, size: %d", tag,
                                           h.type, inner.type, n));
    if (uint64_t(n) > reader_.remaining()) reader_.peekBuf(nullptr, size_t(n));  // throws
    Bytes bytes(static_cast<size_t>(n));
    reader_.readBuf(bytes.data(), bytes.size());
    v = std::move(bytes);
  } else if (h.type == TESK_TYPE_LIST) {
    Nest nest(*this);
    int32_t n = readCount(0);
    if (n < 0)
      throw TeskDecodeException(
          teskFormat("invalid size, tag: %d, type: %d, size: %d", tag, h.type, n));
    // Grows with the items really read, as nothing has yet shown that n of them are there.
    Bytes bytes;
    for (int32_t i = 0; i < n; ++i) {
      int8_t c = 0;
      read(c, 0, true);
      bytes.push_back(uint8_t(c));
    }
    v = std::move(bytes);
  } else {
    throw TeskDecodeException(teskFormat("type mismatch, tag: %d, type: %d", tag, h.type));
  }
}

template <class Key, class Value>
void TeskInputStream::readMap(std::map<Key, Value>& v, uint8_t tag, bool required) {
  if (!lookFor(tag, required, kRequire)) return;
  HeadData h;
  readHead(h);
  if (h.type != TESK_TYPE_MAP)
    throw TeskDecodeException(
        teskFormat("read 'map' type mismatch, tag: %d, get type: %d.", tag, h.type));
  Nest nest(*this);
  int32_t n = readCount(0);
  if (n < 0) throw TeskDecodeException(teskFormat("invalid map, tag: %d, size: %d", tag, n));
  // Cleared only after the type and count have passed, so an absent or mistyped field leaves v as
  // it was. A failure in the loop leaves the entries read so far.
  v.clear();
  for (int32_t i = 0; i < n; ++i) {
    Key key{};
    Value value{};
    read(key, 0, true);
    readValue(value, 1);
    v.emplace(std::move(key), std::move(value));  // a repeated key keeps its first value
  }
}

void TeskInputStream::read(StringMap& v, uint8_t tag, bool required) { readMap(v, tag, required); }
void TeskInputStream::read(std::map<std::string, Bytes>& v, uint8_t tag, bool required) {
  readMap(v, tag, required);
}
void TeskInputStream::read(std::map<int32_t, Bytes>& v, uint8_t tag, bool required) {
  readMap(v, tag, required);
}
void TeskInputStream::read(std::map<std::string, std::map<std::string, Bytes>>& v, uint8_t tag,
                           bool required) {
  readMap(v, tag, required);
}

// Returns false with count unset when an optional list is absent, so callers must not use count
// then. On true the position is at the first item.
bool TeskInputStream::listHead(uint8_t tag, bool required, int32_t& count) {
  if (!lookFor(tag, required, kRequire)) return false;
  HeadData h;
  readHead(h);
  if (h.type != TESK_TYPE_LIST)
    throw TeskDecodeException(teskFormat("type mismatch, tag: %d, type: %d", tag, h.type));
  count = readCount(0);
  if (count < 0)
    throw TeskDecodeException(
        teskFormat("invalid size, tag: %d, type: %d, size: %d", tag, h.type, count));
  return true;
}

void TeskInputStream::read(std::vector<std::string>& v, uint8_t tag, bool required) {
  int32_t count;
  if (!listHead(tag, required, count)) return;
  Nest nest(*this);
  v.clear();
  for (int32_t i = 0; i < count; ++i) {
    std::string s;
    // Each item must be a string with tag 0; one with another tag throws rather than shortening
    // the list.
    read(s, 0, true);
    v.push_back(std::move(s));
  }
}

}  // namespace analyticsvob
