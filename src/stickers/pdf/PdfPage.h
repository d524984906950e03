#pragma once
// What the PDF module offers, looked up by name once it is loaded.
#include <QByteArray>
#include <QImage>
#include <QSizeF>
#include <QString>

#define KAVRO_PDF_MODULE "libkavro_pdf.so"
#define KAVRO_PDF_FIRST_PAGE "kavro_pdf_first_page"

using KavroPdfFirstPage = bool (*)(const QByteArray& data, double scale, double maxPoints, QImage* pixels,
                                   QSizeF* points, QString* error);
