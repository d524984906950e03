/*
 * Speaks to other programs' accessible objects over the accessibility bus. The reads further down
 * build a method call, pass it through call(), and turn a failed reply into an empty result, so
 * callers see missing data rather than an exception. call() first consults two pieces of shared
 * state, the thread's time budget and the table of services that recently timed out, and then
 * obtains the connection from bus(), which opens it if needed. Positions arrive in root-window
 * pixels and leave as points through toPoints().
 */
#include "platform/a11y/AtspiBus.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMetaType>
#include <QDBusReply>
#include <QDBusVariant>
#include <QElapsedTimer>
#include <QHash>
#include <QMutex>
#include <chrono>
#include <mutex>
#include <unistd.h>

#include "platform/x11/Desktop.h"

namespace platform::a11y::atspi {

// The order of the fields is the wire format, here a struct of string and object path, (so).
// Reading and writing must keep the same order.
QDBusArgument& operator<<(QDBusArgument& a, const ObjectRef& r) {
  a.beginStructure(); a << r.service << r.path; a.endStructure(); return a;
}
const QDBusArgument& operator>>(const QDBusArgument& a, ObjectRef& r) {
  a.beginStructure(); a >> r.service >> r.path; a.endStructure(); return a;
}
QDBusArgument& operator<<(QDBusArgument& a, const Extents& e) {
  a.beginStructure(); a << e.x << e.y << e.width << e.height; a.endStructure(); return a;
}
const QDBusArgument& operator>>(const QDBusArgument& a, Extents& e) {
  a.beginStructure(); a >> e.x >> e.y >> e.width >> e.height; a.endStructure(); return a;
}
QDBusArgument& operator<<(QDBusArgument& a, const ActionInfo& i) {
  a.beginStructure(); a << i.name << i.description << i.keyBinding; a.endStructure(); return a;
}
const QDBusArgument& operator>>(const QDBusArgument& a, ActionInfo& i) {
  a.beginStructure(); a >> i.name >> i.description >> i.keyBinding; a.endStructure(); return a;
}

// bus() runs this before it hands out a connection, so the types are known to QtDBus before a
// message is sent or decoded; call_once makes the repeated calls cheap.
void registerTypes() {
  static std::once_flag once;
  std::call_once(once, [] {
    qDBusRegisterMetaType<ObjectRef>();
    qDBusRegisterMetaType<QList<ObjectRef>>();
    qDBusRegisterMetaType<Extents>();
    qDBusRegisterMetaType<ActionInfo>();
    qDBusRegisterMetaType<QList<ActionInfo>>();
    qRegisterMetaType<Element>();
    qRegisterMetaType<Range>();
  });
}

namespace {

// Error names made up on this side for calls that were never sent, so that errorOf() can tell them
// from errors that came over the bus.
const QString kNoBus = QStringLiteral("org.kavro.NoBus");
const QString kNotAnswering = QStringLiteral("org.kavro.NotAnswering");
// How long an application that let a call time out is left alone.
constexpr qint64 kSilenceMs = 3000;

QMutex busMutex;

}  // namespace

// The accessibility bus: its address comes from the session bus (org.a11y.Bus). The
// connection is made on first use and again after it was lost.
std::optional<QDBusConnection> bus() {
  registerTypes();
  // Held until the connection is ready, so two threads arriving together do not both open one
  // under the same name.
  QMutexLocker lock(&busMutex);
  const QString name = busConnectionName();
  {
    QDBusConnection existing(name);
    if (existing.isConnected()) return existing;
    // connectToBus() hands back whatever is already stored under the name, so a dead connection
    // has to be dropped before a new one can be made.
    QDBusConnection::disconnectFromBus(name);
  }
  QDBusConnection session = QDBusConnection::sessionBus();
  if (!session.isConnected()) return std::nullopt;
  QDBusMessage ask = QDBusMessage::createMethodCall(
      QStringLiteral("org.a11y.Bus"), QStringLiteral("/org/a11y/bus"), QStringLiteral("org.a11y.Bus"),
      QStringLiteral("GetAddress"));
  QDBusMessage reply = session.call(ask, QDBus::Block, kCallTimeoutMs * 2);
  if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) return std::nullopt;
  const QString address = reply.arguments().first().toString();
  if (address.isEmpty()) return std::nullopt;
  QDBusConnection c = QDBusConnection::connectToBus(address, name);
  if (!c.isConnected()) return std::nullopt;
  return c;
}

