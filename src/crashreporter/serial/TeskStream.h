#pragma once
// The crash reporter's writer and reader of the tagged format. The bytes are the shared
// format's (serialformat); the reading rules are this reader's own:
// - a field is looked for with skipToTag, which steps over fields of lower tags, so fields
//   the reader does not know never hide later ones;
// - a field that is absent (or that the search could not reach) is reported on standard
//   output and, when required, fails with "require field not exist";
// - every type check, length and count is checked against the data before anything is
//   copied; nesting is bounded.
// Every failure throws TeskDecodeException; a failed read leaves the destination partly
// filled and the caller drops it.
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "crashreporter/serial/TeskException.h"
#include "serialformat/Format.h"

namespace analyticsvob {

using Bytes = std::vector<uint8_t>;
using StringMap = std::map<std::string, std::string>;

// Longest string either side accepts (100 MiB).
constexpr uint32_t kMaxStringSize = 104857600;

class BufferWriter {
 public:
  // Room for n bytes in total: a new buffer of 2n bytes when the current one is smaller.
  void reserve(uint64_t n);
  void append(const uint8_t* data, size_t n);
  void reset() { length_ = 0; }
  const uint8_t* buffer() const { return buffer_.get(); }
  uint64_t length() const { return length_; }
  uint64_t capacity() const { return capacity_; }
  Bytes bytes() const { return Bytes(buffer_.get(), buffer_.get() + length_); }

 private:
  std::unique_ptr<uint8_t[]> buffer_;
  uint64_t length_ = 0;
  uint64_t capacity_ = 0;
};

class BufferReader {
 public:
  BufferReader() = default;
  BufferReader(const uint8_t* data, size_t length) { reset(data, length); }
  void reset(const uint8_t* data, size_t length);
  // Copies n bytes from position + offset without moving.
  void peekBuf(void* out, size_t n, size_t offset = 0) const;
  // Copies n bytes and moves past them.
  void readBuf(void* out, size_t n);
  void skip(uint64_t n);
  uint64_t length() const { return length_; }
  uint64_t position() const { return position_; }
  uint64_t remaining() const { return length_ - position_; }

 private:
  const uint8_t* buffer_ = nullptr;
  uint64_t length_ = 0;
  uint64_t position_ = 0;
};

class TeskOutputStream {
 public:
  BufferWriter& buffer() { return writer_; }
  const BufferWriter& buffer() const { return writer_; }
  Bytes bytes() const { return writer_.bytes(); }
  void reset() { writer_.reset(); }

  // Integers take the narrowest form (0 as the zero type); booleans are 0 or 1.
  void write(bool v, uint8_t tag) { writeInteger(v ? 1 : 0, tag); }
  void write(int8_t v, uint8_t tag) { writeInteger(v, tag); }
  void write(int16_t v, uint8_t tag) { writeInteger(v, tag); }
  void write(int32_t v, uint8_t tag) { writeInteger(v, tag); }
  void write(int64_t v, uint8_t tag) { writeInteger(v, tag); }
  // Type 6 below 256 bytes, else type 7; longer than kMaxStringSize is refused and nothing
  // of the field is written.
  void write(const std::string& v, uint8_t tag);
  void write(const char* v, uint8_t tag) = delete;  // would quietly become a bool
  // Type 13: head, element head, the length at tag 0, the bytes.
  void writeBytes(const Bytes& v, uint8_t tag);
  void write(const StringMap& v, uint8_t tag);
  void write(const std::map<std::string, Bytes>& v, uint8_t tag);
  void write(const std::map<std::string, std::map<std::string, Bytes>>& v, uint8_t tag);
  void write(const std::map<int32_t, Bytes>& v, uint8_t tag);
  void write(const std::vector<std::string>& v, uint8_t tag);

  template <class Record>
  void writeStruct(const Record& record, uint8_t tag) {
    beginStruct(tag);
    record.writeTo(*this);
    endStruct();
  }
  template <class Record>
  void writeList(const std::vector<Record>& list, uint8_t tag) {
    beginContainer(tag, serialformat::TESK_TYPE_LIST, int64_t(list.size()));
    for (const Record& r : list) writeStruct(r, 0);
  }

