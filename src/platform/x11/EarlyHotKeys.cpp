#include "platform/x11/EarlyHotKeys.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace platform::x11::earlyhotkeys {

namespace {

constexpr char kHeader[] = "kavro hotkeys 1\n";
constexpr uint32_t kMaxKeysym = 0x1fffffff;
constexpr uint16_t kLockMask = 0x02;

bool isWordChar(char ch) {
  return (ch >= 'a' && ch <= 'z') || (ch >= 'A' && ch <= 'Z') || (ch >= '0' && ch <= '9') || ch == '_';
}

bool validCombo(const Combo& combo) {
  const size_t n = strnlen(combo.name, sizeof combo.name);
  if (n == 0 || n > size_t(kMaxNameLength)) return false;
  for (size_t i = 0; i < n; ++i)
    if (!isWordChar(combo.name[i])) return false;
  return combo.keysym != 0 && combo.keysym <= kMaxKeysym && combo.modifiers <= 0xff && !(combo.modifiers & kLockMask);
}

// Lower-case hexadecimal of 1 to maxDigits digits, ended by `end`; moves past the end.
bool readHex(const char*& p, const char* limit, int maxDigits, char end, uint32_t* value) {
  uint32_t v = 0;
  int digits = 0;
  for (; p < limit && *p != end; ++p, ++digits) {
    const char ch = *p;
    int d;
    if (ch >= '0' && ch <= '9')
      d = ch - '0';
    else if (ch >= 'a' && ch <= 'f')
      d = ch - 'a' + 10;
    else
      return false;
    if (digits == maxDigits) return false;
    v = v << 4 | uint32_t(d);
  }
  if (p == limit || digits == 0) return false;
  ++p;
  *value = v;
  return true;
}

}  // namespace

size_t format(const Combo* combos, int count, char* out, size_t size) {
  if (count < 0 || count > kMaxCombos) return 0;
  size_t used = 0;
  const int header = std::snprintf(out, size, "%s", kHeader);
  if (header < 0 || size_t(header) >= size) return 0;
  used = size_t(header);
  for (int i = 0; i < count; ++i) {
    if (!validCombo(combos[i])) return 0;
    const int n = std::snprintf(out + used, size - used, "%s %x %x\n", combos[i].name, unsigned(combos[i].keysym),
                                unsigned(combos[i].modifiers));
    if (n < 0 || size_t(n) >= size - used) return 0;
    used += size_t(n);
  }
  return used;
}

int parse(const char* text, size_t size, const char* const* names, int nameCount, Combo* out, int max) {
  const size_t headerLength = sizeof kHeader - 1;
  if (size < headerLength || std::memcmp(text, kHeader, headerLength) != 0) return -1;
  const char* p = text + headerLength;
  const char* const limit = text + size;
  int count = 0;
  while (p < limit) {
    if (count == max || count == kMaxCombos) return -1;
    Combo combo{};
    int length = 0;
    for (; p < limit && *p != ' '; ++p, ++length) {
      if (length == kMaxNameLength || !isWordChar(*p)) return -1;
      combo.name[length] = *p;
    }
    if (p == limit || length == 0) return -1;
    ++p;
    uint32_t keysym = 0, modifiers = 0;
    if (!readHex(p, limit, 8, ' ', &keysym) || !readHex(p, limit, 2, '\n', &modifiers)) return -1;
    combo.keysym = keysym;
    combo.modifiers = uint16_t(modifiers);
    if (!validCombo(combo)) return -1;
    bool known = false;
    for (int i = 0; i < nameCount && !known; ++i) known = std::strcmp(names[i], combo.name) == 0;
    if (!known) return -1;
    for (int i = 0; i < count; ++i)
      if (std::strcmp(out[i].name, combo.name) == 0) return -1;
    out[count++] = combo;
  }
  return count;
}

int readFile(const char* path, const char* const* names, int nameCount, Combo* out, int max) {
  // Non-blocking: a FIFO put in the file's place must not hold the launcher.
  const int fd = ::open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) return -1;
  struct stat st {};
  char text[kMaxFileBytes + 1];
  size_t size = 0;
  bool ok = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size >= 0 && size_t(st.st_size) <= kMaxFileBytes;
  // Read one byte past the cap: a file that grew since counts as too large.
  while (ok && size < sizeof text) {
    const ssize_t n = ::read(fd, text + size, sizeof text - size);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) ok = false;
    if (n <= 0) break;
    size += size_t(n);
  }
  ::close(fd);
  if (!ok || size > kMaxFileBytes) return -1;
  return parse(text, size, names, nameCount, out, max);
}

}  // namespace platform::x11::earlyhotkeys
