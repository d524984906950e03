#include "gif/GifColorTable.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "gif/GifColor.h"
#include "gif/GifExceptions.h"
#include "gif/GifImageFrame.h"
#include "gif/GifMutableColorArray.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace {
constexpr unsigned int kMaxEntries = 256;
constexpr unsigned int kGrowth = 3;
constexpr const char* kIndexReason = "The specified color index was beyond the bounds of the color table.";

// Colours closer than this count as one, as in the sampled colour array.
constexpr unsigned int kSameColour = 5;

bool nearAny(const std::vector<GifColor>& colours, GifColor colour) {
  for (GifColor c : colours)
    if (GifColorVariance(c, colour) < kSameColour) return true;
  return false;
}

// A stray pixel or two takes no entry of its own.
constexpr uint64_t kFewPixels = 16;

inline uint32_t rgbaAt(const uchar* row, unsigned int x) {
  const uchar* p = row + std::size_t(x) * 4;
  return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

// The flat colours of a frame (backgrounds, text strokes: pixels equal to their left or upper
// neighbour) that cover at least 1/2048 of it and more than a few pixels, heaviest first, at
// most `most`, none within kSameColour of a heavier one. Empty when the source cannot hand out
// its rows. Only flat pixels are counted, so grain and gradients cost next to nothing; runs
// go into a hash with a weighted majority vote per slot, so a heavy colour outlasts the light
// ones that share its slot, without a full histogram.
std::vector<GifColor> frequentColours(const GifImageFramePixelSource& source, bool skipTransparent,
                                      std::size_t most) {
  const unsigned int wide = source.pixelsWide(), high = source.pixelsHigh();
  if (wide == 0 || high == 0 || most == 0 || !source.rgbaScanLine(0)) return {};
  struct Slot {
    uint32_t colour, count;
  };
  constexpr unsigned int kSlotBits = 13;
  std::vector<Slot> buckets(1u << kSlotBits, Slot{0, 0});
  auto add = [&](uint32_t pixel, uint32_t run) {
    if (skipTransparent && (pixel >> 24) < 32) return;
    const uint32_t colour = pixel & 0xFFFFFF;
    Slot& slot = buckets[(colour * 0x9E3779B1u) >> (32 - kSlotBits)];
    if (slot.colour == colour) {
      slot.count += run;
    } else if (slot.count < run) {
      slot = Slot{colour, run - slot.count};
    } else {
      slot.count -= run;
    }
  };
  uint32_t pending = 0, run = 0;
  const uchar* above = nullptr;
  for (unsigned int y = 0; y < high; ++y) {
    const uchar* row = source.rgbaScanLine(y);
    if (!row) return {};
    uint32_t left = ~rgbaAt(row, 0);
    for (unsigned int x = 0; x < wide; ++x) {
      const uint32_t pixel = rgbaAt(row, x);
      const bool flat = pixel == left || (above && pixel == rgbaAt(above, x));
      left = pixel;
      if (!flat) continue;
      if (pixel == pending && run > 0) {
        ++run;
        continue;
      }
      if (run > 0) add(pending, run);
      pending = pixel;
      run = 1;
    }
    above = row;
  }
  if (run > 0) add(pending, run);

  const uint64_t threshold = std::max<uint64_t>(uint64_t(wide) * high / 2048, kFewPixels);
  std::vector<std::pair<uint32_t, GifColor>> heavy;
  for (const Slot& slot : buckets)
    if (slot.count >= threshold) heavy.emplace_back(slot.count, slot.colour);
  std::sort(heavy.begin(), heavy.end(), [](const auto& a, const auto& b) {
    return a.first != b.first ? a.first > b.first : a.second < b.second;
  });
  std::vector<GifColor> result;
  for (const auto& [count, colour] : heavy) {
    if (result.size() >= most) break;
    if (!nearAny(result, colour)) result.push_back(colour);
  }
  return result;
}
}  // namespace

// ---------------------------------------------------------------------------------------------
// GifColorTable

GifColorTable::GifColorTable() : _entries(1), _totalAlloced(1) {}

GifColorTable::GifColorTable(bool transparentFirst) : GifColorTable() {
  addExactColor(0);
  _hasTransparentFirst = transparentFirst;
}

GifColorTable::~GifColorTable() = default;

uint8_t GifColorTable::addColor(GifColor color) { return addExactColor(color); }

uint8_t GifColorTable::addExactColor(GifColor color) {
  for (unsigned int i = firstSearchIndex(); i < _entryCount; ++i) {
    if (GifColorIsEqual(_entries[i].color, color)) {
      ++_entries[i].count;
      return uint8_t(i);
    }
  }
  if (_entryCount >= _maxColors) throw GifColorTableFullException();
  if (_entryCount >= _totalAlloced) {
    _totalAlloced = std::min(_totalAlloced + kGrowth, _maxColors);
    _entries.resize(_totalAlloced);
  }
  _entries[_entryCount] = Entry{color, 1};
  return uint8_t(_entryCount++);
}

