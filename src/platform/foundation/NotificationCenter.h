#pragma once
// Process-local notifications with plain string names. post() delivers synchronously on
// the posting thread, in the order observers were added; observers that touch views hop to
// the main queue themselves. Adding and removing observers is safe from any thread, also
// from inside a delivery.
#include <QObject>
#include <QPointer>
#include <QString>
#include <QVariant>
#include <QVariantMap>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

namespace platform {

// Posted by platform::Application on the main thread when one of the program's windows takes
// the keyboard focus after none had it, and when the last one gives it up.
inline const char* const ApplicationWillBecomeActiveNotification = "ApplicationWillBecomeActiveNotification";
inline const char* const ApplicationWillResignActiveNotification = "ApplicationWillResignActiveNotification";

struct Notification {
  QString name;
  QVariant object;
  QVariantMap userInfo;
};

class NotificationCenter {
 public:
  using Observer = std::function<void(const Notification&)>;
  using Token = quint64;

  static NotificationCenter* defaultCenter();

  // An empty name observes every notification. Returns a token for removeObserver.
  Token addObserver(const QString& name, Observer fn);
  // Bound to a QObject: not called once the owner is destroyed, and removable by owner.
  Token addObserver(QObject* owner, const QString& name, Observer fn);

  void removeObserver(Token token);
  void removeObservers(QObject* owner);                       // every observation of the owner
  void removeObservers(QObject* owner, const QString& name);  // one name of the owner

  void post(const QString& name, const QVariant& object = {}, const QVariantMap& userInfo = {});
  void post(const Notification& n);

  int observerCount() const;
  void removeAllForTesting();

 private:
  struct Entry {
    Token token;
    QString name;
    bool bound = false;
    QPointer<QObject> owner;
    Observer fn;
    std::atomic<bool> removed{false};
  };
  mutable std::mutex mutex_;
  std::vector<std::shared_ptr<Entry>> entries_;
  Token next_ = 1;
};

}  // namespace platform
