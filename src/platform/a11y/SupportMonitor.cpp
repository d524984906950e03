#include "platform/a11y/SupportMonitor.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusServiceWatcher>
#include <QPointer>

#include "platform/a11y/AXElement.h"
#include "platform/foundation/Dispatch.h"

namespace platform::a11y {

namespace {

const QString kBusService = QStringLiteral("org.a11y.Bus");
const QString kBusPath = QStringLiteral("/org/a11y/bus");
const QString kPropertiesInterface = QStringLiteral("org.freedesktop.DBus.Properties");
const QString kPropertiesChanged = QStringLiteral("PropertiesChanged");

// Takes the bus's signal for the monitor. Qt's bus thread keeps hold of every object that ever
// took a bus signal until that object is destroyed, and touches it as the buses close at exit:
// this one is destroyed when the monitor stops listening, the monitor itself is never held.
class BusListener : public QObject {
  Q_OBJECT
 public:
  explicit BusListener(SupportMonitor* monitor) : monitor_(monitor) {}
  Q_SLOT void propertiesChanged() { monitor_->refresh(); }

 private:
  SupportMonitor* monitor_;
};

}  // namespace

SupportMonitor::SupportMonitor(std::function<bool()> probe) : probe_(std::move(probe)), listening_(true) {
  QDBusConnection session = QDBusConnection::sessionBus();
  if (session.isConnected()) {
    // The bus launcher starting or ending, and the session's accessibility switch.
    busWatcher_ = new QDBusServiceWatcher(kBusService, session, QDBusServiceWatcher::WatchForOwnerChange, this);
    connect(busWatcher_, &QDBusServiceWatcher::serviceOwnerChanged, this, [this] {
      // A new bus is a new connection: the registry is watched again on it.
      delete registryWatcher_;
      registryWatcher_ = nullptr;
      refresh();
    });
    busListener_ = new BusListener(this);
    session.connect(kBusService, kBusPath, kPropertiesInterface, kPropertiesChanged, busListener_,
                    SLOT(propertiesChanged()));
  }
  // The monitor outlives the application object (workers ask until the end); what listens on
  // the buses goes with the application, while the buses' thread still runs.
  if (QCoreApplication* app = QCoreApplication::instance())
    connect(app, &QObject::destroyed, this, &SupportMonitor::stopListening);
  refresh();
}

SupportMonitor::~SupportMonitor() { stopListening(); }

void SupportMonitor::stopListening() {
  if (!listening_) return;
  listening_ = false;
  delete registryWatcher_;
  registryWatcher_ = nullptr;
  delete busWatcher_;
  busWatcher_ = nullptr;
  // Its end takes its bus signal with it.
  delete busListener_;
  busListener_ = nullptr;
}

bool SupportMonitor::isSupported() {
  std::unique_lock lock(state_->mutex);
  state_->ready.wait(lock, [this] { return state_->known; });
  return state_->supported;
}

void SupportMonitor::refresh() {
  quint64 generation;
  {
    std::lock_guard lock(state_->mutex);
    generation = ++state_->generation;
  }
  QPointer<SupportMonitor> self(this);
  std::shared_ptr<State> state = state_;
  std::function<bool()> probe = probe_;
  dispatch::globalQueue().async([self, state, probe, generation] {
    const bool supported = probe && probe();
    bool changed = false;
    {
      // Only the answer to the latest question counts, except that the first answer counts at
      // once, so that nobody waits longer than one question.
      std::lock_guard lock(state->mutex);
      if (generation != state->generation && state->known) return;
      changed = !state->known || state->supported != supported;
      state->known = true;
      state->supported = supported;
    }
    state->ready.notify_all();
    dispatch::async([self, supported, changed] {
      if (!self) return;
      self->watchRegistry();
      if (changed && self->onChange) self->onChange(supported);
    });
  });
}

void SupportMonitor::watchRegistry() {
  if (registryWatcher_ || !listening_) return;
  QDBusConnection bus(busConnectionName());
  if (!bus.isConnected()) return;
  // The registry leaving its bus takes every application's tree with it.
  registryWatcher_ = new QDBusServiceWatcher(QStringLiteral("org.a11y.atspi.Registry"), bus,
                                             QDBusServiceWatcher::WatchForOwnerChange, this);
  connect(registryWatcher_, &QDBusServiceWatcher::serviceOwnerChanged, this, &SupportMonitor::refresh);
}

}  // namespace platform::a11y

#include "SupportMonitor.moc"