GifColor GifColorTable::colorAtIndex(unsigned int index) const {
  if (index >= _entryCount) throw GifColorIndexOutOfBoundsException(kIndexReason);
  return _entries[index].color;
}

void GifColorTable::setColor(GifColor color, unsigned int atIndex) {
  if (atIndex >= _entryCount) throw GifColorIndexOutOfBoundsException(kIndexReason);
  _entries[atIndex] = Entry{color, 1};
  entriesChanged();
}

void GifColorTable::setMaxColors(unsigned int maxColors) { _maxColors = std::min(maxColors, kMaxEntries); }

uint8_t GifColorTable::colorTableSizeValue() const {
  for (uint8_t s = 0; s < 8; ++s)
    if ((2u << s) >= _entryCount) return s;
  return 7;
}

QByteArray GifColorTable::encodeRawColorTable() const { return encodeRawColorTableCount(2u << colorTableSizeValue()); }

QByteArray GifColorTable::encodeRawColorTableCount(unsigned int count) const {
  QByteArray out(qsizetype(count) * 3, '\0');
  auto* p = reinterpret_cast<unsigned char*>(out.data());
  for (unsigned int i = 0; i < count && i < _entryCount; ++i, p += 3) {
    const GifColor c = _entries[i].color;
    p[0] = gif::red(c);
    p[1] = gif::green(c);
    p[2] = gif::blue(c);
  }
  return out;
}

void GifColorTable::sortByPriority() {
  while (singleSortStep()) {
  }
}

bool GifColorTable::singleSortStep() {
  for (unsigned int i = firstSearchIndex(); i + 1 < _entryCount; ++i) {
    if (_entries[i].count < _entries[i + 1].count) {
      std::swap(_entries[i], _entries[i + 1]);
      entriesChanged();
      return true;
    }
  }
  return false;
}

// ---------------------------------------------------------------------------------------------
// GifCutColorTable

// The entries laid out for a branch-free nearest search over all 256 slots, and a small
// memory of recent answers: screen content repeats few colours, so most pixels hit it.
struct GifCutColorTable::Search {
  static constexpr unsigned int kCacheSize = 4096;
  // Slots that must never win get channels far outside 0..255.
  static constexpr int16_t kUnused = 2000;

  alignas(16) int16_t r[kMaxEntries];
  alignas(16) int16_t g[kMaxEntries];
  alignas(16) int16_t b[kMaxEntries];
  uint32_t keys[kCacheSize];  // colour + 1; 0 is empty
  uint8_t values[kCacheSize];
  bool stale = true;

  void rebuild(const std::vector<Entry>& entries, unsigned int first, unsigned int count) {
    for (unsigned int i = 0; i < kMaxEntries; ++i) {
      const bool used = i >= first && i < count;
      r[i] = used ? int16_t(gif::red(entries[i].color)) : kUnused;
      g[i] = used ? int16_t(gif::green(entries[i].color)) : kUnused;
      b[i] = used ? int16_t(gif::blue(entries[i].color)) : kUnused;
    }
    std::memset(keys, 0, sizeof keys);
    stale = false;
  }

  static unsigned int slot(uint32_t colour) { return (colour * 0x9E3779B1u) >> 20; }

  unsigned int nearest(GifColor color) const {
    const int pr = gif::red(color), pg = gif::green(color), pb = gif::blue(color);
#if defined(__SSE2__)
    alignas(16) int16_t d[kMaxEntries];
    const __m128i zero = _mm_setzero_si128();
    const __m128i vr = _mm_set1_epi16(int16_t(pr)), vg = _mm_set1_epi16(int16_t(pg)),
                  vb = _mm_set1_epi16(int16_t(pb));
    auto absdiff = [&](const int16_t* p, __m128i v) {
      const __m128i x = _mm_sub_epi16(_mm_load_si128(reinterpret_cast<const __m128i*>(p)), v);
      return _mm_max_epi16(x, _mm_sub_epi16(zero, x));
    };
    __m128i best = _mm_set1_epi16(0x7FFF);
    for (unsigned int i = 0; i < kMaxEntries; i += 8) {
      const __m128i dist = _mm_add_epi16(_mm_add_epi16(absdiff(r + i, vr), absdiff(g + i, vg)), absdiff(b + i, vb));
      _mm_store_si128(reinterpret_cast<__m128i*>(d + i), dist);
      best = _mm_min_epi16(best, dist);
    }
    best = _mm_min_epi16(best, _mm_shuffle_epi32(best, _MM_SHUFFLE(1, 0, 3, 2)));
    best = _mm_min_epi16(best, _mm_shuffle_epi32(best, _MM_SHUFFLE(2, 3, 0, 1)));
    best = _mm_min_epi16(best, _mm_shufflelo_epi16(best, _MM_SHUFFLE(2, 3, 0, 1)));
    best = _mm_set1_epi16(int16_t(_mm_cvtsi128_si32(best)));
    for (unsigned int i = 0; i < kMaxEntries; i += 8) {
      const int mask = _mm_movemask_epi8(_mm_cmpeq_epi16(_mm_load_si128(reinterpret_cast<const __m128i*>(d + i)), best));
      if (mask) return i + unsigned(__builtin_ctz(unsigned(mask))) / 2;
    }
    return 0;
#else
    int best = 0x7FFF;
    unsigned int bestIndex = 0;
    for (unsigned int i = 0; i < kMaxEntries; ++i) {
      const int dist = std::abs(r[i] - pr) + std::abs(g[i] - pg) + std::abs(b[i] - pb);
      if (dist < best) {
        best = dist;
        bestIndex = i;
      }
    }
    return bestIndex;
#endif
  }
};

