#include "platform/a11y/HiddenScrollBars.h"

#include <QDBusVariant>
#include <QObject>
#include <QThread>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <mutex>

#include "platform/x11/WheelInput.h"

namespace platform::a11y::atspi {

namespace {

constexpr uint kRoleTreeItem = 91;
// How long the view's program has to take the wheel and say its bar moved.
constexpr auto kBarAnswer = std::chrono::milliseconds(3000);
const QString kRegistryPath = QStringLiteral("/org/a11y/atspi/registry");
const QString kRegistryInterface = QStringLiteral("org.a11y.atspi.Registry");
const QString kValueEvent = QStringLiteral("object:property-change:accessible-value");
const QString kEventObject = QStringLiteral("org.a11y.atspi.Event.Object");

bool isItemView(uint role, const QStringList& interfaces) {
  return interfaces.contains(kTable) && interfaces.contains(kComponent) &&
         (role == RoleList || role == RoleListBox || role == RoleTable || role == RoleTree || role == RoleTreeTable);
}

std::optional<int> tableCount(const Target& t, const char* name) {
  auto v = property(t.service, t.path, kTable, QString::fromLatin1(name));
  if (!v) return std::nullopt;
  return v->toInt();
}

Element cellAt(const Target& t, int row, int column) {
  QDBusMessage r = call(t.service, t.path, kTable, QStringLiteral("GetAccessibleAt"), {row, column});
  if (!ok(r)) return {};
  const ObjectRef ref = fromArgument<ObjectRef>(r.arguments().first());
  return Element::fromObject(ref.service, ref.path.path());
}

std::optional<QRectF> extentsOfCell(const Element& cell) {
  auto t = target(cell);
  if (!t) return std::nullopt;
  auto r = extentsOf(*t);
  // A toolkit that gives cells out of sight no place gives them none, or one at the ends of
  // the integers.
  constexpr double kFar = 1e6;
  if (!r || r->isEmpty() || std::fabs(r->x()) > kFar || std::fabs(r->y()) > kFar) return std::nullopt;
  return r;
}

// The value changes one application announces while this lives. The bus hands signals to a
// thread with an event loop: the asking thread (a worker) has none, so this keeps one.
class ChangeSink : public QObject {
  Q_OBJECT
 public:
  std::mutex mutex;
  std::condition_variable changed;
  QStringList paths;

 public slots:
  void propertyChange(const QDBusMessage& message) {
    if (message.arguments().value(0).toString() != QLatin1String("accessible-value")) return;
    {
      std::lock_guard lock(mutex);
      paths.append(message.path());
    }
    changed.notify_all();
  }
};

class ValueChanges {
 public:
  explicit ValueChanges(const QString& service) : service_(service) {
    auto c = bus();
    if (!c) return;
    thread_.start();
    sink_ = new ChangeSink;
    sink_->moveToThread(&thread_);
    connected_ = c->connect(service, QString(), kEventObject, QStringLiteral("PropertyChange"), sink_,
                            SLOT(propertyChange(QDBusMessage)));
    // Toolkits announce only the events someone listens for.
    const QDBusMessage r = call(kRegistry, kRegistryPath, kRegistryInterface, QStringLiteral("RegisterEvent"),
                                {kValueEvent, QStringList(), QString()});
    registered_ = r.type() == QDBusMessage::ReplyMessage;
  }
  ~ValueChanges() {
    if (registered_) call(kRegistry, kRegistryPath, kRegistryInterface, QStringLiteral("DeregisterEvent"), {kValueEvent});
    if (auto c = bus(); c && connected_)
      c->disconnect(service_, QString(), kEventObject, QStringLiteral("PropertyChange"), sink_,
                    SLOT(propertyChange(QDBusMessage)));
    thread_.quit();
    thread_.wait();
    delete sink_;
  }
  bool isListening() const { return connected_ && registered_; }
  // The next object whose value changed; empty once the deadline has passed.
  QString next(std::chrono::steady_clock::time_point deadline) {
    std::unique_lock lock(sink_->mutex);
    if (!sink_->changed.wait_until(lock, deadline, [&] { return !sink_->paths.isEmpty(); })) return {};
    return sink_->paths.takeFirst();
  }

