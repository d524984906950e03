/*
 * Turns numeric types into cursors and keeps the chosen one on top of the application's cursor
 * stack. Image cursors are built on first use and kept, which saves work and also lets a later
 * request be recognised as the cursor already showing.
 */
#include "select/ZRCursor.h"

#include <mutex>

#include "flow/ZRImage.h"
#include "platform/ui/CursorStack.h"

static void initSelectImages() { Q_INIT_RESOURCE(select_images); }

namespace {

std::mutex g_mutex;
ZRCursor* g_instance = nullptr;

// Null stands for no image: cursorOfType answers 2 with the I-beam before asking, and 0 or
// anything past 15 becomes the arrow.
const char* imageOfType(quint64 type) {
  static const char* const kImages[] = {
      nullptr,           "move_cursor",      nullptr,           "sightingTelescopeCursor", "resize_cursor_0",
      "resize_cursor_45", "resize_cursor_90",  "resize_cursor_135", "rotate_cursor_0",        "rotate_cursor_45",
      "rotate_cursor_90", "rotate_cursor_135", "rotate_cursor_180", "rotate_cursor_225",      "rotate_cursor_270",
      "rotate_cursor_315"};
  return type < std::size(kImages) ? kImages[type] : nullptr;
}

bool sameCursor(const QCursor& a, const QCursor& b) {
  if (a.shape() != b.shape()) return false;
  if (a.shape() != Qt::BitmapCursor) return true;
  // The cache key identifies a pixmap, not its contents, so equal pictures loaded twice would
  // differ. The comparison works because made_ hands out the same pixmap each time.
  return a.pixmap().cacheKey() == b.pixmap().cacheKey() && a.hotSpot() == b.hotSpot();
}

}  // namespace

ZRCursor* ZRCursor::sharedInstance() {
  std::lock_guard lock(g_mutex);
  if (!g_instance) g_instance = new ZRCursor;
  return g_instance;
}

void ZRCursor::resetSharedInstanceForTesting() {
  std::lock_guard lock(g_mutex);
  delete g_instance;
  g_instance = nullptr;
}

QCursor ZRCursor::cursorOfType(quint64 type) {
  if (type == 2) return platform::CursorStack::iBeam();
  const char* image = imageOfType(type);
  if (!image) return platform::CursorStack::arrow();
  auto it = made_.find(type);
  if (it == made_.end()) {
    static const bool resources = (initSelectImages(), true);
    (void)resources;
    it = made_.insert(type, platform::CursorStack::fromImage(ZRImage::imageNamed(QString::fromLatin1(image)),
                                                             QPointF(10, 10)));
  }
  return *it;
}

void ZRCursor::setCursorType(quint64 type) {
  const QCursor cursor = cursorOfType(type);
  if (!sameCursor(cursor, platform::CursorStack::current())) {
    // Popping first keeps the changes from piling up on the stack.
    platform::CursorStack::pop();
    platform::CursorStack::push(cursor);
  }
  cursorType_ = type;
}

void ZRCursor::restoreSystemCursor() {
  cursorType_ = 0;
  platform::CursorStack::set(platform::CursorStack::arrow());
}
