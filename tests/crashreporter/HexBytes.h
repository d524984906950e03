#pragma once
// Hex text to bytes and back, for byte-exact expectations.
#include <cctype>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace hexbytes {

// Spaces between the digits are ignored.
inline std::vector<uint8_t> parse(const std::string& text) {
  std::vector<uint8_t> out;
  std::string digits;
  for (char c : text)
    if (!std::isspace(static_cast<unsigned char>(c))) digits += c;
  for (size_t i = 0; i + 1 < digits.size(); i += 2)
    out.push_back(uint8_t(std::stoi(digits.substr(i, 2), nullptr, 16)));
  return out;
}

inline std::string text(const std::vector<uint8_t>& bytes) {
  std::string s;
  char buf[4];
  for (uint8_t c : bytes) {
    std::snprintf(buf, sizeof buf, "%02X", c);
    s += buf;
  }
  return s;
}

}  // namespace hexbytes
