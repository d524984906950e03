#pragma once
// The recording overlay's mouse cursors, made once from the library's images (hot spot at
// (10, 10)) and switched through the application's cursor stack. A singleton that lives for
// the process; tests reset it. Main thread.
//
// Types: 0 arrow, 1 move, 2 I-beam, 3 cross-hair ("sightingTelescopeCursor"), 4 to 7 resize
// at 0, 45, 90 and 135 degrees, 8 to 15 rotate at 0 to 315 degrees; any other type the arrow.
#include <QCursor>
#include <QHash>

class ZRCursor {
 public:
  static ZRCursor* sharedInstance();
  static void resetSharedInstanceForTesting();

  QCursor cursorOfType(quint64 type);
  // Shows the type's cursor: unless it already shows, the top of the cursor stack is replaced.
  // The type is kept either way.
  void setCursorType(quint64 type);
  // The arrow, set directly; the type becomes 0.
  void restoreSystemCursor();
  quint64 cursorType() const { return cursorType_; }

  QCursor moveCursor() { return cursorOfType(1); }
  QCursor sightingTelescopeCursor() { return cursorOfType(3); }
  QCursor resize0Cursor() { return cursorOfType(4); }
  QCursor resize45Cursor() { return cursorOfType(5); }
  QCursor resize90Cursor() { return cursorOfType(6); }
  QCursor resize135Cursor() { return cursorOfType(7); }

 private:
  ZRCursor() = default;
  QHash<quint64, QCursor> made_;
  quint64 cursorType_ = 0;
};
