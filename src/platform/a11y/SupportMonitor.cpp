#include "platform/a11y/SupportMonitor.h"

#include <QDBusConnection>
#include <QDBusServiceWatcher>
#include <QPointer>

#include "platform/a11y/AXElement.h"
#include "platform/foundation/Dispatch.h"

namespace platform::a11y {

SupportMonitor::SupportMonitor(std::function<bool()> probe) : probe_(std::move(probe)) {
  QDBusConnection session = QDBusConnection::sessionBus();
  if (session.isConnected()) {
    // The bus launcher starting or ending, and the session's accessibility switch.
    auto* busWatcher = new QDBusServiceWatcher(QStringLiteral("org.a11y.Bus"), session,
                                               QDBusServiceWatcher::WatchForOwnerChange, this);
    connect(busWatcher, &QDBusServiceWatcher::serviceOwnerChanged, this, [this] {
      // A new bus is a new connection: the registry is watched again on it.
      delete registryWatcher_;
      registryWatcher_ = nullptr;
      refresh();
    });
    session.connect(QStringLiteral("org.a11y.Bus"), QStringLiteral("/org/a11y/bus"),
                    QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("PropertiesChanged"), this,
                    SLOT(refresh()));
  }
  refresh();
}

SupportMonitor::~SupportMonitor() {
  QDBusConnection::sessionBus().disconnect(QStringLiteral("org.a11y.Bus"), QStringLiteral("/org/a11y/bus"),
                                           QStringLiteral("org.freedesktop.DBus.Properties"),
                                           QStringLiteral("PropertiesChanged"), this, SLOT(refresh()));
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
  if (registryWatcher_) return;
  QDBusConnection bus(busConnectionName());
  if (!bus.isConnected()) return;
  // The registry leaving its bus takes every application's tree with it.
  registryWatcher_ = new QDBusServiceWatcher(QStringLiteral("org.a11y.atspi.Registry"), bus,
                                             QDBusServiceWatcher::WatchForOwnerChange, this);
  connect(registryWatcher_, &QDBusServiceWatcher::serviceOwnerChanged, this, &SupportMonitor::refresh);
}

}  // namespace platform::a11y
