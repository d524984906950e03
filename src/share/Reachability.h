#pragma once
// Whether a host (or an address) can be reached with the machine's current network set-up,
// without sending it anything: the name is resolved and the kernel is asked for a route to
// each address (a datagram socket is connected, which sends no packet). The answer comes as
// flags with the usual reachability meaning, then as a status: 0 not reachable, 1 reachable.
//
// currentReachabilityStatus() blocks while the name resolves: call it off the main thread.
// startNotifier() watches the kernel's link, address and route changes on the calling
// thread's event loop and posts "kNetworkReachabilityChangedNotification" (object: this)
// when they change.
#include <QByteArray>
#include <QObject>
#include <QPointer>
#include <cstdint>
#include <memory>
#include <netinet/in.h>
#include <optional>

class QSocketNotifier;

enum NetworkStatus : qint64 { NotReachable = 0, ReachableViaNetwork = 1 };

namespace ReachabilityFlags {
inline constexpr uint32_t Reachable = 0x2;
inline constexpr uint32_t ConnectionRequired = 0x4;
inline constexpr uint32_t ConnectionOnTraffic = 0x8;
inline constexpr uint32_t InterventionRequired = 0x10;
inline constexpr uint32_t ConnectionOnDemand = 0x20;
inline constexpr uint32_t IsLocalAddress = 0x10000;
inline constexpr uint32_t IsDirect = 0x20000;
}  // namespace ReachabilityFlags

extern const char* const kNetworkReachabilityChangedNotification;

class Reachability : public QObject {
  Q_OBJECT
 public:
  // Null for an empty name or one with a NUL in it.
  static std::unique_ptr<Reachability> reachabilityWithHostName(const QString& hostName);
  static std::unique_ptr<Reachability> reachabilityWithAddress(const sockaddr_in& address);
  // 0.0.0.0: any route out of the machine.
  static std::unique_ptr<Reachability> reachabilityForInternetConnection();
  // 169.254.0.0, answering by the direct flag.
  static std::unique_ptr<Reachability> reachabilityForLocalWiFi();

  ~Reachability() override;

  bool startNotifier();
  void stopNotifier();

  // The current flags; none when they cannot be determined.
  std::optional<uint32_t> reachabilityFlags() const;
  NetworkStatus currentReachabilityStatus() const;
  static NetworkStatus networkStatusForFlags(uint32_t flags);
  static NetworkStatus localWiFiStatusForFlags(uint32_t flags);
  bool connectionRequired() const;
  bool alwaysReturnLocalWiFiStatus() const { return alwaysReturnLocalWiFiStatus_; }

 private:
  Reachability() = default;
  void linkChanged();

  QByteArray hostName_;              // a name target, or
  std::optional<sockaddr_in> address_;  // an address target
  bool alwaysReturnLocalWiFiStatus_ = false;
  int netlink_ = -1;
  QSocketNotifier* notifier_ = nullptr;
  std::optional<uint32_t> lastFlags_;
};
