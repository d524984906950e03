#pragma once
// What the PDF module offers, looked up by name once it is loaded.
#include <QByteArray>
#include <QImage>
#include <QSizeF>
#include <QString>

#define KAVRO_PDF_MODULE "libkavro_pdf.so"
#define KAVRO_PDF_FIRST_PAGE "kavro_pdf_first_page"

// The first page drawn to fit a square of `box` pixels, its images decoding to `imagePixels`
// in all at most; its size in points.
using KavroPdfFirstPage = bool (*)(const QByteArray& data, int box, qint64 imagePixels, QImage* pixels, QSizeF* points,
                                   QString* error);
