#pragma once
// The one place in the editor that changes the mouse pointer. Callers name a style; the
// manager builds and caches the style's cursor, replaces the top of the application's cursor
// stack with it and remembers the style, so a repeated request costs nothing. It also keeps
// the restore style: the pointer of the current tool, to which callers return after a hover
// cursor. Main thread only.
#include <QCursor>
#include <QImage>
#include <QtGlobal>
#include <array>
#include <optional>

enum CursorStyle : quint64 {
  CursorStyleNormal = 0,
  CursorStyleDraw = 1,
  CursorStyleBrush = 2,
  CursorStyleText = 3,
  CursorStyleMove = 4,
  CursorStyleResize0 = 5,  // 5 to 8: resize at 0, 45, 90 and 135 degrees
  CursorStyleRotate0 = 9,  // 9 to 16: rotate at 0, 45, ..., 315 degrees
  CursorStyleLast = 16,
};

class Cursor {
 public:
  static Cursor* sharedInstance();
  static void resetSharedInstanceForTesting();

  void setCursorStyle(quint64 style);
  // Back to the restore style, if another style is on screen.
  void restore();
  // Puts the restore style's cursor on screen even when it is already the remembered style.
  void forceRestore();
  // The screen changes only at the next restore or forceRestore.
  void setRestoreStyle(quint64 style) { restoreStyle_ = style; }
  // Stores the weight (truncated) and rebuilds the brush cursor when it changed; the brush
  // becomes the restore style either way.
  void setBrushRestoreStyle(double weight);

  // The cursor of a style; fetching the draw, brush or text cursor makes it the restore style.
  QCursor cursorOfStyle(quint64 style);
  static QCursor brushCursorOfWeight(quint64 weight);
  // A ring of diameter `weight` points with a white halo, in a (weight + 2)-point square.
  static QImage brushImageOfWeight(quint64 weight);

  QCursor normalCursor() { return cursorOfStyle(CursorStyleNormal); }
  QCursor drawCursor() { return cursorOfStyle(CursorStyleDraw); }
  QCursor brushCursor() { return cursorOfStyle(CursorStyleBrush); }
  QCursor textCursor() { return cursorOfStyle(CursorStyleText); }
  QCursor moveCursor() { return cursorOfStyle(CursorStyleMove); }

  quint64 cursorStyle() const { return cursorStyle_; }
  quint64 restoreStyle() const { return restoreStyle_; }
  quint64 brushWeight() const { return brushWeight_; }
  // The pointer is over a view in front of the canvas; the tool strip keeps it up to date.
  bool inForegroundView() const { return inForegroundView_; }
  void setInForegroundView(bool v) { inForegroundView_ = v; }

 private:
  Cursor() = default;
  void show(const QCursor& cursor);

  bool inForegroundView_ = false;
  std::array<std::optional<QCursor>, CursorStyleLast + 1> cursors_;
  quint64 cursorStyle_ = 0;
  quint64 restoreStyle_ = 0;
  quint64 brushWeight_ = 0;
};
