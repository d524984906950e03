#pragma once
// One on-screen window as a display's selection overlay saw it when it opened, or the
// "Desktop" pseudo-entry that stands for the whole display.
#include <QRectF>
#include <QString>

struct ZRSelectWindowInfo {
  quint32 displayID = 0;   // the overlay's display (0 for "Desktop")
  QRectF windowFrame;      // the whole window, points, origin at the display's lower left, y up
  QRectF windowWithShadowFrame;
  quint32 windowID = 0;    // all bits set for "Desktop"
  qint32 pid = 0;          // -1 for "Desktop"
  qint32 level = 0;        // -1 for "Desktop"
  QString name;            // the owner's name; "Desktop" for the pseudo-entry

  bool isDesktop() const { return windowID == 0xffffffffu && name == QLatin1String("Desktop"); }
};
