#pragma once
// Whether accessibility can be used, asked once and kept. Menus and hot keys ask often, and the
// real question is a round trip over the session bus and the accessibility bus: the answer is
// worked out on a worker, and worked out again whenever the session bus reports the
// accessibility bus coming or going or its switch changing, or the registry leaving its bus.
#include <QObject>
#include <functional>
#include <memory>
#include <condition_variable>
#include <mutex>

class QDBusServiceWatcher;

namespace platform::a11y {

class SupportMonitor : public QObject {
  Q_OBJECT
 public:
  // `probe` answers the question (it may block); it runs on a worker. Main thread.
  explicit SupportMonitor(std::function<bool()> probe);
  ~SupportMonitor() override;

  // The last answer. Before the first answer is in, waits for it. Any thread.
  bool isSupported();
  // Runs on the main thread after the first answer and after each that differs from the one
  // before.
  std::function<void(bool supported)> onChange;
  // Asks again (what the buses' signals call).
  void refresh();

 private:
  void watchRegistry();
  void stopListening();

  std::function<bool()> probe_;
  struct State {
    std::mutex mutex;
    std::condition_variable ready;
    bool known = false;
    bool supported = false;
    quint64 generation = 0;
  };
  std::shared_ptr<State> state_ = std::make_shared<State>();
  QDBusServiceWatcher* busWatcher_ = nullptr;
  QObject* busListener_ = nullptr;  // takes the session bus's signal
  QDBusServiceWatcher* registryWatcher_ = nullptr;
  bool listening_;
};

}  // namespace platform::a11y
