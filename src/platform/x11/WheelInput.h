#pragma once
// One turn of the wheel, as the user's own, for programs whose views can be moved by nothing
// else: the X server's test extension (XTest) sends it to whatever window shows at the point.
#include <QPoint>
#include <QtGlobal>
#include <optional>

namespace platform::x11 {

// The wheel's buttons: 4 up, 5 down, 6 left, 7 right.
enum class Wheel { Up = 4, Down = 5, Left = 6, Right = 7 };

// Turns the wheel one notch at a pixel of the root window, to the program that shows
// `topLevel` (its window, or the window manager's frame around it) there. Our own windows over
// that point (an overlay, a tip) let the pointer through for that moment; the pointer moves
// there only if it is elsewhere, and goes back where it was. False, with nothing sent, without
// XTest or when another window than that program's still shows at the point.
bool turnWheel(QPoint rootPixel, Wheel wheel, quint32 topLevel);

// Where the pointer is, in pixels of the root window; none without a display.
std::optional<QPoint> pointerPosition();

}  // namespace platform::x11
