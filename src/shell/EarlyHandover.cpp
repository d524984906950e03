#include "shell/EarlyHandover.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <vector>

namespace shell::earlyhandover {
namespace {

// As the program's own limits (LaunchRequest): more is refused there, with its message.
constexpr size_t kMaxFiles = 256;
constexpr size_t kMaxPathBytes = PATH_MAX;
constexpr char kReply[] = "ok\n";

bool validUtf8(const std::string& s) {
  const auto* p = reinterpret_cast<const unsigned char*>(s.data());
  const auto* end = p + s.size();
  while (p < end) {
    const unsigned char c = *p;
    int extra;
    unsigned long code, least;
    if (c < 0x80) {
      ++p;
      continue;
    }
    if ((c & 0xe0) == 0xc0) extra = 1, code = c & 0x1f, least = 0x80;
    else if ((c & 0xf0) == 0xe0) extra = 2, code = c & 0x0f, least = 0x800;
    else if ((c & 0xf8) == 0xf0) extra = 3, code = c & 0x07, least = 0x10000;
    else return false;
    if (end - p <= extra) return false;
    for (int i = 1; i <= extra; ++i) {
      if ((p[i] & 0xc0) != 0x80) return false;
      code = code << 6 | (p[i] & 0x3f);
    }
    if (code < least || code > 0x10ffff || (code >= 0xd800 && code <= 0xdfff)) return false;
    p += extra + 1;
  }
  return true;
}

// The path made absolute and cleaned of "." parts, doubled and trailing slashes; false for
// what only the program's own cleaning gets right ("..", a leading "//").
bool absolutePath(const std::string& given, const char* workingDirectory, std::string* out) {
  std::string path = given;
  if (path[0] != '/') {
    if (!workingDirectory || workingDirectory[0] != '/') return false;
    path = std::string(workingDirectory) + "/" + path;
  }
  // A path or folder that starts with "//" is one the program's cleaning may keep so.
  if (given.compare(0, 2, "//") == 0 || (given[0] != '/' && workingDirectory[1] == '/')) return false;
  std::string clean;
  size_t at = 0;
  while (at < path.size()) {
    const size_t next = path.find('/', at);
    const size_t end = next == std::string::npos ? path.size() : next;
    const std::string part = path.substr(at, end - at);
    at = end + 1;
    if (part.empty() || part == ".") continue;
    if (part == "..") return false;
    clean += '/';
    clean += part;
  }
  *out = clean.empty() ? "/" : clean;
  return true;
}

void appendJsonString(std::string* json, const std::string& s) {
  *json += '"';
  for (const char ch : s) {
    const auto c = static_cast<unsigned char>(ch);
    if (c == '"' || c == '\\') {
      *json += '\\';
      *json += ch;
    } else if (c < 0x20) {
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "\\u%04x", c);
      *json += escaped;
    } else {
      *json += ch;
    }
  }
  *json += '"';
}

long long nowMs() {
  timespec t{};
  ::clock_gettime(CLOCK_MONOTONIC, &t);
  return static_cast<long long>(t.tv_sec) * 1000 + t.tv_nsec / 1000000;
}

// Waits for the socket to be ready for `events` until the deadline; false when it is past.
bool waitFor(int fd, short events, long long deadline) {
  for (;;) {
    const long long left = deadline - nowMs();
    if (left <= 0) return false;
    pollfd p{fd, events, 0};
    const int n = ::poll(&p, 1, static_cast<int>(left));
    if (n > 0) return true;
    if (n < 0 && errno != EINTR) return false;
  }
}

}  // namespace

bool requestMessage(int argc, const char* const* argv, const char* workingDirectory, std::string* message) {
  std::vector<std::string> files;
  std::string action;
  bool optionsEnd = false;
  for (int i = 0; i < argc; ++i) {
    const std::string a = argv[i] ? argv[i] : "";
    if (!validUtf8(a)) return false;
    if (optionsEnd || a.empty() || a[0] != '-' || a == "-") {
      if (a.empty()) continue;
      if (a.compare(0, 5, "file:") == 0) return false;  // a URL: the program reads it
      std::string path;
      if (!absolutePath(a, workingDirectory, &path) || path.size() > kMaxPathBytes) return false;
      files.push_back(path);
    } else if (a == "--") {
      optionsEnd = true;
    } else if (a == "--action" || a.compare(0, 9, "--action=") == 0) {
      const std::string name = a.size() > 8 ? a.substr(9) : i + 1 < argc && argv[i + 1] ? argv[++i] : "";
      bool known = false;
      for (const char* k : kActions) known = known || name == k;
      if (!known) return false;  // the program says what is wrong
      action = name;
    } else {
      return false;  // --help, --version, the toolkit's options, and what nobody knows
    }
  }
  if (files.size() > kMaxFiles) return false;
  std::string json = "{\"files\":[";
  for (size_t i = 0; i < files.size(); ++i) {
    if (i) json += ',';
    appendJsonString(&json, files[i]);
  }
  json += "],\"action\":";
  appendJsonString(&json, action);
  json += "}\n";
  *message = std::move(json);
  return true;
}

Delivery handOver(const char* socketPath, const std::string& message, int timeoutMs) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  if (!socketPath || std::strlen(socketPath) >= sizeof address.sun_path) return Delivery::NoServer;
  std::strcpy(address.sun_path, socketPath);
  const long long deadline = nowMs() + timeoutMs;
  int fd = -1;
  for (;;) {
    fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) return Delivery::NoServer;
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) break;
    const int error = errno;
    ::close(fd);
    // A full backlog: a program listens and takes them in turn.
    if (error == EAGAIN && nowMs() < deadline) {
      ::usleep(5000);
      continue;
    }
    // Nobody listens yet (a program that is starting has not bound its socket): the
    // program's own start sorts it out, waiting for that one.
    return error == EAGAIN ? Delivery::Unanswered : Delivery::NoServer;
  }
  size_t sent = 0;
  while (sent < message.size()) {
    const ssize_t n = ::send(fd, message.data() + sent, message.size() - sent, MSG_NOSIGNAL);
    if (n > 0) {
      sent += static_cast<size_t>(n);
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else if (n < 0 && errno == EAGAIN && waitFor(fd, POLLOUT, deadline)) {
      continue;
    } else {
      ::close(fd);
      return Delivery::Unanswered;
    }
  }
  std::string reply;
  char buffer[64];
  while (reply.find('\n') == std::string::npos && reply.size() < 256) {
    const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
    if (n > 0) {
      reply.append(buffer, static_cast<size_t>(n));
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else if (n < 0 && errno == EAGAIN && waitFor(fd, POLLIN, deadline)) {
      continue;
    } else {
      break;
    }
  }
  ::close(fd);
  return reply.compare(0, sizeof kReply - 1, kReply) == 0 ? Delivery::Delivered : Delivery::Unanswered;
}

}  // namespace shell::earlyhandover
