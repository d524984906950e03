#pragma once
// PDF sticker art drawn with poppler. Only the sticker art renderer (a process of its own,
// ArtRendererMain.cpp) links it: a hostile page there costs at most that process's limits.
#include <QByteArray>
#include <QImage>
#include <QSizeF>
#include <QString>

// The first page drawn to fit a square of `box` pixels, its images decoding to `imagePixels`
// in all at most, and its size in points; false, with the reason, when it cannot be.
bool pdfFirstPage(const QByteArray& data, int box, qint64 imagePixels, QImage* pixels, QSizeF* points,
                  QString* error);