namespace {

// The steady clock keeps budgets and silence periods right when the system time is changed.
qint64 steadyMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// The end of the innermost CallBudget on this thread; 0 for none.
thread_local qint64 budgetEnd = 0;

// Separate from busMutex, so looking up a silent service does not wait behind a thread that is
// still connecting.
QMutex silentMutex;
QHash<QString, qint64> silentUntil;  // service -> steady ms

// Expired entries are removed on lookup: a service marked at 10000 is refused until 12999, and at
// 13000 its entry goes and the call is let through.
bool isSilent(const QString& service) {
  QMutexLocker lock(&silentMutex);
  auto it = silentUntil.find(service);
  if (it == silentUntil.end()) return false;
  if (steadyMs() < *it) return true;
  silentUntil.erase(it);
  return false;
}

void markSilent(const QString& service) {
  QMutexLocker lock(&silentMutex);
  silentUntil.insert(service, steadyMs() + kSilenceMs);
}

bool timedOut(const QDBusMessage& m) {
  return m.errorName() == QLatin1String("org.freedesktop.DBus.Error.NoReply") ||
         m.errorName() == QLatin1String("org.freedesktop.DBus.Error.Timeout");
}

}  // namespace

}  // namespace platform::a11y::atspi

namespace platform::a11y {

// A nested budget can shorten the outer one but not extend it: with the outer end at 5000, asking
// for 1000 ms at 4500 gives 5000, not 5500. A negative length counts as zero, which is spent at
// once.
CallBudget::CallBudget(int milliseconds) : previousEnd_(atspi::budgetEnd) {
  const qint64 end = atspi::steadyMs() + std::max(0, milliseconds);
  atspi::budgetEnd = previousEnd_ ? std::min(previousEnd_, end) : end;
}

// Puts back the outer end, or 0 for none, so budgets on a thread must end in the reverse order of
// their creation.
CallBudget::~CallBudget() { atspi::budgetEnd = previousEnd_; }

bool CallBudget::isSpent() const { return atspi::steadyMs() >= atspi::budgetEnd; }

}  // namespace platform::a11y

