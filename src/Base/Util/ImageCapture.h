#pragma once
// Saving and copying images, and fresh bitmaps cropped or rescaled from them. File types are
// the bitmap file type numbers of the settings: 0 TIFF, 1 BMP, 2 GIF, 3 JPEG, 4 PNG,
// 5 JPEG 2000.
#include <QByteArray>
#include <QColor>
#include <QRectF>
#include <QSizeF>
#include <QString>
#include <functional>

#include "platform/graphics/Image.h"

namespace ImageCapture {

// Writes the image to path plus the type's extension (unless the path already ends with it),
// as a whole file. False, with a log line and the reason in error, when the path is empty,
// the image has no pixels, the type is unknown or writing fails.
bool saveToFile(const platform::Image& image, const QString& path, unsigned fileType, QString* error = nullptr);
// The same with a compression factor from 0 to 1 (JPEG, JPEG 2000).
bool saveToFile(const platform::Image& image, const QString& path, unsigned fileType, double compressionFactor);

// Saves like saveToFile(), but never over an existing file: when path plus extension exists,
// "-2", "-3"... goes before the extension ("Kavro20240131-235959-2.jpg"). The name appears
// only with the whole file and is never taken from another, so two saves at once get two
// files. Returns the path written, or an empty string (a log line, the reason in error).
QString saveToNewFile(const platform::Image& image, const QString& path, unsigned fileType, QString* error = nullptr);

// The two saves above on a worker: encoding and writing never hold up the main thread. done
// runs on the main queue once the file is complete under its name, or has failed.
void saveToFileInBackground(const platform::Image& image, const QString& path, unsigned fileType,
                            std::function<void(bool saved, const QString& error)> done);
void saveToNewFileInBackground(const platform::Image& image, const QString& path, unsigned fileType,
                               std::function<void(const QString& written, const QString& error)> done);
// The clipboard copy with its PNG encoded on a worker; the clipboard takes the data on the main
// queue, then done runs with whether it did.
void saveToClipboardInBackground(const platform::Image& image, std::function<void(bool copied)> done);
// Background saves and copies whose done has not run yet. Main thread.
int savesInFlight();

// The failed save's toast: "保存文件失败" and the reason in Chinese ("磁盘空间不足" for a full
// disk); a reason without a Chinese wording is left out.
QString failureText(const QString& error);

// The image's file data of that type at the best quality; empty on failure.
QByteArray dataOfType(const platform::Image& image, unsigned fileType);

// Replaces the clipboard's contents with the image as PNG data; false when that fails.
bool saveToClipboard(const platform::Image& image);

// A fresh bitmap of rect's size in pixels (one pixel per point), holding the part of the
// image under rect. rect is in the image's points with the origin at its lower left (y up);
// what lies outside the image stays transparent. Null when rect is less than a pixel.
platform::Image copyKeepPixelsWithRect(const platform::Image& image, const QRectF& rect);

// Pixels wide and high; the zero size for an image without pixels.
QSizeF pixelSize(const platform::Image& image);

// A copy with the colour painted over it in source-atop, so the colour takes the image's
// alpha shape. An invalid colour gives the plain copy.
platform::Image imageTintedWithColor(const platform::Image& image, const QColor& color);

// The same point size backed by trunc(size * factor) pixels. Null when the point size is
// empty or the bitmap would be empty.
platform::Image imageWithScaleFactor(const platform::Image& image, double factor);

}  // namespace ImageCapture
