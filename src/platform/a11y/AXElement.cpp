/*
 * Answers questions about other programs' widgets by translating AX-style attribute and action
 * names into AT-SPI2 calls over D-Bus. An Element is a handle on shared Data, so its copies use
 * one resolved bus address and one set of caches. Attribute, action and hit-test methods first
 * obtain a bus target, giving InvalidElement without one, then read the caches or call the bus and
 * turn the outcome into an AXError. Roles and interfaces are kept for good, scroll bars and
 * overflow for a second. The free functions at the end ask about the bus itself.
 */
#include "platform/a11y/AXElement.h"

#include <QDBusVariant>
#include <QElapsedTimer>
#include <QMutex>
#include <cmath>
#include <unistd.h>

#include "platform/a11y/AtspiBus.h"
#include "platform/a11y/HiddenScrollBars.h"
#include "platform/a11y/ScrollAreas.h"

namespace platform::a11y {

using namespace atspi;

namespace {

// Several roles share one name, so the mapping cannot be turned back; a role not listed gives
// "AXUnknown" rather than an error.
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

// State shared by the copies of an Element. One made from a process id starts unresolved and gets
// its service and path from resolve(); one made from an object starts resolved and keeps pid 0.
// The first mutex covers resolution, cacheMutex the remembered answers.
struct Element::Data {
  QMutex mutex;
  qint32 pid = 0;  // for an application element made from a process id
  bool resolved = false;
  QString service, path;

  // Invalid until a search has failed, so the first call searches at once.
  QElapsedTimer lastMiss;

  // What is asked again and again while the pointer moves and a capture steps: the role never
  // changes; the interfaces neither; the bars may come and go, so they are kept a moment only.
  QMutex cacheMutex;
  // Unset means not learnt yet; a failed query leaves it unset and the next call asks again.
  std::optional<uint> role;
  std::optional<QStringList> interfaces;
  // A null Element inside the pair is a remembered answer as well: no bar that way.
  std::optional<std::pair<Element, Element>> bars;  // vertical, horizontal
  QElapsedTimer barsAt;
  // An item view's: whether its cells reach past it (vertical, horizontal), asked with the
  // bars; and the bars found by revealScrollBar(), kept while the element lives.
  std::optional<std::pair<bool, bool>> overflows;
  QElapsedTimer overflowsAt;
  Element revealedBars[2];  // vertical, horizontal