  void writeInteger(int64_t v, uint8_t tag);
  void beginStruct(uint8_t tag);
  void endStruct();
  void beginContainer(uint8_t tag, serialformat::Type type, int64_t count);
  void append(const uint8_t* data, size_t n) { writer_.append(data, n); }

 private:
  BufferWriter writer_;
};

struct HeadData {
  uint8_t tag = 0;
  uint8_t type = 0;
};

// Where the input stream's warnings go (a field skipped over in a malformed record);
// standard output unless a program installs a sink. Set it before any stream is read.
using TeskWarningSink = void (*)(const std::string& line);
void setTeskWarningSink(TeskWarningSink sink);

class TeskInputStream {
 public:
  TeskInputStream() = default;
  TeskInputStream(const uint8_t* data, size_t length) : reader_(data, length) {}
  // The stream borrows the bytes: they must outlive it.
  explicit TeskInputStream(const Bytes& data) : reader_(data.data(), data.size()) {}
  explicit TeskInputStream(Bytes&&) = delete;
  void reset(const uint8_t* data, size_t length) {
    reader_.reset(data, length);
    depth_ = 0;
  }
  BufferReader& buffer() { return reader_; }

  // The next head without moving; returns its length in bytes.
  size_t peekHead(HeadData& head) const;
  void readHead(HeadData& head);
  // Steps over fields below tag; true when the next field carries tag.
  bool skipToTag(uint8_t tag);
  // Steps over everything up to and including the record's closing head.
  void skipToStructEnd();
  // Steps over the payload of a field whose head was read.
  void skipField(uint8_t type);

  void read(bool& v, uint8_t tag, bool required);
  void read(int8_t& v, uint8_t tag, bool required);
  void read(int16_t& v, uint8_t tag, bool required);
  void read(int32_t& v, uint8_t tag, bool required);
  void read(int64_t& v, uint8_t tag, bool required);
  void read(std::string& v, uint8_t tag, bool required);
  void readBytes(Bytes& v, uint8_t tag, bool required);
  void read(StringMap& v, uint8_t tag, bool required);
  void read(std::map<std::string, Bytes>& v, uint8_t tag, bool required);
  void read(std::map<std::string, std::map<std::string, Bytes>>& v, uint8_t tag, bool required);
  void read(std::map<int32_t, Bytes>& v, uint8_t tag, bool required);
  void read(std::vector<std::string>& v, uint8_t tag, bool required);

  template <class Record>
  void readStruct(Record& record, uint8_t tag, bool required) {
    if (!lookFor(tag, required, "require field not exist, tag: %d")) return;
    HeadData h;
    readHead(h);
    if (h.type != serialformat::TESK_TYPE_STRUCT_S)
      throw TeskDecodeException(
          teskFormat("read 'struct' type mismatch, tag: %d, get type: %d.", tag, h.type));
    Nest nest(*this);
    record.readFrom(*this);
    skipToStructEnd();
  }
  template <class Record>
  void readList(std::vector<Record>& list, uint8_t tag, bool required) {
    int32_t count;
    if (!listHead(tag, required, count)) return;
    Nest nest(*this);
    list.clear();
    for (int32_t i = 0; i < count; ++i) {
      Record r;
      readStruct(r, 0, true);
      list.push_back(std::move(r));
    }
  }

 private:
  // Guards recursion by data: records, containers and skipped fields.
  struct Nest {
    explicit Nest(TeskInputStream& s);
    ~Nest() { --s.depth_; }
    TeskInputStream& s;
  };
  bool lookFor(uint8_t tag, bool required, const char* requireMessage);
  int64_t readIntegerField(uint8_t tag, bool required, bool& present, const char* kind,
                           uint8_t widestType, const char* requireMessage);
  int32_t readCount(uint8_t tag);
  bool listHead(uint8_t tag, bool required, int32_t& count);
  template <class Key, class Value>
  void readMap(std::map<Key, Value>& v, uint8_t tag, bool required);
  void readValue(std::string& v, uint8_t tag) { read(v, tag, true); }
  void readValue(Bytes& v, uint8_t tag) { readBytes(v, tag, true); }
  void readValue(std::map<std::string, Bytes>& v, uint8_t tag) { read(v, tag, true); }

  BufferReader reader_;
  int depth_ = 0;
};

}  // namespace analyticsvob
