/*
 * Hands out the overlay's colours from one instance made on first request. Each getter passes its
 * own slot and a fallback to orDefault, which fills an empty slot, so a default is then kept just
 * as a set colour is. The mutex covers making and deleting the instance, not the colour slots.
 */
#include "select/ZRSelectTheme.h"

#include <mutex>

namespace {

std::mutex g_mutex;
ZRSelectTheme* g_instance = nullptr;

// The slot comes by reference because the fallback is written into it, which is why the getters
// are not const.
QColor orDefault(std::optional<QColor>& slot, const QColor& fallback) {
  if (!slot) slot = fallback;
  return *slot;
}

}  // namespace

ZRSelectTheme* ZRSelectTheme::sharedInstance() {
  std::lock_guard lock(g_mutex);
  if (!g_instance) g_instance = new ZRSelectTheme;
  return g_instance;
}

// Pointers obtained from sharedInstance earlier dangle after this; the next call makes a new
// instance with empty slots.
void ZRSelectTheme::resetSharedInstanceForTesting() {
  std::lock_guard lock(g_mutex);
  delete g_instance;
  g_instance = nullptr;
}

QColor ZRSelectTheme::selectedItemBackgroundColor() {
  return orDefault(selectedItemBackgroundColor_, QColor::fromRgbF(0, 0, 0, 0.15f));
}

QColor ZRSelectTheme::selectedItemInnerFillColor() {
  return orDefault(selectedItemInnerFillColor_, QColor::fromRgbF(2 / 3.0f, 2 / 3.0f, 2 / 3.0f, 0.1f));
}

QColor ZRSelectTheme::selectedItemStrokeColor() { return orDefault(selectedItemStrokeColor_, QColor(0x12, 0xb7, 0xf5)); }

QColor ZRSelectTheme::selectedItemControlPointStrokeColor() {
  return orDefault(selectedItemControlPointStrokeColor_, QColor(0x12, 0xb7, 0xf5));
}

QColor ZRSelectTheme::magnifierCrossColor() {
  return orDefault(magnifierCrossColor_, QColor::fromRgbF(117 / 255.0f, 212 / 255.0f, 247 / 255.0f, 1.0f));
}

QColor ZRSelectTheme::toolbarBackgroundColor() { return orDefault(toolbarBackgroundColor_, QColor(Qt::white)); }

QColor ZRSelectTheme::toolbarTimeFontColor() { return orDefault(toolbarTimeFontColor_, QColor(0x65, 0x65, 0x65)); }