  // Finds the application of pid among the registry's children. A miss is remembered for
  // a moment only: the application may register with the bus later.
  bool resolve() {
    // Held during the bus calls, so that other threads wait for this search and use its outcome
    // instead of starting their own.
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
    // Reached when the pid is not listed and also when the registry call fails, so a silent
    // registry is not asked on each call either.
    lastMiss.start();
    return false;
  }
};

// Refusing zero and negative ids leaves pid 0 free to mark an element made from an object.
Element Element::application(qint32 pid) {
  if (pid <= 0) return {};
  Element e;
  e.d_ = std::make_shared<Data>();
  e.d_->pid = pid;
  return e;
}

// A reply that names no object carries the null path, so callers can pass references straight in
// and test isNull() afterwards.
Element Element::fromObject(const QString& service, const QString& path) {
  if (service.isEmpty() || path.isEmpty() || path == kNullPath) return {};
  Element e;
  e.d_ = std::make_shared<Data>();
  e.d_->resolved = true;
  e.d_->service = service;
  e.d_->path = path;
  return e;
}

// The tests that need no bus come first: shared data, then equal nonzero pids. Comparing service
// and path may resolve an application, and lets an application element equal the same object
// obtained by reference. The last test keeps two unresolved applications, whose strings are all
// empty, from counting as equal.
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

// An application element answers with the id it was made from, even if that process has not joined
// the bus.
AXError Element::pid(qint32* out) const {
  if (!d_) return AXError::InvalidElement;
  if (d_->pid) {
    *out = d_->pid;
    return AXError::Success;
  }
  // Only an element made from an object gets here, so the service is already set and resolve() is
  // not needed.
  const qint32 p = pidOfService(d_->service);
  if (p <= 0) return AXError::InvalidElement;
  *out = p;
  return AXError::Success;
}

std::optional<uint> Element::cachedRole() const {
  auto t = target(*this);
  if (!t) return std::nullopt;
  {
    QMutexLocker lock(&d_->cacheMutex);
    if (d_->role) return d_->role;
  }
  // Asked without the lock, so a slow application does not block other threads reading the cache.
  // Two threads may both ask; they store the same role.
  const std::optional<uint> role = roleOf(*t);
  QMutexLocker lock(&d_->cacheMutex);
  if (role) d_->role = role;
  return role;
}

QStringList Element::cachedInterfaces() const {
  auto t = target(*this);
  if (!t) return {};
  {
    QMutexLocker lock(&d_->cacheMutex);
    if (d_->interfaces) return *d_->interfaces;
  }
  const QStringList interfaces = interfacesOf(*t);
  QMutexLocker lock(&d_->cacheMutex);
  // An empty list is returned but not stored, or one empty answer would stand for the element's
  // whole life.
  if (!interfaces.isEmpty()) d_->interfaces = interfaces;
  return interfaces;
}

// Looks up both directions in one go, so asking for the vertical and then the horizontal bar
// within a second costs one search.
Element Element::cachedScrollBar(bool vertical) const {
  auto t = target(*this);
  if (!t) return {};
  {
    QMutexLocker lock(&d_->cacheMutex);
    if (d_->bars && d_->barsAt.elapsed() < 1000) return vertical ? d_->bars->first : d_->bars->second;
  }
  const std::optional<uint> role = cachedRole();
  std::pair<Element, Element> bars;
  // Bars and applications are not searched: a bar has no bars of its own, and an application does
  // not scroll.
  if (role && *role != RoleScrollBar && *role != RoleApplication)
    bars = {scrollBarOf(*t, true), scrollBarOf(*t, false)};
  QMutexLocker lock(&d_->cacheMutex);
  // A bar found in the tree wins; one from revealScrollBar() only fills a place the search left
  // empty.
  if (bars.first.isNull()) bars.first = d_->revealedBars[0];
  if (bars.second.isNull()) bars.second = d_->revealedBars[1];
  // Null results are stored too, which spares elements without bars a new search for the next
  // second.
  d_->bars = bars;
  d_->barsAt.start();
  return vertical ? bars.first : bars.second;
}

bool Element::cachedOverflows(bool vertical) const {
  auto t = target(*this);
  if (!t) return false;
  {
    QMutexLocker lock(&d_->cacheMutex);
    if (d_->overflows && d_->overflowsAt.elapsed() < 1000) return vertical ? d_->overflows->first : d_->overflows->second;
  }
  const std::optional<uint> role = cachedRole();
  const QStringList interfaces = cachedInterfaces();
  // Stays false both ways when the role is unknown, and that answer is also kept for a second.
  std::pair<bool, bool> overflows;
  if (role) {
    const Overflow o = itemViewOverflows(*t, *role, interfaces);
    overflows = {o.vertical, o.horizontal};
  }
  QMutexLocker lock(&d_->cacheMutex);
  d_->overflows = overflows;
  d_->overflowsAt.start();
  return vertical ? overflows.first : overflows.second;
}

// Runs from cheap to costly: the role alone settles scroll panes, windows, applications and bars,
// then come the bars, and the overflow check only if neither bar exists. Ruling windows out by
// role keeps a bar somewhere inside one from making the whole window a scroll area.
bool Element::cachedIsScrollArea() const {
  const std::optional<uint> role = cachedRole();
  if (!role) return false;
  if (*role == RoleScrollPane) return true;
  switch (*role) {
    case RoleApplication: case RoleFrame: case RoleWindow: case RoleDialog: case RoleScrollBar:
      return false;
    default:
      return !cachedScrollBar(true).isNull() || !cachedScrollBar(false).isNull() || cachedOverflows(true) ||
             cachedOverflows(false);
  }
}

namespace {

struct ValueRange {
  double minimum = 0, maximum = 0, current = 0;
};

// Only a missing current value counts as failure. A missing limit reads as 0, so with both missing
// the range is empty.
std::optional<ValueRange> valueOf(const Target& t) {
  auto cur = property(t.service, t.path, kValue, QStringLiteral("CurrentValue"));
  if (!cur) return std::nullopt;
  ValueRange v;
  v.current = cur->toDouble();
  v.minimum = property(t.service, t.path, kValue, QStringLiteral("MinimumValue")).value_or(0).toDouble();
  v.maximum = property(t.service, t.path, kValue, QStringLiteral("MaximumValue")).value_or(0).toDouble();
  return v;
}

}  // namespace

AXError Element::attributeNames(QStringList* names) const {
  auto t = target(*this);
  if (!t) return AXError::InvalidElement;
  // The role is not used below. Asking for it tells an application that does not answer from one
  // with few attributes, which would otherwise get a short list and Success.
  auto role = cachedRole();
  if (!role) return AXError::CannotComplete;
  QStringList out = {QStringLiteral("AXRole"), QStringLiteral("AXTitle"), QStringLiteral("AXDescription"),
                     QStringLiteral("AXParent"), QStringLiteral("AXChildren"), QStringLiteral("AXEnabled")};
  const QStringList ifaces = cachedInterfaces();
  if (ifaces.contains(kComponent)) out << QStringLiteral("AXPosition") << QStringLiteral("AXSize");
  if (ifaces.contains(kValue)) out << QStringLiteral("AXValue") << QStringLiteral("AXMinValue") << QStringLiteral("AXMaxValue");
  if (ifaces.contains(kText) || ifaces.contains(kTable)) out << QStringLiteral("AXContentOrigin");
  // Listed only while the bar exists, so the names may differ between two calls on the same
  // element.
  if (!cachedScrollBar(false).isNull()) out << QStringLiteral("AXHorizontalScrollBar");
  if (!cachedScrollBar(true).isNull()) out << QStringLiteral("AXVerticalScrollBar");
  *names = out;
  return AXError::Success;
}

// Writes the value only on Success. AttributeUnsupported means an unknown name, or an object
// without extents or a numeric value; NoValue means a known attribute that has nothing to give,
// such as a missing scroll bar.
AXError Element::attributeValue(const QString& attribute, QVariant* value) const {
  auto t = target(*this);
  if (!t) return AXError::InvalidElement;
  if (attribute == QLatin1String("AXRole")) {
    auto role = cachedRole();
    if (!role) return AXError::CannotComplete;
    *value = cachedIsScrollArea() ? QStringLiteral("AXScrollArea") : axRole(*role);
  } else if (attribute == QLatin1String("AXTitle") || attribute == QLatin1String("AXDescription")) {
    auto v = property(t->service, t->path, kAccessible,
                      attribute == QLatin1String("AXTitle") ? QStringLiteral("Name") : QStringLiteral("Description"));
    if (!v) return AXError::CannotComplete;
    *value = v->toString();
  } else if (attribute == QLatin1String("AXParent")) {
    // An application is the top of its tree, so a walk upwards ends here instead of going on into
    // the registry. An unknown role does not match and falls through to the bus query.
    if (cachedRole() == RoleApplication) return AXError::NoValue;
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
    // No states at all is taken as no answer, not as a disabled element.
    if (states.isEmpty()) return AXError::CannotComplete;
    *value = hasState(states, StateEnabled) || hasState(states, StateSensitive);
  } else if (attribute == QLatin1String("AXPosition") || attribute == QLatin1String("AXSize")) {
    auto r = extentsOf(*t);
    if (!r) return AXError::AttributeUnsupported;
    *value = attribute == QLatin1String("AXPosition") ? QVariant(r->topLeft()) : QVariant(r->size());
  } else if (attribute == QLatin1String("AXValue")) {
    auto v = valueOf(*t);
    if (!v) return AXError::AttributeUnsupported;
    if (cachedRole() == RoleScrollBar) {
      // A range of 0 to 2500 with the bar at 2100 gives 0.84. An empty range gives 0.0 instead of
      // a division by zero.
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
    const Element bar = cachedScrollBar(attribute == QLatin1String("AXVerticalScrollBar"));
    if (bar.isNull()) return AXError::NoValue;
    *value = QVariant::fromValue(bar);
  } else if (attribute == QLatin1String("AXContentOrigin")) {
    auto origin = contentOriginOf(*t, cachedInterfaces());
    if (!origin) return AXError::NoValue;
    *value = *origin;
  } else {
    return AXError::AttributeUnsupported;
  }
  return AXError::Success;
}

AXError Element::isAttributeSettable(const QString& attribute, bool* settable) const {
  auto t = target(*this);
  if (!t) return AXError::InvalidElement;
  *settable = attribute == QLatin1String("AXValue") && cachedInterfaces().contains(kValue);
  return AXError::Success;
}

// Mirrors the reading of "AXValue": a fraction of the range for a scroll bar, the toolkit's own
// units for anything else. The current range is read first, as the conversion needs it.
AXError Element::setAttributeValue(const QString& attribute, const QVariant& value) const {
  auto t = target(*this);
  if (!t) return AXError::InvalidElement;
  if (attribute != QLatin1String("AXValue")) return AXError::AttributeUnsupported;
  bool isNumber = false;
  const double requested = value.toDouble(&isNumber);
  if (!isNumber || !std::isfinite(requested)) return AXError::IllegalArgument;
  auto v = valueOf(*t);
  if (!v) return AXError::AttributeUnsupported;
  // From here on this name hides the target() function used above.
  double target = requested;
  if (cachedRole() == RoleScrollBar) {
    // With a range of 100 to 300, a request of 0.25 becomes 150.
    target = v->minimum + requested * (v->maximum - v->minimum);
    // Toolkits keep whole-pixel bars as integers and truncate what they are given: 0.84 of
    // 2500 must land on 2100, not 2099.
    if (v->minimum == std::floor(v->minimum) && v->maximum == std::floor(v->maximum))
      target = std::round(target);
  }
  // The Set call takes its value as a D-Bus variant; without the QDBusVariant wrapper a plain
  // double would be sent and the signature would not match.
  QDBusMessage r = call(t->service, t->path, kProperties, QStringLiteral("Set"),
                        {kValue, QStringLiteral("CurrentValue"), QVariant::fromValue(QDBusVariant(target))});
  // A successful Set returns no arguments, so the message type alone decides.
  return r.type() == QDBusMessage::ReplyMessage ? AXError::Success : errorOf(r);
}

namespace {
// Nullopt means the call failed; an empty list means the object answered and has no actions.
std::optional<QList<ActionInfo>> actionsOf(const Target& t) {
  QDBusMessage r = call(t.service, t.path, kAction, QStringLiteral("GetActions"));
  if (!ok(r)) return std::nullopt;
  return fromArgument<QList<ActionInfo>>(r.arguments().first());
}
}  // namespace

// An object that answers with no actions gives Success and an empty list, not ActionUnsupported.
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

// DoAction takes an index, not a name. The list is fetched anew each time, since an index from an
// older list could start a different action.
AXError Element::performAction(const QString& action) const {
  auto t = target(*this);
  if (!t) return AXError::InvalidElement;
  auto actions = actionsOf(*t);
  if (!actions) return AXError::ActionUnsupported;
  for (int i = 0; i < actions->size(); ++i)
    if (actions->at(i).name == action) {
      QDBusMessage r = call(t->service, t->path, kAction, QStringLiteral("DoAction"), {i});
      // The application may reply and still refuse: a false result counts as CannotComplete, just
      // like a failed call.
      return ok(r) && r.arguments().first().toBool() ? AXError::Success : AXError::CannotComplete;
    }
  return AXError::ActionUnsupported;
}

AXError Element::elementAtPosition(float x, float y, Element* out) const {
  auto t = target(*this);
  if (!t) return AXError::InvalidElement;
  // Our own windows answer from the thread that would be asking: never ask them.
  if (isOwnService(t->service)) return AXError::CannotComplete;
  const Mapping m = mapping();
  const QPointF point(x, y);
  // The same place in two units: the point is compared with extentsOf(), the pixel goes out in the
  // bus call.
  const QPoint pixel = m.toPixel(point);
  // An application has no position of its own: start from its top-level window under the
  // point, then descend child by child.
  Element current;
  for (const Element& window : childrenOf(*t)) {
    auto wt = target(window);
    if (!wt) continue;
    auto r = extentsOf(*wt);
    // A hidden window can still report extents over the point, so it must also be showing. The
    // first match in child order is taken.
    if (r && r->contains(point) && hasState(statesOf(*wt), StateShowing)) {
      current = window;
      break;
    }
  }
  if (current.isNull()) return AXError::NoValue;
  // The limit ends the descent even if objects keep naming one another in a circle.
  for (int depth = 0; depth < 64; ++depth) {
    auto ct = target(current);
    if (!ct) break;
    QDBusMessage r = call(ct->service, ct->path, kComponent, QStringLiteral("GetAccessibleAtPoint"),
                          {pixel.x(), pixel.y(), uint(0)});
    // A failure here is not an error for the caller: the deepest element reached so far is
    // returned with Success.
    if (!ok(r)) break;
    const ObjectRef ref = fromArgument<ObjectRef>(r.arguments().first());
    const Element next = Element::fromObject(ref.service, ref.path.path());
    // No object, or the same one again, means that nothing lies deeper at this point.
    if (next.isNull() || next == current) break;
    current = next;
  }
  *out = current;
  return AXError::Success;
}

// The order keeps the wheel as a last resort: a known bar gives Success and a view without
// overflow gives NoValue, both before anything on the screen is touched.
AXError Element::revealScrollBar(bool vertical, quint32 topLevelWindow) const {
  auto t = target(*this);
  if (!t) return AXError::InvalidElement;
  if (!cachedScrollBar(vertical).isNull()) return AXError::Success;
  if (!cachedOverflows(vertical)) return AXError::NoValue;
  const Element bar = atspi::revealScrollBar(*t, vertical, topLevelWindow);
  if (bar.isNull()) return AXError::CannotComplete;
  QMutexLocker lock(&d_->cacheMutex);
  d_->revealedBars[vertical ? 0 : 1] = bar;
  // Dropping the cached pair makes the next cachedScrollBar() search again and pick up the new
  // bar; otherwise the remembered null could hide it for up to a second.
  d_->bars.reset();
  return AXError::Success;
}

// Asks the session bus, where the switch lives, so this works without a connection to the
// accessibility bus.
bool isAPIEnabled() {
  QDBusConnection session = QDBusConnection::sessionBus();
  if (!session.isConnected()) return false;
  QDBusMessage m = QDBusMessage::createMethodCall(QStringLiteral("org.a11y.Bus"), QStringLiteral("/org/a11y/bus"),
                                                  kProperties, QStringLiteral("Get"));
  m.setArguments({QStringLiteral("org.a11y.Status"), QStringLiteral("IsEnabled")});
  QDBusMessage r = session.call(m, QDBus::Block, kCallTimeoutMs);
  // The property arrives wrapped in a D-Bus variant, so it is unwrapped once before being read as
  // a bool.
  return ok(r) && r.arguments().first().value<QDBusVariant>().variant().toBool();
}

// The registry's role serves only as a ping; its value is ignored and just the arrival of a reply
// counts.
bool isProcessTrusted() {
  auto c = bus();
  if (!c) return false;
  QDBusMessage r = call(kRegistry, kRootPath, kAccessible, QStringLiteral("GetRole"));
  return ok(r);
}

// Applications whose process cannot be found are left out. A process registered twice appears
// twice, as duplicates are not removed.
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

// This process may be on the bus itself, so its own id does not count. The ids of all applications
// are gathered before the first comparison.
bool hasOtherApplications() {
  const qint32 self = qint32(::getpid());
  for (qint32 pid : applicationPids())
    if (pid != self) return true;
  return false;
}

}  // namespace platform::a11y
