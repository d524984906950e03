#include "flow/ZRServerClock.h"

#include <QByteArray>
#include <algorithm>
#include <cstdlib>
#include <cstring>

ZRServerClock::ZRServerClock(xcb_connection_t* c) : c_(c) {
  const xcb_query_extension_reply_t* ext = xcb_get_extension_data(c, &xcb_sync_id);
  if (!ext || !ext->present) return;
  free(xcb_sync_initialize_reply(c, xcb_sync_initialize(c, 3, 1), nullptr));
  xcb_sync_list_system_counters_reply_t* list =
      xcb_sync_list_system_counters_reply(c, xcb_sync_list_system_counters(c), nullptr);
  if (!list) return;
  // Each counter is its id, resolution, name length and name, padded to 4 bytes; xcb's own
  // iterator pads the names wrongly.
  const auto* at = reinterpret_cast<const uint8_t*>(list + 1);
  const auto* end = reinterpret_cast<const uint8_t*>(list) + sizeof *list + size_t(list->length) * 4;
  for (uint32_t k = 0; k < list->counters_len && end - at >= 14; ++k) {
    uint32_t id;
    uint16_t length;
    memcpy(&id, at, 4);
    memcpy(&length, at + 12, 2);
    if (end - at - 14 < length) break;
    if (QByteArray(reinterpret_cast<const char*>(at) + 14, length) == "SERVERTIME") counter_ = id;
    at += (14 + length + 3) & ~3;
  }
  free(list);
  Clock::duration quickest = Clock::duration::max();
  for (int k = 0; k < 8 && counter_; ++k) {
    const Clock::time_point sent = Clock::now();
    const std::optional<qint64> ms = read(ask());
    const Clock::time_point received = Clock::now();
    if (!ms) counter_ = 0;
    if (!ms || received - sent >= quickest) continue;
    quickest = received - sent;
    offset_ = sent + quickest / 2 - std::chrono::milliseconds(*ms);
  }
}

xcb_sync_query_counter_cookie_t ZRServerClock::ask() {
  return counter_ ? xcb_sync_query_counter(c_, counter_) : xcb_sync_query_counter_cookie_t{0};
}

ZRServerClock::Clock::time_point ZRServerClock::answered(xcb_sync_query_counter_cookie_t asked,
                                                         Clock::time_point sent, Clock::time_point received) {
  const std::optional<qint64> ms = read(asked);
  if (!ms) return received;
  // The count is whole milliseconds: the middle of the one it names.
  return std::clamp(offset_ + std::chrono::milliseconds(*ms) + std::chrono::microseconds(500), sent, received);
}

std::optional<qint64> ZRServerClock::read(xcb_sync_query_counter_cookie_t asked) {
  if (!asked.sequence) return std::nullopt;
  xcb_sync_query_counter_reply_t* r = xcb_sync_query_counter_reply(c_, asked, nullptr);
  if (!r) return std::nullopt;
  const qint64 ms = qint64(r->counter_value.hi) << 32 | r->counter_value.lo;
  free(r);
  return ms;
}
