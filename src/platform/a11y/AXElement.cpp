#include "platform/a11y/AXElement.h"

#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusObjectPath>
#include <QDBusVariant>
#include <QMutex>
#include <cmath>
#include <mutex>
#include <optional>
#include <QDBusReply>
#include <QElapsedTimer>
#include <unistd.h>

#include "platform/x11/Desktop.h"

namespace platform::a11y {

namespace {

const QString kRegistry = QStringLiteral("org.a11y.atspi.Registry");
const QString kRootPath = QStringLiteral("/org/a11y/atspi/accessible/root");
const QString kNullPath = QStringLiteral("/org/a11y/atspi/null");
const QString kAccessible = QStringLiteral("org.a11y.atspi.Accessible");
const QString kComponent = QStringLiteral("org.a11y.atspi.Component");
const QString kValue = QStringLiteral("org.a11y.atspi.Value");
const QString kAction = QStringLiteral("org.a11y.atspi.Action");
const QString kProperties = QStringLiteral("org.freedesktop.DBus.Properties");

// AT-SPI role and state numbers (the protocol's own).
enum Role : uint {
  RoleCheckBox = 7, RoleComboBox = 11, RoleDialog = 16, RoleFiller = 20, RoleFrame = 23,
  RoleImage = 27, RoleLabel = 29, RoleList = 31, RoleMenu = 33, RoleMenuBar = 34,
  RoleMenuItem = 35, RolePageTabList = 38, RolePanel = 39, RolePushButton = 43,
  RoleRadioButton = 44, RoleScrollBar = 48, RoleScrollPane = 49, RoleSlider = 51,
  RoleTable = 55, RoleText = 61, RoleToolBar = 63, RoleTree = 65, RoleTreeTable = 66,
  RoleViewport = 68, RoleWindow = 69, RoleApplication = 75, RoleEntry = 79,
  RoleDocumentFrame = 82, RoleLink = 88, RoleDocumentWeb = 95, RoleListBox = 98, RoleStatic = 116
};
enum State : uint {
  StateEnabled = 8, StateHorizontal = 14, StateSensitive = 24, StateShowing = 25, StateVertical = 29
};

struct ObjectRef {
  QString service;
  QDBusObjectPath path;
};
struct Extents {
  int x = 0, y = 0, width = 0, height = 0;
};
struct ActionInfo {
  QString name, description, keyBinding;
};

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

}  // namespace
}  // namespace platform::a11y

Q_DECLARE_METATYPE(platform::a11y::ObjectRef)
Q_DECLARE_METATYPE(platform::a11y::Extents)
Q_DECLARE_METATYPE(platform::a11y::ActionInfo)

