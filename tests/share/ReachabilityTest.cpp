// Reachability: the status rules over the flags, and real answers for targets whose routes
// are known without sending anything (loopback, the broadcast address).
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <thread>

#include "share/Reachability.h"

namespace {

using namespace ReachabilityFlags;

// Checks the status rules as pure functions of the flags, then asks real targets whose answers are
// known on a machine with a loopback interface. Targets given as host names are mostly read on a
// separate thread, a plain socket address is read directly. The remaining tests cover targets that
// must give no object, and a notifier started twice and again after a stop.
TEST(Reachability, StatusFollowsTheFlags) {
  struct Case {
    uint32_t flags;
    NetworkStatus network, localWiFi;
  };
  // The network column needs Reachable; if ConnectionRequired is also set, ConnectionOnDemand or
  // ConnectionOnTraffic must be there and InterventionRequired must not. InterventionRequired
  // without ConnectionRequired changes nothing. The local column needs Reachable and IsDirect
  // together, so IsDirect alone gives NotReachable in both.
  const QList<Case> cases = {
      {0, NotReachable, NotReachable},
      {ConnectionRequired | ConnectionOnDemand, NotReachable, NotReachable},
      {Reachable, ReachableViaNetwork, NotReachable},
      {Reachable | IsDirect, ReachableViaNetwork, ReachableViaNetwork},
      {Reachable | ConnectionRequired, NotReachable, NotReachable},
      {Reachable | ConnectionRequired | ConnectionOnDemand, ReachableViaNetwork, NotReachable},
      {Reachable | ConnectionRequired | ConnectionOnTraffic, ReachableViaNetwork, NotReachable},
      {Reachable | ConnectionRequired | ConnectionOnDemand | InterventionRequired, NotReachable, NotReachable},
      {Reachable | InterventionRequired, ReachableViaNetwork, NotReachable},
      {IsDirect, NotReachable, NotReachable},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.flags);
    EXPECT_EQ(Reachability::networkStatusForFlags(c.flags), c.network);
    EXPECT_EQ(Reachability::localWiFiStatusForFlags(c.flags), c.localWiFi);
  }
}

// Name resolution may block: the answers are read on a worker, as the program does.
template <class F>
auto offMainThread(F f) {
  // The join comes before the return, so the result is written before it is read and what f
  // captured by reference outlives the thread. The result type needs a default value.
  decltype(f()) result{};
  std::thread t([&] { result = f(); });
  t.join();
  return result;
}

TEST(Reachability, LoopbackIsReachableLocalAndDirect) {
  for (const char* host : {"127.0.0.1", "localhost"}) {
    SCOPED_TRACE(host);
    auto r = Reachability::reachabilityWithHostName(host);
    ASSERT_TRUE(r);
    const std::optional<uint32_t> flags = offMainThread([&] { return r->reachabilityFlags(); });
    ASSERT_TRUE(flags.has_value());
    EXPECT_TRUE(*flags & Reachable);
    EXPECT_TRUE(*flags & IsLocalAddress);
    EXPECT_TRUE(*flags & IsDirect);
    EXPECT_EQ(offMainThread([&] { return r->currentReachabilityStatus(); }), ReachableViaNetwork);
    EXPECT_FALSE(r->connectionRequired());
  }
  sockaddr_in loopback{};
  loopback.sin_family = AF_INET;
  loopback.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  auto byAddress = Reachability::reachabilityWithAddress(loopback);
  ASSERT_TRUE(byAddress);
  EXPECT_EQ(byAddress->currentReachabilityStatus(), ReachableViaNetwork);
}

TEST(Reachability, AnAddressWithoutARouteIsNotReachable) {
  // The kernel refuses a datagram route to the broadcast address unless asked for one.
  auto r = Reachability::reachabilityWithHostName("255.255.255.255");
  ASSERT_TRUE(r);
  const std::optional<uint32_t> flags = offMainThread([&] { return r->reachabilityFlags(); });
  // No route is still an answer: flags are present with Reachable cleared, which differs from
  // having no flags.
  ASSERT_TRUE(flags.has_value());
  EXPECT_EQ(*flags & Reachable, 0u);
  EXPECT_EQ(offMainThread([&] { return r->currentReachabilityStatus(); }), NotReachable);
}

TEST(Reachability, TargetsThatCannotBeMadeGiveNoObject) {
  EXPECT_FALSE(Reachability::reachabilityWithHostName(QString()));
  // The length of 3 keeps the null character inside the string; without it the text would end
  // after "a".
  EXPECT_FALSE(Reachability::reachabilityWithHostName(QString::fromLatin1("a\0b", 3)));
  sockaddr_in wrongFamily{};
  wrongFamily.sin_family = AF_UNIX;
  EXPECT_FALSE(Reachability::reachabilityWithAddress(wrongFamily));
  auto wifi = Reachability::reachabilityForLocalWiFi();
  ASSERT_TRUE(wifi);
  EXPECT_TRUE(wifi->alwaysReturnLocalWiFiStatus());
  EXPECT_FALSE(Reachability::reachabilityForInternetConnection()->alwaysReturnLocalWiFiStatus());
}

TEST(Reachability, TheNotifierStartsAndStops) {
  auto r = Reachability::reachabilityWithHostName("127.0.0.1");
  ASSERT_TRUE(r);
  EXPECT_TRUE(r->startNotifier());
  // Starting a notifier that already runs succeeds as well.
  EXPECT_TRUE(r->startNotifier());
  r->stopNotifier();
  EXPECT_TRUE(r->startNotifier());
}

}  // namespace