GifCutColorTable::GifCutColorTable(bool transparentFirst, const GifImageFramePixelSource& pixelSource,
                                   unsigned int samples)
    : GifColorTable(transparentFirst) {
  const unsigned int wide = pixelSource.pixelsWide(), high = pixelSource.pixelsHigh();
  const double step = std::max(double(wide) * double(high) / double(samples), 1.0);
  const bool skipTransparent = transparentFirst && pixelSource.hasTransparency();
  const std::size_t limit = transparentFirst ? 254 : 255;
  // Frequent colours keep exact entries: averaged with their neighbours by brightness, black
  // text took the tint of the darkest background colours, a different one in every frame.
  // At most half the table, so the rest of the frame keeps room.
  const std::vector<GifColor> frequent = frequentColours(pixelSource, skipTransparent, limit / 2);
  GifMutableColorArray colors;
  double counter = 0;
  unsigned int pixel[4];
  for (unsigned int y = 0; y < high; ++y) {
    for (unsigned int x = 0; x < wide; ++x) {
      counter += 1;
      if (counter < step) continue;
      counter -= step;
      pixelSource.getPixel(pixel, x, y);
      if (skipTransparent && pixel[3] < 32) continue;
      const GifColor colour = GifColorMake(pixel[0], pixel[1], pixel[2]);
      if (!nearAny(frequent, colour)) colors.addColor(colour);
    }
  }
  colors.sortByBrightness();
  const std::size_t room = limit - frequent.size();
  if (colors.count() > room) colors = colors.colorArrayByAveragingSplit(room);
  std::vector<GifColor> all(frequent);
  for (std::size_t i = 0; i < colors.count(); ++i) all.push_back(colors.colorAtIndex(i));
  std::stable_sort(all.begin(), all.end(),
                   [](GifColor a, GifColor b) { return gif::brightness(a) < gif::brightness(b); });
  for (GifColor c : all) addExactColor(c);
  _search = std::make_unique<Search>();
  _finishedInit = true;
}

GifCutColorTable::GifCutColorTable(bool transparentFirst, const GifImageFramePixelSource& pixelSource)
    : GifCutColorTable(transparentFirst, pixelSource, 512) {}

GifCutColorTable::~GifCutColorTable() = default;

void GifCutColorTable::entriesChanged() {
  if (_search) _search->stale = true;
}

uint8_t GifCutColorTable::addColor(GifColor color) {
  if (!_finishedInit) return addExactColor(color);
  return nearestIndex(color);
}

uint8_t GifCutColorTable::nearestIndex(GifColor color) const {
  const unsigned int first = firstSearchIndex();
  if (_entryCount <= first) return uint8_t(first);
  Search& s = *_search;
  if (s.stale) s.rebuild(_entries, first, _entryCount);
  const uint32_t key = (color & 0xFFFFFF) + 1;
  const unsigned int slot = Search::slot(key);
  if (s.keys[slot] == key) return s.values[slot];
  const auto index = uint8_t(s.nearest(color));
  s.keys[slot] = key;
  s.values[slot] = index;
  return index;
}

// ---------------------------------------------------------------------------------------------
// GifAvgColorTable

uint8_t GifAvgColorTable::addColor(GifColor color) {
  uint32_t best = 4294967295u;
  unsigned int bestIndex = firstSearchIndex();
  bool found = false;
  for (unsigned int i = firstSearchIndex(); i < _entryCount; ++i) {
    const uint64_t weighted = uint64_t(GifColorVariance(_entries[i].color, color)) * _entries[i].count;
    if (weighted == 0) return uint8_t(i);
    if (weighted < best) {
      best = uint32_t(weighted);
      bestIndex = i;
      found = true;
    }
  }
  if ((best > 10 && _entryCount < _maxColors) || !found) return addExactColor(color);
  Entry& e = _entries[bestIndex];
  e.color = GifColorAverage(e.color, color);
  ++e.count;
  return uint8_t(bestIndex);
}
