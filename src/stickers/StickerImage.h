#pragma once
// Sticker artwork: PDF pages (rendered at twice their point size) and the bitmap types.
#include <QByteArray>
#include <QString>

#include "platform/graphics/Image.h"

namespace stickers {

// A null image, with the reason, when the data is neither a PDF nor a readable bitmap.
platform::Image imageFromData(const QByteArray& data, QString* error = nullptr);
// The file read with a size cap; a null image for a missing or unreadable file.
platform::Image imageFromFile(const QString& path);

// The stickers' own artwork of that name (":/images/<name>.svg" at twice its size); null when
// there is none.
platform::Image namedImage(const QString& name);

// Makes the stickers' own artwork (":/images/...", ":/stickersList.json") available.
void initResources();

}  // namespace stickers
