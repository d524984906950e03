#pragma once
// Failures of the crash reporter's serialiser. Every reading and writing failure throws
// TeskDecodeException with a printf-style message; the callers catch it and drop what was
// being read.
#include <stdexcept>
#include <string>

namespace analyticsvob {

class TeskException : public std::runtime_error {
 public:
  explicit TeskException(const std::string& what) : std::runtime_error(what) {}
};

class TeskDecodeException : public TeskException {
 public:
  explicit TeskDecodeException(const std::string& what) : TeskException(what) {}
};

// printf into a std::string.
std::string teskFormat(const char* format, ...) __attribute__((format(printf, 1, 2)));

}  // namespace analyticsvob