namespace platform::a11y::atspi {

QDBusMessage call(const QString& service, const QString& path, const QString& iface, const QString& method,
                  const QVariantList& args) {
  int timeout = kCallTimeoutMs;
  if (budgetEnd) {
    const qint64 left = budgetEnd - steadyMs();
    if (left <= 0) return QDBusMessage::createError(kNotAnswering, QStringLiteral("out of time"));
    // With 40 ms of budget left the call waits at most 40 ms, even if kCallTimeoutMs is longer.
    timeout = int(std::min<qint64>(timeout, left));
  }
  // Checked before bus(), so a refused call costs no connection attempt. The registry is exempt
  // because calls to every application's events depend on it.
  if (service != kRegistry && isSilent(service))
    return QDBusMessage::createError(kNotAnswering, QStringLiteral("not answering"));
  auto c = bus();
  if (!c) return QDBusMessage::createError(kNoBus, QString());
  QDBusMessage m = QDBusMessage::createMethodCall(service, path, iface, method);
  m.setArguments(args);
  QDBusMessage reply = c->call(m, QDBus::Block, timeout);
  // A call cut short by the budget says nothing about the application.
  if (timedOut(reply) && timeout == kCallTimeoutMs && service != kRegistry) markSilent(service);
  return reply;
}

// A reply without arguments is not ok here, so calls that return nothing must check the message
// type instead.
bool ok(const QDBusMessage& m) { return m.type() == QDBusMessage::ReplyMessage && !m.arguments().isEmpty(); }

AXError errorOf(const QDBusMessage& m) {
  if (m.errorName() == kNoBus || m.errorName() == kNotAnswering || timedOut(m)) return AXError::CannotComplete;
  // The prefix covers UnknownObject, UnknownMethod and the like; ServiceUnknown does not begin
  // with it and needs its own test.
  if (m.errorName().startsWith(QLatin1String("org.freedesktop.DBus.Error.Unknown")) ||
      m.errorName() == QLatin1String("org.freedesktop.DBus.Error.ServiceUnknown"))
    return AXError::InvalidElement;
  return AXError::Failure;
}

std::optional<QVariant> property(const QString& service, const QString& path, const QString& iface,
                                 const QString& name) {
  QDBusMessage r = call(service, path, kProperties, QStringLiteral("Get"), {iface, name});
  if (!ok(r)) return std::nullopt;
  // Get wraps the value in a D-Bus variant, which is taken off here.
  return r.arguments().first().value<QDBusVariant>().variant();
}

qint32 pidOfService(const QString& service) {
  // Unique names are never reused within a bus's life: one question per name.
  static QMutex mutex;
  static QHash<QString, qint32> known;
  {
    // The lock is released while the bus is asked. Two threads may then ask about the same name,
    // and the later insert just repeats the entry. Failures return 0 and are not stored, so they
    // are asked again.
    QMutexLocker lock(&mutex);
    if (auto it = known.constFind(service); it != known.constEnd()) return *it;
  }
  auto c = bus();
  if (!c || !c->interface()) return 0;
  QDBusReply<uint> r = c->interface()->servicePid(service);
  if (!r.isValid()) return 0;
  QMutexLocker lock(&mutex);
  known.insert(service, qint32(r.value()));
  return qint32(r.value());
}

bool isOwnService(const QString& service) { return !service.isEmpty() && pidOfService(service) == qint32(::getpid()); }

Mapping mapping() {
  const QList<DisplayInfo> displays = Desktop::current().displays();
  // Without displays the default mapping, origin 0 and scale 1, leaves coordinates as they are.
  if (displays.isEmpty()) return {};
  return {QPointF(displays.first().nativeGeometry.topLeft()), displays.first().scale};
}

// The inverse of Mapping::toPixel() apart from rounding: with origin x 100 and scale 2, pixel 300
// becomes point 100. Sizes are only divided, since the origin does not affect them.
QRectF toPoints(const Extents& e) {
  const Mapping m = mapping();
  return QRectF((e.x - m.origin.x()) / m.scale, (e.y - m.origin.y()) / m.scale, e.width / m.scale,
                e.height / m.scale);
}

std::optional<Target> target(const Element& e) {
  if (e.isNull()) return std::nullopt;
  Target t{e.service(), e.path()};
  if (t.service.isEmpty()) return std::nullopt;
  return t;
}

// An empty result compares unequal to any role, so callers can test it directly against one.
std::optional<uint> roleOf(const Target& t) {
  QDBusMessage r = call(t.service, t.path, kAccessible, QStringLiteral("GetRole"));
  if (!ok(r)) return std::nullopt;
  return r.arguments().first().toUInt();
}

QStringList interfacesOf(const Target& t) {
  QDBusMessage r = call(t.service, t.path, kAccessible, QStringLiteral("GetInterfaces"));
  return ok(r) ? r.arguments().first().toStringList() : QStringList();
}

QList<uint> statesOf(const Target& t) {
  QDBusMessage r = call(t.service, t.path, kAccessible, QStringLiteral("GetState"));
  if (!ok(r)) return {};
  return fromArgument<QList<uint>>(r.arguments().first());
}

// States are bits packed into 32-bit words: state 29 is bit 29 of word 0, state 40 would be bit 8
// of word 1. The size check makes the empty list of a failed statesOf() read as no state set.
bool hasState(const QList<uint>& states, uint state) {
  const int word = int(state / 32);
  return word < states.size() && (states[word] & (1u << (state % 32)));
}

// Null elements are left out, so positions in this list need not match the indexes childAt()
// takes.
QList<Element> childrenOf(const Target& t) {
  QList<Element> out;
  QDBusMessage r = call(t.service, t.path, kAccessible, QStringLiteral("GetChildren"));
  if (!ok(r)) return out;
  for (const ObjectRef& ref : fromArgument<QList<ObjectRef>>(r.arguments().first()))
    if (Element e = Element::fromObject(ref.service, ref.path.path()); !e.isNull()) out.append(e);
  return out;
}

std::optional<int> childCountOf(const Target& t) {
  auto v = property(t.service, t.path, kAccessible, QStringLiteral("ChildCount"));
  if (!v) return std::nullopt;
  return v->toInt();
}

Element childAt(const Target& t, int index) {
  QDBusMessage r = call(t.service, t.path, kAccessible, QStringLiteral("GetChildAtIndex"), {index});
  if (!ok(r)) return {};
  const ObjectRef ref = fromArgument<ObjectRef>(r.arguments().first());
  return Element::fromObject(ref.service, ref.path.path());
}

std::optional<QRectF> extentsOf(const Target& t) {
  // The argument asks for screen coordinates, which toPoints() expects, and must be unsigned to
  // match the method's signature.
  QDBusMessage r = call(t.service, t.path, kComponent, QStringLiteral("GetExtents"), {QVariant(uint(0))});
  if (!ok(r)) return std::nullopt;
  return toPoints(fromArgument<Extents>(r.arguments().first()));
}

}  // namespace platform::a11y::atspi

namespace platform::a11y {

// The key under which Qt keeps the connection; bus() finds, drops and reopens it by this name.
QString busConnectionName() { return QStringLiteral("kavro-accessibility-bus"); }

}  // namespace platform::a11y
