#pragma once
// Sticker artwork: PDF pages and the bitmap types, from the server or a downloaded pack. Each
// is decoded only as large as where it shows needs: a PDF page is drawn at that size, a bitmap
// declaring more pixels is refused before decoding. Both are decoded in the art renderer's
// process, under its limits (ArtRenderer.h).
#include <QByteArray>
#include <QString>

#include "platform/graphics/Image.h"

namespace stickers {

// Where a picture shows, in points: the launch offer's icon, a store row's title image, the
// store's preview, a pack's stickers (the grid's cells, a sticker on the canvas) and icons.
enum class ArtUse { Pop = 80, Title = 55, Preview = 363, Item = 180 };
// A PDF page is drawn to fit this many pixels a side (two a point).
int drawnPixels(ArtUse use);
// The most pixels a bitmap may decode to: four a point each way, room for screens of twice
// the density and for art drawn larger than it shows.
qint64 pixelBudget(ArtUse use);

// A null image, with the reason, when the data is neither a PDF nor a readable bitmap, or is
// larger than `use` allows, or takes more than the art renderer's limits (ArtRenderer.h: it
// blocks for up to its budget); *artRefused tells whether the art itself was refused rather
// than the renderer unavailable.
platform::Image imageFromData(const QByteArray& data, ArtUse use, QString* error = nullptr, bool* artRefused = nullptr);
// A pack's sticker or icon file read with a size cap; a null image for a missing or
// unreadable file, and for one refused before (remembered by its content).
platform::Image imageFromFile(const QString& path);

// The stickers' own artwork of that name (":/images/<name>.svg" at twice its size); null when
// there is none.
platform::Image namedImage(const QString& name);

// Makes the stickers' own artwork (":/images/...", ":/stickersList.json") available.
void initResources();

}  // namespace stickers
