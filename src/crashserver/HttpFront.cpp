/*
 * Serves HTTP/1.0 and 1.1 POST requests for a single path from one poll loop and hands each whole
 * request to a handler, which may answer later and from another thread. A connection goes from
 * Head through Body and Processing to Writing, then back to Head when kept alive, or on to
 * Draining or closing. While run() is going, its thread alone works on the connections; answers
 * and the stop request reach it through a mailbox whose eventfd ends the poll. listen() has to
 * succeed before run(). Closing only marks a connection dead, and the loop removes it later. Large
 * bodies share one byte budget, held until the handler lets go of the request.
 */
#include "crashserver/HttpFront.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <mutex>

#include "crashserver/Refusals.h"

namespace crashserver {

using Clock = std::chrono::steady_clock;

namespace {

// After a refusal sent before the whole request was read, what the client still sends is
// read and dropped for a little while, so the refusal reaches it instead of a reset.
constexpr std::chrono::milliseconds kDrainTime{2000};
// A client that sends more than this after a refusal is closed at once, without waiting for the
// drain time to end.
constexpr size_t kMaxDrained = 1024 * 1024;
constexpr size_t kReadChunk = 64 * 1024;
// Checked only while the newline has not arrived, so a size line that never ends cannot fill the
// input.
constexpr size_t kMaxChunkLine = 1024;
// Counts all trailer lines of a request together, since they are read and dropped.
constexpr size_t kMaxTrailerBytes = 8 * 1024;
// How long a stopping front waits for the replies still being made.
constexpr std::chrono::milliseconds kStopTime{5000};

// The cast matters: tolower is undefined for the negative values a plain char can have.
std::string lower(std::string s) {
  for (char& c : s) c = char(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

std::string trim(const std::string& s) {
  const size_t a = s.find_first_not_of(" \t");
  if (a == std::string::npos) return {};
  return s.substr(a, s.find_last_not_of(" \t") - a + 1);
}

// The token must be given in lower case, as only the list is lowered. Empty elements do no harm:
// in ",Close" the first element is empty and the second matches "close". After the last element
// start becomes size + 1, which ends the loop.
bool hasToken(const std::string& list, const std::string& token) {
  size_t start = 0;
  const std::string l = lower(list);
  while (start <= l.size()) {
    size_t comma = l.find(',', start);
    if (comma == std::string::npos) comma = l.size();
    if (trim(l.substr(start, comma - start)) == token) return true;
    start = comma + 1;
  }
  return false;
}

// Spaces and control characters are no token characters, so a header written "Host :" is refused
// by parseHead.
bool isToken(const std::string& s) {
  if (s.empty()) return false;
  for (unsigned char c : s)
    if (c <= 0x20 || c >= 0x7F || std::strchr("()<>@,;:\\\"/[]?={}", c)) return false;
  return true;
}

const char* reasonPhrase(int status) {
  switch (status) {
    case 100: return "Continue";
    case 200: return "OK";
    case 400: return "Bad Request";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 413: return "Payload Too Large";
    case 431: return "Request Header Fields Too Large";
    case 500: return "Internal Server Error";
    case 501: return "Not Implemented";
    case 503: return "Service Unavailable";
    case 505: return "HTTP Version Not Supported";
    default: return "Unknown";
  }
}

// The end of the header block (just past its empty line), or npos.
size_t headEnd(const std::string& in) {
  // Lines may end in CRLF or a bare LF. In "GET / HTTP/1.1\r\n\r\n" the first newline is at 15 and
  // the second at 17, so the result is 18. The search starts from the front at each call and so
  // finds an ending that was split over two reads.
  for (size_t pos = in.find('\n'); pos != std::string::npos; pos = in.find('\n', pos + 1)) {
    if (pos + 1 < in.size() && in[pos + 1] == '\n') return pos + 2;
    if (pos + 2 < in.size() && in[pos + 1] == '\r' && in[pos + 2] == '\n') return pos + 3;
  }
  return std::string::npos;
}

// Gives a request's share of the body budget back when the last holder of the request lets go. It
// cannot be copied, so the bytes are returned once, and it shares the counter, which therefore
// outlives the front if a handler still has the request.
struct BudgetHold {
  BudgetHold(std::shared_ptr<std::atomic<size_t>> t, size_t n) : total(std::move(t)), bytes(n) {}
  BudgetHold(const BudgetHold&) = delete;
  BudgetHold& operator=(const BudgetHold&) = delete;
  ~BudgetHold() { *total -= bytes; }
  std::shared_ptr<std::atomic<size_t>> total;
  size_t bytes;
};

}  // namespace

// The meeting point of the loop and the threads that answer. The front owns it, while answer
// callbacks hold it weakly. The mutex guards answers, closed and the use of wakeFd after
// construction.
struct HttpFront::Mailbox {
  std::mutex mutex;
  // Answers carry the connection's id and not a pointer, because the connection may be gone when
  // they arrive.
  std::vector<std::pair<uint64_t, HttpResponse>> answers;
  int wakeFd = -1;
  std::atomic<bool> stopping{false};
  bool closed = false;

  // Called with the mutex held, so the destructor cannot close the descriptor in between. The
  // result can be ignored: a non-blocking eventfd refuses a write when its counter is full, and
  // then it is readable anyway.
  void wake() {
    const uint64_t one = 1;
    [[maybe_unused]] ssize_t n = ::write(wakeFd, &one, sizeof one);
  }
  void post(uint64_t id, HttpResponse r) {
    std::lock_guard l(mutex);
    if (closed) return;
    answers.emplace_back(id, std::move(r));
    wake();
  }
};

struct HttpFront::Connection {
  // Head, Body and Draining read from the socket and Writing writes to it. Processing does
  // neither, so further input waits in the kernel until the reply is out.
  enum class State { Head, Body, Processing, Writing, Draining };
  // Size, Data and DataEnd repeat for each chunk; a chunk size of 0 leads to Trailer, whose empty
  // line ends the body.
  enum class Chunk { Size, Data, DataEnd, Trailer };

  int fd = -1;
  // Never reused by the front, unlike the descriptor, so a late answer cannot reach a newer
  // connection.
  uint64_t id = 0;
  std::string peerAddress;
  uint16_t peerPort = 0;
  State state = State::Head;
  // since is when the wait for the current request began, by which makeRoom() picks the oldest.
  // deadline is set anew with each state that has a time limit.
  Clock::time_point since, deadline;
  bool servedOne = false;
  bool dead = false;
  // Bytes received but not yet used. It can hold the start of the next request while the current
  // one is being answered.
  std::string in;
  HttpRequest request;
  bool keepAlive = false;
  bool chunked = false;
  size_t contentLength = 0;
  Chunk chunk = Chunk::Size;
  size_t chunkLeft = 0, trailerBytes = 0;
  size_t reserved = 0;  // budget taken for a large body
  bool heldBack = false;  // a large body not read on while the budget is used up
  std::string out;
  size_t outPos = 0;
  bool closeAfter = false, drainAfter = false;
  size_t drained = 0;
};

HttpFront::HttpFront(HttpLimits limits, std::string path, Handler handler, Refusals& refusals)
    : limits_(limits),
      path_(std::move(path)),
      handler_(std::move(handler)),
      refusals_(refusals),
      mailbox_(std::make_shared<Mailbox>()),
      bodyBytes_(std::make_shared<std::atomic<size_t>>(0)) {
  // Non-blocking, so that reading it with nothing signalled cannot stall the loop. On failure it
  // stays -1 and listen() returns false.
  mailbox_->wakeFd = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
}

HttpFront::~HttpFront() {
  {
    std::lock_guard l(mailbox_->mutex);
    // From here on post() drops its answer, so nobody writes to the descriptor once it is closed
    // below.
    mailbox_->closed = true;
  }
  for (auto& c : connections_)
    if (c->fd >= 0) ::close(c->fd);
  if (listenFd_ >= 0) ::close(listenFd_);
  // The answers still on their way hold the mailbox; its descriptor goes with the front.
  std::lock_guard l(mailbox_->mutex);
  ::close(mailbox_->wakeFd);
  mailbox_->wakeFd = -1;
}

// Takes the first address that can be bound, so a name with both an IPv6 and an IPv4 address still
// gives a single listening socket. error may be null.
bool HttpFront::listen(const std::string& host, int port, std::string* error) {
  if (mailbox_->wakeFd < 0) {
    if (error) *error = std::strerror(errno);
    return false;
  }
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_PASSIVE | AI_NUMERICSERV;
  addrinfo* found = nullptr;
  const std::string service = std::to_string(port);
  if (int rc = getaddrinfo(host.c_str(), service.c_str(), &hints, &found); rc != 0) {
    if (error) *error = gai_strerror(rc);
    return false;
  }
  std::string why = "no address";
  for (addrinfo* a = found; a && listenFd_ < 0; a = a->ai_next) {
    int fd = ::socket(a->ai_family, a->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, a->ai_protocol);
    if (fd < 0) continue;
    int on = 1;
    // Lets a restarted server bind its port while connections of the previous run are still in
    // TIME_WAIT.
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    if (::bind(fd, a->ai_addr, a->ai_addrlen) == 0 && ::listen(fd, SOMAXCONN) == 0) {
      listenFd_ = fd;
    } else {
      why = std::strerror(errno);
      ::close(fd);
    }
  }
  freeaddrinfo(found);
  if (listenFd_ < 0 && error) *error = why;
  return listenFd_ >= 0;
}

// May be called from another thread, but not from a signal handler, as it takes a mutex. The flag
// is set before the wake-up, so the woken loop sees it.
void HttpFront::stop() {
  mailbox_->stopping = true;
  std::lock_guard l(mailbox_->mutex);
  if (mailbox_->wakeFd >= 0) mailbox_->wake();
}

// Returns true after a stop and false when poll fails for a reason other than an interrupting
// signal. Each round polls, delivers answers, accepts, serves the ready connections, closes the
// overdue ones and then removes the dead.
bool HttpFront::run() {
  std::vector<pollfd> fds;
  std::vector<Connection*> polled;
  Clock::time_point stopBy{};
  for (;;) {
    const Clock::time_point now = Clock::now();
    if (mailbox_->stopping && !stopping_) {
      // New requests are no longer taken; those being answered get their reply first.
      stopping_ = true;
      stopBy = now + kStopTime;
      ::close(listenFd_);
      // poll ignores a negative descriptor, so the listening slot stays in place and the
      // connections still start at slot 2.
      listenFd_ = -1;
      for (auto& c : connections_)
        if (c->state != Connection::State::Processing && c->state != Connection::State::Writing) closeConnection(*c);
    }
    if (stopping_) {
      // Connections closed just above are still in the list and would otherwise keep it from being
      // empty.
      std::erase_if(connections_, [](const std::unique_ptr<Connection>& c) { return c->dead; });
      if (connections_.empty() || now >= stopBy) break;
    }
    fds.clear();
    polled.clear();
    // Slot 0 is the mailbox and slot 1 the listening socket; slot i + 2 belongs to polled[i].
    fds.push_back({mailbox_->wakeFd, POLLIN, 0});
    const bool accepting = now >= acceptPausedUntil_;
    fds.push_back({accepting ? listenFd_ : -1, POLLIN, 0});
    // The loop comes round at least once a second even when nothing happens, so flushIfDue() gets
    // its turn.
    Clock::time_point next = now + std::chrono::seconds(1);
    if (!accepting) next = std::min(next, acceptPausedUntil_);
    for (auto& c : connections_) {
      short events = 0;
      const bool wasHeldBack = c->heldBack;
      c->heldBack = false;
      switch (c->state) {
        case Connection::State::Head:
        case Connection::State::Draining:
          events = POLLIN;
          break;
        case Connection::State::Body:
          // A large body waits while the bodies held use up the budget; small ones go on.
          // The wait is ours, not the client's: its time to send starts once it may.
          c->heldBack = !mayGrow(*c);
          if (c->heldBack || wasHeldBack) c->deadline = now + limits_.bodyTimeout;
          if (!c->heldBack) events = POLLIN;
          break;
        case Connection::State::Writing:
          events = POLLOUT;
          break;
        // No events are asked for, but poll reports errors and hang-ups regardless. The connection
        // is then closed and its answer finds nobody.
        case Connection::State::Processing:
          break;
      }
      if (c->state != Connection::State::Processing && !c->heldBack) next = std::min(next, c->deadline);
      fds.push_back({c->fd, events, 0});
      // The pointer stays good for the whole round: the list holds unique_ptrs, so accepting more
      // moves only those, and dead connections are erased after the events are handled.
      polled.push_back(c.get());
    }
    const auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(next - now).count();
    // The cast drops fractions, so with 0.4 ms left wait is 0; adding 1 sleeps a millisecond where
    // 0 would spin. A deadline already past gives a poll that returns at once.
    const int rc = ::poll(fds.data(), nfds_t(fds.size()), int(std::clamp<long long>(wait + 1, 0, 1000)));
    if (rc < 0 && errno != EINTR) return false;
    if (rc > 0) {
      if (fds[0].revents & POLLIN) deliverAnswers();
      if (fds[1].revents & POLLIN) acceptAll();
      for (size_t i = 0; i < polled.size(); ++i) {
        Connection& c = *polled[i];
        const short re = fds[i + 2].revents;
        // Delivering answers or making room for a new client may have closed this connection
        // earlier in the same round.
        if (c.dead || re == 0) continue;
        if (re & POLLNVAL) closeConnection(c);
        else if ((re & POLLOUT) && c.state == Connection::State::Writing) writeOut(c);
        else if (re & POLLIN) readFrom(c);
        else if (re & (POLLERR | POLLHUP)) closeConnection(c);
      }
    }
    // Runs after the events, so data that has just arrived counts before its deadline does.
    expire();
    std::erase_if(connections_, [](const std::unique_ptr<Connection>& c) { return c->dead; });
    refusals_.flushIfDue();
  }
  return true;
}

void HttpFront::acceptAll() {
  // At most 64 a round, so a rush of new clients does not keep the others waiting. Those left over
  // make the next poll return at once.
  for (int i = 0; i < 64; ++i) {
    sockaddr_storage addr{};
    socklen_t len = sizeof addr;
    const int fd = ::accept4(listenFd_, reinterpret_cast<sockaddr*>(&addr), &len, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (fd < 0) {
      // The client stays in the queue and the listening socket stays readable, so without a pause
      // the loop would spin until a descriptor or memory is free.
      if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM)
        acceptPausedUntil_ = Clock::now() + std::chrono::milliseconds(100);
      return;
    }
    if (liveConnections() >= limits_.maxConnections) makeRoom();
    // Checked again because makeRoom() closes nothing when all connections are in Processing.
    if (liveConnections() >= limits_.maxConnections) {
      refusals_.add("connection limit reached, every connection busy");
      ::close(fd);
      continue;
    }
    int on = 1;
    // Sends a short reply at once instead of holding it for the acknowledgement of earlier data.
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    auto c = std::make_unique<Connection>();
    c->fd = fd;
    c->id = nextId_++;
    char text[INET6_ADDRSTRLEN] = "";
    if (addr.ss_family == AF_INET) {
      const auto* a = reinterpret_cast<const sockaddr_in*>(&addr);
      inet_ntop(AF_INET, &a->sin_addr, text, sizeof text);
      c->peerPort = ntohs(a->sin_port);
    } else if (addr.ss_family == AF_INET6) {
      const auto* a = reinterpret_cast<const sockaddr_in6*>(&addr);
      inet_ntop(AF_INET6, &a->sin6_addr, text, sizeof text);
      c->peerPort = ntohs(a->sin6_port);
    }
    c->peerAddress = text;
    c->since = Clock::now();
    c->deadline = c->since + limits_.headerTimeout;
    connections_.push_back(std::move(c));
  }
}

// At the connection limit the connection that has waited longest for its request to
// arrive makes room: a client that keeps connections open without finishing requests
// only ever pushes out its own oldest ones, while a request that arrives whole is served.
// When none is reading, the one whose reply has waited longest to be taken goes: a client
// that pipelines requests and never reads the replies holds nothing else.
void HttpFront::makeRoom() {
  // For writers the earliest deadline means the longest wait, because answer() gives each the same
  // writeTimeout from its start.
  Connection *oldest = nullptr, *stuck = nullptr;
  for (auto& c : connections_) {
    if (c->dead) continue;
    const bool reading = c->state == Connection::State::Head || c->state == Connection::State::Body ||
                         c->state == Connection::State::Draining;
    if (reading && (!oldest || c->since < oldest->since)) oldest = c.get();
    if (c->state == Connection::State::Writing && (!stuck || c->deadline < stuck->deadline)) stuck = c.get();
  }
  if (!oldest && stuck) {
    refusals_.add("connection limit reached, the reply longest untaken dropped");
    return closeConnection(*stuck);
  }
  if (!oldest) return;
  // An idle kept-alive connection between two requests lost nothing, so its closing is not noted
  // as a refusal.
  if (!(oldest->state == Connection::State::Head && oldest->in.empty() && oldest->servedOne))
    refusals_.add("connection limit reached, the oldest unfinished connection closed");
  closeConnection(*oldest);
}

// Closed connections stay in the list until the end of the round and must not count against the
// limit.
size_t HttpFront::liveConnections() const {
  return size_t(std::count_if(connections_.begin(), connections_.end(), [](const auto& c) { return !c->dead; }));
}

// A body beyond the small size goes on only with the budget for the whole of it taken, so
// bodies that have started can always finish: budget taken by halves would let every
// large body wait for the others.
bool HttpFront::mayGrow(Connection& c) {
  if (c.reserved > 0 || c.request.body.size() < limits_.smallBody) return true;
  // A chunked body does not announce its length, so the largest allowed one is reserved.
  const size_t need = c.chunked ? limits_.maxBody : c.contentLength;
  // With a budget of 100 and 70 taken, a need of 30 passes and one of 40 waits. Only the loop's
  // thread adds to the counter while other threads can only lower it, so nothing slips in between
  // this check and the addition.
  if (*bodyBytes_ + need > limits_.bodyBudget) return false;
  *bodyBytes_ += need;
  c.reserved = need;
  return true;
}

void HttpFront::readFrom(Connection& c) {
  char buf[kReadChunk];
  // Four reads of 64 KiB at most, so one fast sender cannot keep the loop from the other
  // connections.
  for (int round = 0; round < 4 && !c.dead; ++round) {
    // Asked in each round, since process() may have moved the connection on to Processing or
    // Writing.
    if (c.state != Connection::State::Head && c.state != Connection::State::Body &&
        c.state != Connection::State::Draining)
      return;
    if (c.state == Connection::State::Body && !mayGrow(c)) return;
    // Drained bytes are dropped by the kernel (TCP's MSG_TRUNC), never copied: hundreds of
    // refused clients that keep sending cost the loop little, so it comes round to the
    // others soon.
    const bool draining = c.state == Connection::State::Draining;
    // One byte more than is still allowed, so that going over the cap shows in the count.
    const size_t want = draining ? kMaxDrained + 1 - c.drained : sizeof buf;
    const ssize_t n = ::recv(c.fd, draining ? nullptr : buf, want, draining ? MSG_TRUNC : 0);
    if (n < 0) {
      if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) closeConnection(c);
      return;
    }
    // The client has ended its side with a request unfinished or none begun. One that does so
    // after a whole request still gets its reply, as Processing and Writing do not read.
    if (n == 0) {
      closeConnection(c);
      return;
    }
    if (draining) {
      c.drained += size_t(n);
      if (c.drained > kMaxDrained) closeConnection(c);
    } else {
      c.in.append(buf, size_t(n));
      process(c);
    }
    // A short read means the socket is empty for now, which saves a call that would only return
    // EAGAIN.
    if (size_t(n) < want) return;
  }
}

// Takes the input as far as it goes. A header block and its body may come in one read, so the loop
// goes straight from Head to Body. Once a request is dispatched it stops, and afterWrite() calls
// it again for what is left.
void HttpFront::process(Connection& c) {
  while (!c.dead) {
    if (c.state == Connection::State::Head) {
      // Empty lines before a request line are allowed and skipped.
      const size_t start = c.in.find_first_not_of("\r\n");
      c.in.erase(0, start == std::string::npos ? c.in.size() : start);
      const size_t end = headEnd(c.in);
      if (end == std::string::npos) {
        if (c.in.size() > limits_.maxHeaderBytes) refuse(c, 431, "request headers too large");
        return;
      }
      // A block that came whole within one read never met the check above, so its size is checked
      // here too.
      if (end > limits_.maxHeaderBytes) return refuse(c, 431, "request headers too large");
      if (!parseHead(c, end)) return;
      c.in.erase(0, end);
    } else if (c.state == Connection::State::Body) {
      if (takeBody(c)) dispatch(c);
      return;
    } else {
      return;
    }
  }
}

// Checks the header block, up to end, before its body is read. On true the connection is in Body;
// on false it has been refused or closed and the caller must leave it alone.
bool HttpFront::parseHead(Connection& c, size_t end) {
  std::vector<std::string> lines;
  for (size_t pos = 0; pos < end;) {
    size_t nl = c.in.find('\n', pos);
    // A newline is always found, because headEnd() returned the position just past one.
    std::string line = c.in.substr(pos, nl - pos);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(std::move(line));
    pos = nl + 1;
  }
  while (!lines.empty() && lines.back().empty()) lines.pop_back();
  if (lines.empty()) return refuse(c, 400, "empty request"), false;

  HttpRequest& r = c.request;
  r = HttpRequest{};
  r.peerAddress = c.peerAddress;
  r.peerPort = c.peerPort;
  const std::string& first = lines[0];
  // Exactly two spaces are accepted. Without a first space sp2 is npos as well, so one test covers
  // both cases.
  const size_t sp1 = first.find(' '), sp2 = sp1 == std::string::npos ? sp1 : first.find(' ', sp1 + 1);
  if (sp2 == std::string::npos || first.find(' ', sp2 + 1) != std::string::npos)
    return refuse(c, 400, "malformed request line"), false;
  r.method = first.substr(0, sp1);
  r.target = first.substr(sp1 + 1, sp2 - sp1 - 1);
  r.version = first.substr(sp2 + 1);
  if (!isToken(r.method) || r.target.empty()) return refuse(c, 400, "malformed request line"), false;
  if (r.version != "HTTP/1.1" && r.version != "HTTP/1.0") return refuse(c, 505, "unsupported HTTP version"), false;
  if (lines.size() - 1 > limits_.maxHeaderCount) return refuse(c, 431, "too many request headers"), false;

  std::string connection, transferEncoding, contentLength, expect;
  bool sawLength = false, sawEncoding = false;
  for (size_t i = 1; i < lines.size(); ++i) {
    const std::string& line = lines[i];
    const size_t colon = line.find(':');
    if (colon == std::string::npos || !isToken(line.substr(0, colon)))
      return refuse(c, 400, "malformed request header"), false;
    std::string name = line.substr(0, colon), value = trim(line.substr(colon + 1));
    const std::string key = lower(name);
    if (key == "content-length") {
      // The same length repeated is harmless, but 5 and 6 together would leave open where the body
      // ends and the next request begins.
      if (sawLength && value != contentLength) return refuse(c, 400, "conflicting Content-Length"), false;
      sawLength = true;
      contentLength = value;
    } else if (key == "transfer-encoding") {
      // Several headers count as one list: "gzip" and then "chunked" give "gzip,chunked", which is
      // answered with 501 below.
      transferEncoding += (sawEncoding ? "," : "") + value;
      sawEncoding = true;
    } else if (key == "connection") {
      connection += "," + value;
    } else if (key == "expect") {
      expect = lower(value);
    }
    r.headers.emplace_back(std::move(name), std::move(value));
  }

  // HTTP/1.1 keeps the connection unless told to close it; HTTP/1.0 closes unless asked to keep
  // it.
  c.keepAlive = r.version == "HTTP/1.1" ? !hasToken(connection, "close") : hasToken(connection, "keep-alive");
  // The query is left out of the comparison, so "/a?x=1" matches the path "/a".
  const std::string pathOnly = r.target.substr(0, r.target.find('?'));
  if (pathOnly != path_) return refuse(c, 404, "no such path"), false;
  if (r.method != "POST") return refuse(c, 405, "method other than POST"), false;

  c.chunked = false;
  c.contentLength = 0;
  if (sawEncoding) {
    if (sawLength) return refuse(c, 400, "both Content-Length and Transfer-Encoding"), false;
    if (lower(trim(transferEncoding)) != "chunked") return refuse(c, 501, "unsupported transfer encoding"), false;
    c.chunked = true;
    c.chunk = Connection::Chunk::Size;
    c.chunkLeft = c.trailerBytes = 0;
  } else if (sawLength) {
    // 18 digits fit in 64 bits, so stoull cannot overflow and throw. The digit test also turns
    // away the signs and leading spaces stoull would accept.
    if (contentLength.empty() || contentLength.size() > 18 ||
        contentLength.find_first_not_of("0123456789") != std::string::npos)
      return refuse(c, 400, "malformed Content-Length"), false;
    const unsigned long long n = std::stoull(contentLength);
    if (n > limits_.maxBody) return refuse(c, 413, "body larger than the limit"), false;
    c.contentLength = size_t(n);
  }
  // Sent only after all checks have passed, so a client that waits for it does not send a body
  // that is refused anyway.
  if (expect == "100-continue" && (c.chunked || c.contentLength > 0)) {
    static const char kContinue[] = "HTTP/1.1 100 Continue\r\n\r\n";
    // A partial send counts as failure, because nothing here keeps the rest for later.
    if (::send(c.fd, kContinue, sizeof kContinue - 1, MSG_NOSIGNAL | MSG_DONTWAIT) != ssize_t(sizeof kContinue - 1)) {
      closeConnection(c);
      return false;
    }
  }
  // With neither length nor encoding the body is empty and counts as whole at once.
  c.state = Connection::State::Body;
  c.deadline = Clock::now() + limits_.bodyTimeout;
  return true;
}

// Moves body bytes from the input into the request; true once the body is whole.
bool HttpFront::takeBody(Connection& c) {
  std::string& body = c.request.body;
  if (!c.chunked) {
    // Takes no more than is missing; what follows belongs to the next request.
    const size_t n = std::min(c.contentLength - body.size(), c.in.size());
    // Grows by doubling as bytes arrive, never past the announced length: an announcement
    // alone costs nothing, and the whole body no more than its size.
    if (body.size() + n > body.capacity())
      body.reserve(std::min(c.contentLength, std::max(body.size() + n, 2 * body.capacity())));
    body.append(c.in, 0, n);
    c.in.erase(0, n);
    return body.size() == c.contentLength;
  }
  while (!c.dead) {
    switch (c.chunk) {
      case Connection::Chunk::Size: {
        const size_t nl = c.in.find('\n');
        if (nl == std::string::npos) {
          if (c.in.size() > kMaxChunkLine) refuse(c, 400, "malformed chunk size");
          return false;
        }
        std::string line = c.in.substr(0, nl);
        c.in.erase(0, nl + 1);
        // Drops the chunk extension and the CR: "1A;x=1\r" becomes "1A", a chunk of 26 bytes.
        line = trim(line.substr(0, line.find_first_of(";\r")));
        // 15 hex digits are 60 bits, which stoull can hold.
        if (line.empty() || line.size() > 15 || line.find_first_not_of("0123456789abcdefABCDEF") != std::string::npos) {
          refuse(c, 400, "malformed chunk size");
          return false;
        }
        // The size is compared with what is left of the limit: with a limit of 100 and 90 held, a
        // chunk of 10 passes and one of 11 gets 413. The body thus never exceeds maxBody and the
        // subtraction cannot wrap.
        const size_t size = size_t(std::stoull(line, nullptr, 16));
        if (size == 0) {
          c.chunk = Connection::Chunk::Trailer;
        } else if (size > limits_.maxBody - body.size()) {
          refuse(c, 413, "body larger than the limit");
          return false;
        } else {
          c.chunkLeft = size;
          c.chunk = Connection::Chunk::Data;
        }
        break;
      }
      case Connection::Chunk::Data: {
        const size_t n = std::min(c.chunkLeft, c.in.size());
        if (n == 0) return false;
        body.append(c.in, 0, n);
        c.in.erase(0, n);
        c.chunkLeft -= n;
        if (c.chunkLeft == 0) c.chunk = Connection::Chunk::DataEnd;
        break;
      }
      case Connection::Chunk::DataEnd: {
        // A lone CR may be half of a CRLF, so the next byte has to arrive before it can be judged.
        if (c.in.empty() || (c.in[0] == '\r' && c.in.size() < 2)) return false;
        const size_t n = c.in[0] == '\n' ? 1 : c.in.compare(0, 2, "\r\n") == 0 ? 2 : 0;
        if (n == 0) {
          refuse(c, 400, "malformed chunk end");
          return false;
        }
        c.in.erase(0, n);
        c.chunk = Connection::Chunk::Size;
        break;
      }
      case Connection::Chunk::Trailer: {
        const size_t nl = c.in.find('\n');
        if (nl == std::string::npos) {
          if (c.trailerBytes + c.in.size() > kMaxTrailerBytes) refuse(c, 431, "chunk trailer too large");
          return false;
        }
        // After "0\r\n" the input "\r\n" has its newline at 1 with a CR before it, so the body
        // ends there. Trailer fields are not passed to the handler.
        const bool last = nl == 0 || (nl == 1 && c.in[0] == '\r');
        c.trailerBytes += nl + 1;
        c.in.erase(0, nl + 1);
        if (last) return true;
        if (c.trailerBytes > kMaxTrailerBytes) {
          refuse(c, 431, "chunk trailer too large");
          return false;
        }
        break;
      }
    }
  }
  return false;
}

void HttpFront::dispatch(Connection& c) {
  c.state = Connection::State::Processing;
  // The reservation moves into the request, to be returned when the handler is done with it.
  // reserved must then be 0, or releaseBody() would give the same bytes back twice.
  c.request.budgetHold = std::make_shared<BudgetHold>(bodyBytes_, c.reserved);
  c.reserved = 0;
  // The callback may outlive the front; lock() then yields nothing and the answer is dropped.
  std::weak_ptr<Mailbox> box = mailbox_;
  const uint64_t id = c.id;
  handler_(std::move(c.request), [box, id](HttpResponse r) {
    if (auto b = box.lock()) b->post(id, std::move(r));
  });
  c.request = HttpRequest{};
}

void HttpFront::deliverAnswers() {
  uint64_t count;
  // Resets the counter before the answers are taken. The other way round, an answer posted in
  // between would lose its wake-up and lie there until something else ended the poll.
  [[maybe_unused]] ssize_t n = ::read(mailbox_->wakeFd, &count, sizeof count);
  std::vector<std::pair<uint64_t, HttpResponse>> answers;
  {
    std::lock_guard l(mailbox_->mutex);
    // Swapped out so that sending happens without the lock and posting threads hardly wait.
    answers.swap(mailbox_->answers);
  }
  for (auto& [id, response] : answers) {
    const uint64_t wanted = id;  // a copy: clang 14 cannot capture a structured binding
    auto it = std::find_if(connections_.begin(), connections_.end(),
                           [wanted](const auto& c) { return c->id == wanted && !c->dead; });
    if (it == connections_.end() || (*it)->state != Connection::State::Processing) continue;
    answer(**it, response, response.close || !(*it)->keepAlive);
  }
}

void HttpFront::answer(Connection& c, const HttpResponse& r, bool close) {
  c.out = "HTTP/1.1 " + std::to_string(r.status) + " " + reasonPhrase(r.status) + "\r\nContent-Type: " + r.contentType +
          "\r\nContent-Length: " + std::to_string(r.body.size()) + "\r\n" + (close ? "Connection: close\r\n" : "") +
          "\r\n";
  c.out += r.body;
  c.outPos = 0;
  c.closeAfter = close;
  // What the client still sends after a refusal is drained, so the refusal reaches it
  // rather than a reset.
  c.drainAfter = close && (c.state == Connection::State::Head || c.state == Connection::State::Body || r.close);
  // Set only now, because drainAfter above depends on the state before the reply.
  c.state = Connection::State::Writing;
  c.deadline = Clock::now() + limits_.writeTimeout;
  // Tried at once; only what the socket does not take waits for POLLOUT.
  writeOut(c);
}

// Always closes: after a refusal the rest of the input can no longer be told apart into requests.
// The body's budget is freed first, as the reply may take a while to go out.
void HttpFront::refuse(Connection& c, int status, const std::string& reason) {
  refusals_.add(std::to_string(status) + " " + reason);
  releaseBody(c);
  answer(c, {status, "text/plain", reason + "\n"}, true);
}

void HttpFront::writeOut(Connection& c) {
  while (c.outPos < c.out.size()) {
    // MSG_NOSIGNAL makes a vanished client an error here; otherwise SIGPIPE would by default end
    // the process. Progress does not extend the deadline, so the whole reply must be taken within
    // writeTimeout.
    const ssize_t n = ::send(c.fd, c.out.data() + c.outPos, c.out.size() - c.outPos, MSG_NOSIGNAL);
    if (n < 0) {
      if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) closeConnection(c);
      return;
    }
    c.outPos += size_t(n);
  }
  afterWrite(c);
}

void HttpFront::afterWrite(Connection& c) {
  c.out.clear();
  c.outPos = 0;
  c.servedOne = true;
  if (c.closeAfter) {
    if (!c.drainAfter) return closeConnection(c);
    ::shutdown(c.fd, SHUT_WR);
    c.in.clear();
    c.state = Connection::State::Draining;
    c.deadline = Clock::now() + kDrainTime;
    return;
  }
  if (stopping_) return closeConnection(c);
  c.state = Connection::State::Head;
  // The wait starts anew with each request, so a long-lived connection is not the oldest in
  // makeRoom() just for its age.
  c.since = Clock::now();
  c.deadline = c.since + limits_.headerTimeout;
  // A request sent right behind the previous one is already waiting in the input.
  process(c);
}

void HttpFront::releaseBody(Connection& c) {
  *bodyBytes_ -= c.reserved;
  c.reserved = 0;
  c.request.body.clear();
  // clear() alone would keep the memory allocated while the refusal is sent and drained.
  c.request.body.shrink_to_fit();
}

// Callers still hold a reference to c, so the object is only marked here and freed by run(). A
// second call does nothing, which keeps a reused descriptor from being closed.
void HttpFront::closeConnection(Connection& c) {
  if (c.dead) return;
  releaseBody(c);
  ::close(c.fd);
  c.fd = -1;
  c.dead = true;
}

void HttpFront::expire() {
  const Clock::time_point now = Clock::now();
  for (auto& c : connections_) {
    // Time spent in the handler or waiting for the budget is not the client's, so neither runs out
    // here.
    if (c->dead || c->state == Connection::State::Processing || c->heldBack || now < c->deadline) continue;
    switch (c->state) {
      case Connection::State::Head:
        // A kept-alive connection with no new request is simply done.
        if (!(c->in.empty() && c->servedOne)) refusals_.add("request headers not received in time");
        break;
      case Connection::State::Body:
        refusals_.add("request body not received in time");
        break;
      case Connection::State::Writing:
        refusals_.add("reply not taken in time");
        break;
      // Draining ends silently, since its refusal was noted when it was sent.
      default:
        break;
    }
    closeConnection(*c);
  }
}

}  // namespace crashserver