namespace platform::a11y {

namespace {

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

// The accessibility bus: its address comes from the session bus (org.a11y.Bus). The
// connection is made on first use and again after it was lost.
QMutex busMutex;

std::optional<QDBusConnection> bus() {
  registerTypes();
  QMutexLocker lock(&busMutex);
  const QString name = busConnectionName();
  {
    QDBusConnection existing(name);
    if (existing.isConnected()) return existing;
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

QDBusMessage call(const QString& service, const QString& path, const QString& iface,
                  const QString& method, const QVariantList& args = {}) {
  auto c = bus();
  if (!c) return QDBusMessage::createError(QStringLiteral("org.kavro.NoBus"), QString());
  QDBusMessage m = QDBusMessage::createMethodCall(service, path, iface, method);
  m.setArguments(args);
  return c->call(m, QDBus::Block, kCallTimeoutMs);
}

bool ok(const QDBusMessage& m) {
  return m.type() == QDBusMessage::ReplyMessage && !m.arguments().isEmpty();
}

AXError errorOf(const QDBusMessage& m) {
  if (m.errorName() == QLatin1String("org.kavro.NoBus") ||
      m.errorName() == QLatin1String("org.freedesktop.DBus.Error.NoReply") ||
      m.errorName() == QLatin1String("org.freedesktop.DBus.Error.Timeout"))
    return AXError::CannotComplete;
  if (m.errorName().startsWith(QLatin1String("org.freedesktop.DBus.Error.Unknown")) ||
      m.errorName() == QLatin1String("org.freedesktop.DBus.Error.ServiceUnknown"))
    return AXError::InvalidElement;
  return AXError::Failure;
}

std::optional<QVariant> property(const QString& service, const QString& path, const QString& iface,
                                 const QString& name) {
  QDBusMessage r = call(service, path, kProperties, QStringLiteral("Get"), {iface, name});
  if (!ok(r)) return std::nullopt;
  return r.arguments().first().value<QDBusVariant>().variant();
}

template <class T>
T fromArgument(const QVariant& v) {
  if (v.canConvert<QDBusArgument>()) return qdbus_cast<T>(v.value<QDBusArgument>());
  return v.value<T>();
}

qint32 pidOfService(const QString& service) {
  auto c = bus();
  if (!c || !c->interface()) return 0;
  QDBusReply<uint> r = c->interface()->servicePid(service);
  return r.isValid() ? qint32(r.value()) : 0;
}

// Points of the window list <-> pixels of the root window.
struct Mapping {
  QPointF origin;
  double scale = 1.0;
};
Mapping mapping() {
  const QList<DisplayInfo> displays = Desktop::current().displays();
  if (displays.isEmpty()) return {};
  return {QPointF(displays.first().nativeGeometry.topLeft()), displays.first().scale};
}

QString axRole(uint role) {
  switch (role) {
    case RoleApplication: return QStringLiteral("AXApplication");
    case RoleScrollPane: return QStringLiteral("AXScrollArea");
    case RoleScrollBar: return QStringLiteral("AXScrollBar");
    case RoleFrame: case RoleWindow: case RoleDialog: return QStringLiteral("AXWindow");
    case RolePushButton: return QStringLiteral("AXButton");
    case RoleText: return QStringLiteral("AXTextArea");
    case RoleEntry: return QStringLiteral("AXTextField");
    case RoleList: case RoleListBox: return QStringLiteral("AXList");
    case RoleTable: return QStringLiteral("AXTable");
    case RoleTree: case RoleTreeTable: return QStringLiteral("AXOutline");
    case RoleDocumentWeb: case RoleDocumentFrame: return QStringLiteral("AXWebArea");
    case RoleViewport: case RoleFiller: case RolePanel: return QStringLiteral("AXGroup");
    case RoleLabel: case RoleStatic: return QStringLiteral("AXStaticText");
    case RoleImage: return QStringLiteral("AXImage");
    case RoleMenuBar: return QStringLiteral("AXMenuBar");
    case RoleMenu: return QStringLiteral("AXMenu");
    case RoleMenuItem: return QStringLiteral("AXMenuItem");
    case RoleCheckBox: return QStringLiteral("AXCheckBox");
    case RoleRadioButton: return QStringLiteral("AXRadioButton");
    case RoleComboBox: return QStringLiteral("AXComboBox");
    case RoleSlider: return QStringLiteral("AXSlider");
    case RolePageTabList: return QStringLiteral("AXTabGroup");
    case RoleToolBar: return QStringLiteral("AXToolbar");
    case RoleLink: return QStringLiteral("AXLink");
    default: return QStringLiteral("AXUnknown");
  }
}

}  // namespace

struct Element::Data {
  QMutex mutex;
  qint32 pid = 0;  // for an application element made from a process id
  bool resolved = false;
  QString service, path;

  QElapsedTimer lastMiss;

  // Finds the application of pid among the registry's children. A miss is remembered for
  // a moment only: the application may register with the bus later.
  bool resolve() {
    QMutexLocker lock(&mutex);
    if (resolved) return true;
    if (lastMiss.isValid() && lastMiss.elapsed() < 2000) return false;
    QDBusMessage r = call(kRegistry, kRootPath, kAccessible, QStringLiteral("GetChildren"));
    if (ok(r)) {
      for (const ObjectRef& app : fromArgument<QList<ObjectRef>>(r.arguments().first())) {
        if (pidOfService(app.service) == pid) {
          service = app.service;
          path = app.path.path();
          resolved = true;
          return true;
        }
      }
    }
    lastMiss.start();
    return false;
  }
};

Element Element::application(qint32 pid) {
  if (pid <= 0) return {};
  Element e;
  e.d_ = std::make_shared<Data>();
  e.d_->pid = pid;
  return e;
}

Element Element::fromObject(const QString& service, const QString& path) {
  if (service.isEmpty() || path.isEmpty() || path == kNullPath) return {};
  Element e;
  e.d_ = std::make_shared<Data>();
  e.d_->resolved = true;
  e.d_->service = service;
  e.d_->path = path;
  return e;
}

bool Element::operator==(const Element& o) const {
  if (d_ == o.d_) return true;
  if (!d_ || !o.d_) return false;
  if (d_->pid && d_->pid == o.d_->pid) return true;
  return service() == o.service() && path() == o.path() && !service().isEmpty();
}

QString Element::service() const {
  if (!d_ || !d_->resolve()) return {};
  return d_->service;
}

QString Element::path() const {
  if (!d_ || !d_->resolve()) return {};
  return d_->path;
}

AXError Element::pid(qint32* out) const {
  if (!d_) return AXError::InvalidElement;
  if (d_->pid) {
    *out = d_->pid;
    return AXError::Success;
  }
  const qint32 p = pidOfService(d_->service);
  if (p <= 0) return AXError::InvalidElement;
  *out = p;
  return AXError::Success;
}

namespace {

struct Target {
  QString service, path;
};

std::optional<Target> target(const Element& e) {
  if (e.isNull()) return std::nullopt;
  Target t{e.service(), e.path()};
  if (t.service.isEmpty()) return std::nullopt;
  return t;
}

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

bool hasState(const QList<uint>& states, uint state) {
  const int word = int(state / 32);
  return word < states.size() && (states[word] & (1u << (state % 32)));
}

QList<Element> childrenOf(const Target& t) {
  QList<Element> out;
  QDBusMessage r = call(t.service, t.path, kAccessible, QStringLiteral("GetChildren"));
  if (!ok(r)) return out;
  for (const ObjectRef& ref : fromArgument<QList<ObjectRef>>(r.arguments().first()))
    if (Element e = Element::fromObject(ref.service, ref.path.path()); !e.isNull()) out.append(e);
  return out;
}

std::optional<QRectF> extentsOf(const Target& t) {
  QDBusMessage r = call(t.service, t.path, kComponent, QStringLiteral("GetExtents"), {QVariant(uint(0))});
  if (!ok(r)) return std::nullopt;
  const Extents e = fromArgument<Extents>(r.arguments().first());
  const Mapping m = mapping();
  return QRectF((e.x - m.origin.x()) / m.scale, (e.y - m.origin.y()) / m.scale, e.width / m.scale,
                e.height / m.scale);
}

// A scroll area's bar of one orientation: a child or grandchild with the scroll-bar role
// (toolkits put bars in a container next to the viewport). Orientation comes from the
// state set, else from the shape.
Element scrollBarOf(const Target& area, bool vertical) {
  QList<Element> level = childrenOf(area);
  for (int depth = 0; depth < 2 && !level.isEmpty(); ++depth) {
    QList<Element> next;
    for (const Element& child : level) {
      auto t = target(child);
      if (!t) continue;
      if (roleOf(*t) == RoleScrollBar) {
        const QList<uint> states = statesOf(*t);
        bool isVertical;
        if (hasState(states, StateVertical)) isVertical = true;
        else if (hasState(states, StateHorizontal)) isVertical = false;
        else {
          const QRectF r = extentsOf(*t).value_or(QRectF());
          isVertical = r.height() > r.width();
        }
        if (isVertical == vertical) return child;
      } else if (depth == 0) {
        next.append(childrenOf(*t));
      }
    }
    level = next;
  }
  return {};
}

struct ValueRange {
  double minimum = 0, maximum = 0, current = 0;
};

std::optional<ValueRange> valueOf(const Target& t) {
  auto cur = property(t.service, t.path, kValue, QStringLiteral("CurrentValue"));
  if (!cur) return std::nullopt;
  ValueRange v;
  v.current = cur->toDouble();
  v.minimum = property(t.service, t.path, kValue, QStringLiteral("MinimumValue")).value_or(0).toDouble();
  v.maximum = property(t.service, t.path, kValue, QStringLiteral("MaximumValue")).value_or(0).toDouble();
  return v;
}

// A scroll area: the scroll-pane role, or (as Qt exposes one) a plain container with a scroll
// bar among its children or grandchildren.
bool isScrollArea(const Target& t, uint role) {
  if (role == RoleScrollPane) return true;
  if (role != RoleFiller && role != RolePanel && role != RoleViewport) return false;
  return !scrollBarOf(t, true).isNull() || !scrollBarOf(t, false).isNull();
}

}  // namespace

AXError Element::attributeNames(QStringList* names) const {
  auto t = target(*this);
  if (!t) return AXError::InvalidElement;
  auto role = roleOf(*t);
  if (!role) return AXError::CannotComplete;
  QStringList out = {QStringLiteral("AXRole"), QStringLiteral("AXTitle"), QStringLiteral("AXDescription"),
                     QStringLiteral("AXParent"), QStringLiteral("AXChildren"), QStringLiteral("AXEnabled")};
  const QStringList ifaces = interfacesOf(*t);
  if (ifaces.contains(kComponent)) out << QStringLiteral("AXPosition") << QStringLiteral("AXSize");
  if (ifaces.contains(kValue)) out << QStringLiteral("AXValue") << QStringLiteral("AXMinValue") << QStringLiteral("AXMaxValue");
  if (*role == RoleScrollPane || *role == RoleFiller || *role == RolePanel || *role == RoleViewport) {
    if (!scrollBarOf(*t, false).isNull()) out << QStringLiteral("AXHorizontalScrollBar");
    if (!scrollBarOf(*t, true).isNull()) out << QStringLiteral("AXVerticalScrollBar");
  }
  *names = out;
  return AXError::Success;
}

AXError Element::attributeValue(const QString& attribute, QVariant* value) const {
  auto t = target(*this);
  if (!t) return AXError::InvalidElement;
  if (attribute == QLatin1String("AXRole")) {
    auto role = roleOf(*t);
    if (!role) return AXError::CannotComplete;
    *value = isScrollArea(*t, *role) ? QStringLiteral("AXScrollArea") : axRole(*role);
  } else if (attribute == QLatin1String("AXTitle") || attribute == QLatin1String("AXDescription")) {
    auto v = property(t->service, t->path, kAccessible,
                      attribute == QLatin1String("AXTitle") ? QStringLiteral("Name") : QStringLiteral("Description"));
    if (!v) return AXError::CannotComplete;
    *value = v->toString();
  } else if (attribute == QLatin1String("AXParent")) {
    if (roleOf(*t) == RoleApplication) return AXError::NoValue;
    auto v = property(t->service, t->path, kAccessible, QStringLiteral("Parent"));
    if (!v) return AXError::CannotComplete;
    const ObjectRef ref = fromArgument<ObjectRef>(*v);
    const Element parent = Element::fromObject(ref.service, ref.path.path());
    if (parent.isNull()) return AXError::NoValue;
    *value = QVariant::fromValue(parent);
  } else if (attribute == QLatin1String("AXChildren")) {
    QVariantList list;
    for (const Element& e : childrenOf(*t)) list.append(QVariant::fromValue(e));
    *value = list;
  } else if (attribute == QLatin1String("AXEnabled")) {
    const QList<uint> states = statesOf(*t);
    if (states.isEmpty()) return AXError::CannotComplete;
    *value = hasState(states, StateEnabled) || hasState(states, StateSensitive);
  } else if (attribute == QLatin1String("AXPosition") || attribute == QLatin1String("AXSize")) {
    auto r = extentsOf(*t);
    if (!r) return AXError::AttributeUnsupported;
    *value = attribute == QLatin1String("AXPosition") ? QVariant(r->topLeft()) : QVariant(r->size());
  } else if (attribute == QLatin1String("AXValue")) {
    auto v = valueOf(*t);
    if (!v) return AXError::AttributeUnsupported;
    if (roleOf(*t) == RoleScrollBar) {
      const double span = v->maximum - v->minimum;
      *value = span > 0 ? (v->current - v->minimum) / span : 0.0;
    } else {
      *value = v->current;
    }
  } else if (attribute == QLatin1String("AXMinValue") || attribute == QLatin1String("AXMaxValue")) {
    auto v = valueOf(*t);
    if (!v) return AXError::AttributeUnsupported;
    *value = attribute == QLatin1String("AXMinValue") ? v->minimum : v->maximum;
  } else if (attribute == QLatin1String("AXVerticalScrollBar") ||
             attribute == QLatin1String("AXHorizontalScrollBar")) {
    const Element bar = scrollBarOf(*t, attribute == QLatin1String("AXVerticalScrollBar"));
    if (bar.isNull()) return AXError::NoValue;
    *value = QVariant::fromValue(bar);
  } else {
    return AXError::AttributeUnsupported;
  }
  return AXError::Success;
}

AXError Element::isAttributeSettable(const QString& attribute, bool* settable) const {
  auto t = target(*this);
  if (!t) return AXError::InvalidElement;
  *settable = attribute == QLatin1String("AXValue") && interfacesOf(*t).contains(kValue);
  return AXError::Success;
}

AXError Element::setAttributeValue(const QString& attribute, const QVariant& value) const {
  auto t = target(*this);
  if (!t) return AXError::InvalidElement;
  if (attribute != QLatin1String("AXValue")) return AXError::AttributeUnsupported;
  bool isNumber = false;
  const double requested = value.toDouble(&isNumber);
  if (!isNumber || !std::isfinite(requested)) return AXError::IllegalArgument;
  auto v = valueOf(*t);
  if (!v) return AXError::AttributeUnsupported;
  double target = requested;
  if (roleOf(*t) == RoleScrollBar) {
    target = v->minimum + requested * (v->maximum - v->minimum);
    // Toolkits keep whole-pixel bars as integers and truncate what they are given: 0.84 of
    // 2500 must land on 2100, not 2099.
    if (v->minimum == std::floor(v->minimum) && v->maximum == std::floor(v->maximum))
      target = std::round(target);
  }
  QDBusMessage r = call(t->service, t->path, kProperties, QStringLiteral("Set"),
                        {kValue, QStringLiteral("CurrentValue"), QVariant::fromValue(QDBusVariant(target))});
  return r.type() == QDBusMessage::ReplyMessage ? AXError::Success : errorOf(r);
}

namespace {
std::optional<QList<ActionInfo>> actionsOf(const Target& t) {
  QDBusMessage r = call(t.service, t.path, kAction, QStringLiteral("GetActions"));
  if (!ok(r)) return std::nullopt;
  return fromArgument<QList<ActionInfo>>(r.arguments().first());
}
}  // namespace

AXError Element::actionNames(QStringList* names) const {
  auto t = target(*this);
  if (!t) return AXError::InvalidElement;
  auto actions = actionsOf(*t);
  if (!actions) return AXError::ActionUnsupported;
  names->clear();
  for (const ActionInfo& a : *actions) names->append(a.name);
  return AXError::Success;
}

AXError Element::actionDescription(const QString& action, QString* description) const {
  auto t = target(*this);
  if (!t) return AXError::InvalidElement;
  auto actions = actionsOf(*t);
  if (!actions) return AXError::ActionUnsupported;
  for (const ActionInfo& a : *actions)
    if (a.name == action) {
      *description = a.description;
      return AXError::Success;
    }
  return AXError::ActionUnsupported;
}

AXError Element::performAction(const QString& action) const {
  auto t = target(*this);
  if (!t) return AXError::InvalidElement;
  auto actions = actionsOf(*t);
  if (!actions) return AXError::ActionUnsupported;
  for (int i = 0; i < actions->size(); ++i)
    if (actions->at(i).name == action) {
      QDBusMessage r = call(t->service, t->path, kAction, QStringLiteral("DoAction"), {i});
      return ok(r) && r.arguments().first().toBool() ? AXError::Success : AXError::CannotComplete;
    }
  return AXError::ActionUnsupported;
}

AXError Element::elementAtPosition(float x, float y, Element* out) const {
  auto t = target(*this);
  if (!t) return AXError::InvalidElement;
  const Mapping m = mapping();
  const int px = int(std::lround(x * m.scale + m.origin.x()));
  const int py = int(std::lround(y * m.scale + m.origin.y()));
  const QPointF point(x, y);
  // An application has no position of its own: start from its top-level window under the
  // point, then descend child by child.
  Element current;
  for (const Element& window : childrenOf(*t)) {
    auto wt = target(window);
    if (!wt) continue;
    auto r = extentsOf(*wt);
    if (r && r->contains(point) && hasState(statesOf(*wt), StateShowing)) {
      current = window;
      break;
    }
  }
  if (current.isNull()) return AXError::NoValue;
  for (int depth = 0; depth < 64; ++depth) {
    auto ct = target(current);
    QDBusMessage r = call(ct->service, ct->path, kComponent, QStringLiteral("GetAccessibleAtPoint"),
                          {px, py, uint(0)});
    if (!ok(r)) break;
    const ObjectRef ref = fromArgument<ObjectRef>(r.arguments().first());
    const Element next = Element::fromObject(ref.service, ref.path.path());
    if (next.isNull() || next == current) break;
    current = next;
  }
  *out = current;
  return AXError::Success;
}

bool isAPIEnabled() {
  QDBusConnection session = QDBusConnection::sessionBus();
  if (!session.isConnected()) return false;
  QDBusMessage m = QDBusMessage::createMethodCall(QStringLiteral("org.a11y.Bus"), QStringLiteral("/org/a11y/bus"),
                                                  kProperties, QStringLiteral("Get"));
  m.setArguments({QStringLiteral("org.a11y.Status"), QStringLiteral("IsEnabled")});
  QDBusMessage r = session.call(m, QDBus::Block, kCallTimeoutMs);
  return ok(r) && r.arguments().first().value<QDBusVariant>().variant().toBool();
}

QString busConnectionName() { return QStringLiteral("kavro-accessibility-bus"); }

bool isProcessTrusted() {
  auto c = bus();
  if (!c) return false;
  QDBusMessage r = call(kRegistry, kRootPath, kAccessible, QStringLiteral("GetRole"));
  return ok(r);
}

QList<qint32> applicationPids() {
  QList<qint32> pids;
  QDBusMessage r = call(kRegistry, kRootPath, kAccessible, QStringLiteral("GetChildren"));
  if (!ok(r)) return pids;
  for (const ObjectRef& app : fromArgument<QList<ObjectRef>>(r.arguments().first())) {
    const qint32 pid = pidOfService(app.service);
    if (pid > 0) pids.append(pid);
  }
  return pids;
}

bool hasOtherApplications() {
  const qint32 self = qint32(::getpid());
  for (qint32 pid : applicationPids())
    if (pid != self) return true;
  return false;
}

}  // namespace platform::a11y