 private:
  QString service_;
  QThread thread_;
  ChangeSink* sink_ = nullptr;
  bool connected_ = false, registered_ = false;
};

std::optional<bool> barIsVertical(const Target& bar) {
  const QList<uint> states = statesOf(bar);
  if (hasState(states, StateVertical)) return true;
  if (hasState(states, StateHorizontal)) return false;
  const QRectF r = extentsOf(bar).value_or(QRectF());
  if (!(r.width() > 1 && r.height() > 1)) return std::nullopt;
  return r.height() > r.width();
}

// Whether the object is a bar of that orientation held by the view: Qt puts each bar in a
// small container whose parent is the view.
bool isBarOf(const Target& candidate, const Target& view, bool vertical) {
  if (roleOf(candidate) != RoleScrollBar || !interfacesOf(candidate).contains(kValue)) return false;
  if (barIsVertical(candidate) != vertical) return false;
  Target up = candidate;
  for (int depth = 0; depth < 3; ++depth) {
    auto v = property(up.service, up.path, kAccessible, QStringLiteral("Parent"));
    if (!v) return false;
    const ObjectRef ref = fromArgument<ObjectRef>(*v);
    if (ref.service != view.service) return false;
    up.path = ref.path.path();
    if (up.path == view.path) return true;
  }
  return false;
}

// A point over one of the view's cells (window-list points): where the pointer already is if
// it is over one, else one in the view's middle band.
std::optional<QPointF> pointOverCell(const Target& view, const QRectF& extents, const QPointF& pointer) {
  const Mapping m = mapping();
  QList<QPointF> candidates{pointer};
  for (double fy : {0.5, 0.3, 0.7})
    for (double fx : {0.4, 0.2})
      candidates.append(QPointF(extents.x() + extents.width() * fx, extents.y() + extents.height() * fy));
  for (const QPointF& p : candidates) {
    if (!extents.contains(p)) continue;
    const QPoint pixel = m.toPixel(p);
    QDBusMessage r = call(view.service, view.path, kComponent, QStringLiteral("GetAccessibleAtPoint"), {pixel.x(), pixel.y(), uint(0)});
    if (!ok(r)) continue;
    const ObjectRef ref = fromArgument<ObjectRef>(r.arguments().first());
    if (ref.service != view.service || ref.path.path() == view.path || ref.path.path() == kNullPath) continue;
    const Target hit{ref.service, ref.path.path()};
    const std::optional<uint> role = roleOf(hit);
    if (role == RoleListItem || role == RoleTableCell || role == kRoleTreeItem) return p;
  }
  return std::nullopt;
}

bool setValue(const Target& bar, double value) {
  QDBusMessage r = call(bar.service, bar.path, kProperties, QStringLiteral("Set"),
                        {kValue, QStringLiteral("CurrentValue"), QVariant::fromValue(QDBusVariant(value))});
  return r.type() == QDBusMessage::ReplyMessage;
}

// Sets the bar where the first cell stands at `want` again (y for a vertical bar, x for a
// horizontal one). The content moves up and left as the value grows, so the cell's place
// falls as the value rises: halving finds it.
void putBack(const Target& bar, const Element& first, bool vertical, double want) {
  auto coordinate = [&]() -> std::optional<double> {
    auto r = extentsOfCell(first);
    if (!r) return std::nullopt;
    return vertical ? r->y() : r->x();
  };
  const double low = property(bar.service, bar.path, kValue, QStringLiteral("MinimumValue")).value_or(0).toDouble();
  const double high = property(bar.service, bar.path, kValue, QStringLiteral("MaximumValue")).value_or(0).toDouble();
  if (!(high > low)) return;
  const bool whole = low == std::floor(low) && high == std::floor(high);
  double lo = low, hi = high;
  constexpr double kSame = 1e-6;
  for (int i = 0; i < 64 && (whole ? lo < hi : hi - lo > 1e-3); ++i) {
    const double mid = whole ? std::floor((lo + hi) / 2) : (lo + hi) / 2;
    if (!setValue(bar, mid)) return;
    const std::optional<double> at = coordinate();
    if (!at) return;
    if (*at > want + kSame) lo = whole ? mid + 1 : mid;
    else hi = mid;
  }
  setValue(bar, whole ? lo : hi);
}

}  // namespace

Overflow itemViewOverflows(const Target& view, uint role, const QStringList& interfaces) {
  if (!isItemView(role, interfaces)) return {};
  // A view in a scroll pane (GTK's) is moved by the pane's bars.
  if (auto parent = property(view.service, view.path, kAccessible, QStringLiteral("Parent"))) {
    const ObjectRef ref = fromArgument<ObjectRef>(*parent);
    if (auto up = target(Element::fromObject(ref.service, ref.path.path())); up && roleOf(*up) == RoleScrollPane)
      return {};
  }
  const int rows = tableCount(view, "NRows").value_or(0), columns = tableCount(view, "NColumns").value_or(0);
  if (rows <= 0 || columns <= 0) return {};
  auto extents = extentsOf(view);
  auto first = extentsOfCell(cellAt(view, 0, 0));
  if (!extents || !first) return {};
  auto lastRow = extentsOfCell(cellAt(view, rows - 1, 0));
  auto lastColumn = columns > 1 ? extentsOfCell(cellAt(view, 0, columns - 1)) : first;
  // Beyond its frame, or more than it could show.
  constexpr double kRoom = 0.5;
  Overflow out;
  out.vertical = lastRow && (first->top() < extents->top() - kRoom || lastRow->bottom() > extents->bottom() + kRoom ||
                             lastRow->bottom() - first->top() > extents->height());
  out.horizontal = lastColumn && (first->left() < extents->left() - kRoom || lastColumn->right() > extents->right() + kRoom ||
                                  lastColumn->right() - first->left() > extents->width());
  return out;
}

Element revealScrollBar(const Target& view, bool vertical, quint32 topLevelWindow) {
  if (isOwnService(view.service)) return {};
  const int rows = tableCount(view, "NRows").value_or(0), columns = tableCount(view, "NColumns").value_or(0);
  if (rows <= 0 || columns <= 0) return {};
  const Element first = cellAt(view, 0, 0);
  auto extents = extentsOf(view);
  auto start = extentsOfCell(first);
  auto last = extentsOfCell(vertical ? cellAt(view, rows - 1, 0) : cellAt(view, 0, columns - 1));
  if (!extents || !start || !last) return {};
  // Toward the content's end unless its end already shows.
  const bool towardEnd = vertical ? last->bottom() > extents->bottom() : last->right() > extents->right();
  const x11::Wheel wheel = vertical ? (towardEnd ? x11::Wheel::Down : x11::Wheel::Up)
                                    : (towardEnd ? x11::Wheel::Right : x11::Wheel::Left);
  const Mapping m = mapping();
  const std::optional<QPoint> pointer = x11::pointerPosition();
  const QPointF pointerPoints = pointer ? (QPointF(*pointer) - m.origin) / m.scale : QPointF(-1e9, -1e9);
  const std::optional<QPointF> point = pointOverCell(view, *extents, pointerPoints);
  if (!point) return {};
  const QPoint pixel = m.toPixel(*point);

  ValueChanges changes(view.service);
  if (!changes.isListening()) return {};
  // The program hears of our listener before it takes the wheel: it answers a call made after
  // the registry told it only once it has been told.
  if (!roleOf(view)) return {};
  if (!x11::turnWheel(pixel, wheel, topLevelWindow)) return {};
  const auto deadline = std::chrono::steady_clock::now() + kBarAnswer;
  for (QString path = changes.next(deadline); !path.isEmpty(); path = changes.next(deadline)) {
    const Target candidate{view.service, path};
    if (!isBarOf(candidate, view, vertical)) continue;
    putBack(candidate, first, vertical, vertical ? start->y() : start->x());
    return Element::fromObject(candidate.service, candidate.path);
  }
  return {};
}

}  // namespace platform::a11y::atspi

#include "HiddenScrollBars.moc"
