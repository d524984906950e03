#pragma once
// What makes an element a scroll area on the bus, its bars, and where its content stands.
// Internal to the layer.
#include <QPointF>
#include <QStringList>
#include <optional>

#include "platform/a11y/AtspiBus.h"

namespace platform::a11y::atspi {

// The element's showing scroll bar of one orientation: a child, or the child of a small plain
// container child (Qt gives each bar one). Hidden bars (a policy that never shows them) move
// nothing the user sees and do not count. Null when there is none.
Element scrollBarOf(const Target& t, bool vertical);
// Where the element's content stands now (its top left, window-list points), taken from what
// moves as it scrolls: a text's first character, or a table's, list's or tree's first cell.
// None for other elements.
std::optional<QPointF> contentOriginOf(const Target& t, const QStringList& interfaces);

}  // namespace platform::a11y::atspi
