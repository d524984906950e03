/*
 * Turns a host name or an IPv4 address into route flags, and the flags into a status, by asking
 * the kernel for a route. A factory fixes the target; reachabilityFlags() then looks afresh at
 * each call, trying a name's addresses until one has a route, and the status methods interpret the
 * result. startNotifier() listens on a netlink socket; a wake-up leads through linkChanged() to a
 * lookup on a worker and back to the main queue, where the flags are compared with the last ones
 * and a change is posted.
 */
#include "share/Reachability.h"

#include <QSocketNotifier>
#include <arpa/inet.h>
#include <cstring>
#include <ifaddrs.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <net/if.h>
#include <netdb.h>
#include <sys/socket.h>
#include <unistd.h>

#include "platform/foundation/Dispatch.h"
#include "platform/foundation/NotificationCenter.h"

const char* const kNetworkReachabilityChangedNotification = "kNetworkReachabilityChangedNotification";

namespace {

using namespace ReachabilityFlags;

// Ports are left out: the local end has a port of its own, so comparing whole structures could
// fail for the same address.
bool sameAddress(const sockaddr* a, const sockaddr* b) {
  if (a->sa_family != b->sa_family) return false;
  if (a->sa_family == AF_INET)
    return reinterpret_cast<const sockaddr_in*>(a)->sin_addr.s_addr ==
           reinterpret_cast<const sockaddr_in*>(b)->sin_addr.s_addr;
  if (a->sa_family == AF_INET6)
    return std::memcmp(&reinterpret_cast<const sockaddr_in6*>(a)->sin6_addr,
                       &reinterpret_cast<const sockaddr_in6*>(b)->sin6_addr, sizeof(in6_addr)) == 0;
  return false;
}

bool isLoopback(const sockaddr* a) {
  if (a->sa_family == AF_INET)
    return (ntohl(reinterpret_cast<const sockaddr_in*>(a)->sin_addr.s_addr) >> 24) == 127;
  if (a->sa_family == AF_INET6) return IN6_IS_ADDR_LOOPBACK(&reinterpret_cast<const sockaddr_in6*>(a)->sin6_addr);
  return false;
}

// The destination lies on a network one of the machine's interfaces is attached to.
bool onAttachedNetwork(const sockaddr* dest) {
  // IPv6 destinations are not matched against interfaces, so they get the direct flag only when
  // they are local.
  if (dest->sa_family != AF_INET) return false;
  const uint32_t d = reinterpret_cast<const sockaddr_in*>(dest)->sin_addr.s_addr;
  ifaddrs* list = nullptr;
  if (getifaddrs(&list) != 0) return false;
  bool found = false;
  for (ifaddrs* i = list; i && !found; i = i->ifa_next) {
    if (!i->ifa_addr || !i->ifa_netmask || i->ifa_addr->sa_family != AF_INET || !(i->ifa_flags & IFF_UP)) continue;
    const uint32_t a = reinterpret_cast<const sockaddr_in*>(i->ifa_addr)->sin_addr.s_addr;
    const uint32_t m = reinterpret_cast<const sockaddr_in*>(i->ifa_netmask)->sin_addr.s_addr;
    found = (a & m) == (d & m);
  }
  freeifaddrs(list);
  return found;
}

// Flags of one address: a route to it exists when a datagram socket connects (nothing is
// sent); local and direct from where the route leads.
std::optional<uint32_t> flagsForAddress(const sockaddr* dest, socklen_t length) {
  const int fd = socket(dest->sa_family, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return std::nullopt;
  sockaddr_storage target{};
  std::memcpy(&target, dest, std::min<size_t>(length, sizeof(target)));
  // Any port: only the route is looked up.
  if (target.ss_family == AF_INET)
    reinterpret_cast<sockaddr_in*>(&target)->sin_port = htons(9);
  else if (target.ss_family == AF_INET6)
    reinterpret_cast<sockaddr_in6*>(&target)->sin6_port = htons(9);
  // A failed connect leaves 0, a readable answer meaning no route; nullopt is kept for the case
  // that no socket could be made.
  uint32_t flags = 0;
  if (::connect(fd, reinterpret_cast<sockaddr*>(&target), length) == 0) {
    flags |= Reachable;
    sockaddr_storage local{};
    socklen_t localLength = sizeof(local);
    const bool haveLocal = getsockname(fd, reinterpret_cast<sockaddr*>(&local), &localLength) == 0;
    if (isLoopback(dest) || (haveLocal && sameAddress(reinterpret_cast<sockaddr*>(&local), dest)))
      flags |= IsLocalAddress | IsDirect;
    else if (onAttachedNetwork(dest))
      flags |= IsDirect;
  }
  ::close(fd);
  return flags;
}

// The null result for a refused target; callers must test for it.
std::unique_ptr<Reachability> make() { return std::unique_ptr<Reachability>(); }

}  // namespace

std::unique_ptr<Reachability> Reachability::reachabilityWithHostName(const QString& hostName) {
  const QByteArray name = hostName.toUtf8();
  // The lookup takes a C string, so a NUL inside would cut the name short and test another host.
  if (name.isEmpty() || name.contains('\0')) return make();
  std::unique_ptr<Reachability> r(new Reachability);
  r->hostName_ = name;
  return r;
}

std::unique_ptr<Reachability> Reachability::reachabilityWithAddress(const sockaddr_in& address) {
  if (address.sin_family != AF_INET) return make();
  std::unique_ptr<Reachability> r(new Reachability);
  r->address_ = address;
  return r;
}

std::unique_ptr<Reachability> Reachability::reachabilityForInternetConnection() {
  sockaddr_in zero{};
  zero.sin_family = AF_INET;
  return reachabilityWithAddress(zero);
}

std::unique_ptr<Reachability> Reachability::reachabilityForLocalWiFi() {
  sockaddr_in linkLocal{};
  linkLocal.sin_family = AF_INET;
  linkLocal.sin_addr.s_addr = htonl(0xA9FE0000);  // 169.254.0.0
  std::unique_ptr<Reachability> r = reachabilityWithAddress(linkLocal);
  if (r) r->alwaysReturnLocalWiFiStatus_ = true;
  return r;
}

Reachability::~Reachability() { stopNotifier(); }

std::optional<uint32_t> Reachability::reachabilityFlags() const {
  if (address_) {
    sockaddr_in target = *address_;
    // The all-zero address stands for "anywhere outside": a route to a documentation address
    // exists only through a default route.
    if (target.sin_addr.s_addr == 0) {
      target.sin_addr.s_addr = htonl(0xCB007101);  // 203.0.113.1
      const std::optional<uint32_t> f = flagsForAddress(reinterpret_cast<sockaddr*>(&target), sizeof(target));
      // Only the route counts: the local and direct bits would describe the probed address, not
      // the outside world.
      return f ? std::optional<uint32_t>(*f & Reachable) : std::nullopt;
    }
    return flagsForAddress(reinterpret_cast<const sockaddr*>(&target), sizeof(target));
  }
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  // One socket type keeps the list to one entry per address instead of one for each type.
  hints.ai_socktype = SOCK_DGRAM;
  addrinfo* result = nullptr;
  // A name that does not resolve has no route: readable flags, none set.
  if (getaddrinfo(hostName_.constData(), nullptr, &hints, &result) != 0 || !result) return 0u;
  std::optional<uint32_t> best;
  for (addrinfo* a = result; a; a = a->ai_next) {
    const std::optional<uint32_t> f = flagsForAddress(a->ai_addr, a->ai_addrlen);
    if (!f) continue;
    // A readable answer replaces none, and a route replaces no route: with 0 for the first address
    // and 0x2 for the second, best goes from 0 to 0x2 and the loop ends. Addresses without a
    // socket are skipped.
    if (!best || (*f & Reachable && !(*best & Reachable))) best = f;
    if (*best & Reachable) break;
  }
  freeaddrinfo(result);
  return best;
}

// A connection still to be made counts only if it comes up by itself: 0x2 is reachable, 0x6 is
// not, 0xE (on traffic) is, and 0x1E (the user must step in) is not.
NetworkStatus Reachability::networkStatusForFlags(uint32_t flags) {
  if (!(flags & Reachable)) return NotReachable;
  if (!(flags & ConnectionRequired)) return ReachableViaNetwork;
  if ((flags & (ConnectionOnTraffic | ConnectionOnDemand)) && !(flags & InterventionRequired))
    return ReachableViaNetwork;
  return NotReachable;
}

// A route through a gateway is not enough: 0x2 gives NotReachable, 0x20002 gives
// ReachableViaNetwork.
NetworkStatus Reachability::localWiFiStatusForFlags(uint32_t flags) {
  return (flags & Reachable) && (flags & IsDirect) ? ReachableViaNetwork : NotReachable;
}

NetworkStatus Reachability::currentReachabilityStatus() const {
  const std::optional<uint32_t> flags = reachabilityFlags();
  if (!flags) return NotReachable;
  return alwaysReturnLocalWiFiStatus_ ? localWiFiStatusForFlags(*flags) : networkStatusForFlags(*flags);
}

bool Reachability::connectionRequired() const {
  const std::optional<uint32_t> flags = reachabilityFlags();
  return flags && (*flags & ConnectionRequired);
}

bool Reachability::startNotifier() {
  if (notifier_) return true;
  // Non-blocking is required: linkChanged() reads until nothing is left and would otherwise hang
  // the event loop.
  netlink_ = socket(AF_NETLINK, SOCK_RAW | SOCK_NONBLOCK | SOCK_CLOEXEC, NETLINK_ROUTE);
  if (netlink_ < 0) return false;
  sockaddr_nl group{};
  group.nl_family = AF_NETLINK;
  group.nl_groups = RTMGRP_LINK | RTMGRP_IPV4_IFADDR | RTMGRP_IPV4_ROUTE | RTMGRP_IPV6_IFADDR | RTMGRP_IPV6_ROUTE;
  if (bind(netlink_, reinterpret_cast<sockaddr*>(&group), sizeof(group)) != 0) {
    ::close(netlink_);
    netlink_ = -1;
    return false;
  }
  notifier_ = new QSocketNotifier(netlink_, QSocketNotifier::Read, this);
  connect(notifier_, &QSocketNotifier::activated, this, [this] { linkChanged(); });
  return true;
}

// The notifier goes before its descriptor is closed, so the event loop does not watch a closed
// one. Without a running notifier this does nothing, which lets the destructor call it
// unconditionally.
void Reachability::stopNotifier() {
  delete notifier_;
  notifier_ = nullptr;
  if (netlink_ >= 0) ::close(netlink_);
  netlink_ = -1;
}

void Reachability::linkChanged() {
  char buffer[8192];
  // The messages' content is dropped, since only the fact of a change matters. Draining them turns
  // a burst into one lookup and keeps the notifier from firing again for the same messages.
  while (recv(netlink_, buffer, sizeof(buffer), 0) > 0) {
  }
  // Resolving may block: the flags are read on a worker and compared back here.
  QPointer<Reachability> self(this);
  // The target is copied, so the worker reads its own Reachability and not this object, which may
  // be deleted meanwhile.
  platform::dispatch::globalQueue().async([self, name = hostName_, address = address_] {
    Reachability worker;
    worker.hostName_ = name;
    worker.address_ = address;
    const std::optional<uint32_t> flags = worker.reachabilityFlags();
    // The notifier runs on the main thread's loop.
    platform::dispatch::mainQueue().async([self, flags] {
      // lastFlags_ is read and written only here on the main queue. Many link events leave the
      // flags as they were and post nothing.
      if (!self || self->lastFlags_ == flags) return;
      self->lastFlags_ = flags;
      platform::NotificationCenter::defaultCenter()->post(kNetworkReachabilityChangedNotification,
                                                          QVariant::fromValue<QObject*>(self.data()));
    });
  });
}
