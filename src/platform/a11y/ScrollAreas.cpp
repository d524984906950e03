#include "platform/a11y/ScrollAreas.h"

#include <cmath>

namespace platform::a11y::atspi {

namespace {

// Children looked at for bars: all of a few, else the first and the last ones (toolkits list
// bars after the content; a list of thousands of rows is not walked).
QList<int> indexesToLookAt(int count) {
  QList<int> out;
  constexpr int kAll = 16, kFirst = 4, kLast = 8;
  for (int i = 0; i < count; ++i)
    if (count <= kAll || i < kFirst || i >= count - kLast) out.append(i);
  return out;
}

bool isContainer(uint role) { return role == RoleFiller || role == RolePanel || role == RoleViewport; }

// The orientation of a showing bar; none for a hidden one.
std::optional<bool> showingBarIsVertical(const Target& bar) {
  const QList<uint> states = statesOf(bar);
  if (!hasState(states, StateShowing)) return std::nullopt;
  const QRectF r = extentsOf(bar).value_or(QRectF());
  if (!(r.width() > 1 && r.height() > 1)) return std::nullopt;
  if (hasState(states, StateVertical)) return true;
  if (hasState(states, StateHorizontal)) return false;
  return r.height() > r.width();
}

// Whether the bar moves something of the element beside it: the bar's own container (all
// bar) scrolls nothing.
bool scrollsBeside(const Target& t, const Target& bar, bool vertical) {
  const QRectF outer = extentsOf(t).value_or(QRectF()), inner = extentsOf(bar).value_or(QRectF());
  constexpr double kRoom = 8;
  return vertical ? outer.width() - inner.width() >= kRoom : outer.height() - inner.height() >= kRoom;
}

}  // namespace

Element scrollBarOf(const Target& t, bool vertical) {
  const int count = childCountOf(t).value_or(0);
  for (int i : indexesToLookAt(count)) {
    const Element child = childAt(t, i);
    auto ct = target(child);
    if (!ct) continue;
    const std::optional<uint> role = roleOf(*ct);
    if (!role) continue;
    if (*role == RoleScrollBar) {
      if (showingBarIsVertical(*ct) == vertical && scrollsBeside(t, *ct, vertical)) return child;
      continue;
    }
    if (!isContainer(*role)) continue;
    // A container of a bar holds that bar alone.
    const int inner = childCountOf(*ct).value_or(0);
    if (inner < 1 || inner > 2) continue;
    for (int j = 0; j < inner; ++j) {
      const Element grandchild = childAt(*ct, j);
      auto gt = target(grandchild);
      if (gt && roleOf(*gt) == RoleScrollBar && showingBarIsVertical(*gt) == vertical && scrollsBeside(t, *gt, vertical))
        return grandchild;
    }
  }
  return {};
}

std::optional<QPointF> contentOriginOf(const Target& t, const QStringList& interfaces) {
  if (interfaces.contains(kText)) {
    // x, y, width, height of the first character, in screen pixels.
    QDBusMessage r = call(t.service, t.path, kText, QStringLiteral("GetCharacterExtents"), {0, uint(0)});
    if (r.type() != QDBusMessage::ReplyMessage || r.arguments().size() < 4) return std::nullopt;
    const Extents e{r.arguments()[0].toInt(), r.arguments()[1].toInt(), r.arguments()[2].toInt(),
                    r.arguments()[3].toInt()};
    // An empty text has no first character to follow.
    if (e.width <= 0 && e.height <= 0) return std::nullopt;
    return toPoints(e).topLeft();
  }
  if (interfaces.contains(kTable)) {
    QDBusMessage r = call(t.service, t.path, kTable, QStringLiteral("GetAccessibleAt"), {0, 0});
    if (!ok(r)) return std::nullopt;
    const ObjectRef ref = fromArgument<ObjectRef>(r.arguments().first());
    auto cell = target(Element::fromObject(ref.service, ref.path.path()));
    if (!cell) return std::nullopt;
    // A cell scrolled out of sight may be given no place, or one at the ends of the integers.
    auto extents = extentsOf(*cell);
    constexpr double kFar = 1e6;
    if (!extents || extents->isEmpty() || std::fabs(extents->x()) > kFar || std::fabs(extents->y()) > kFar)
      return std::nullopt;
    return extents->topLeft();
  }
  return std::nullopt;
}

}  // namespace platform::a11y::atspi
