#pragma once
// Item views whose toolkit keeps their scroll bars out of the accessible tree (Qt's list,
// table and tree views list their cells alone), and how their bars are found all the same.
// Internal to the layer.
#include <QStringList>

#include "platform/a11y/AtspiBus.h"

namespace platform::a11y::atspi {

// Whether the element is an item view (a list, table or tree with the Table interface) whose
// cells reach past its own extents, down and across: there is more than it shows.
struct Overflow {
  bool vertical = false, horizontal = false;
};
Overflow itemViewOverflows(const Target& view, uint role, const QStringList& interfaces);

// The view's scroll bar of that orientation, found from the value change its toolkit announces
// when the wheel turns one notch over one of the view's cells. The view's content is put back
// where it stood, to the pixel, by the bar itself. Null when no bar of the view answered.
Element revealScrollBar(const Target& view, bool vertical, quint32 topLevelWindow);

}  // namespace platform::a11y::atspi
