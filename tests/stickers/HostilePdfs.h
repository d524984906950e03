#pragma once
// Sticker art that a PDF reader would spend minutes or gigabytes on, each a few KB: made here,
// object by object, so each trick is plain to read.
#include <QByteArray>
#include <QFile>
#include <QList>

#include "PdfFile.h"
#include "support/HostileImages.h"

namespace stickertest {

// A one-page PDF of `points` a side whose page runs `content` with `resources`; `extra`
// objects follow as objects 5, 6...: each entry is the whole object (dictionary and stream).
inline QByteArray pdfOfObjects(const QByteArray& content, const QByteArray& resources, const QList<QByteArray>& extra,
                               int points = 64) {
  QList<QByteArray> objects{
      "<< /Type /Catalog /Pages 2 0 R >>",
      "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
      "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 " + QByteArray::number(points) + " " + QByteArray::number(points) +
          "] /Resources " + resources + " /Contents 4 0 R >>",
      "<< /Length " + QByteArray::number(content.size()) + " >>\nstream\n" + content + "\nendstream"};
  objects += extra;
  return pdfFile(objects);
}

inline QByteArray streamObject(const QByteArray& dictionary, const QByteArray& data) {
  return "<< " + dictionary + " /Length " + QByteArray::number(data.size()) + " >>\nstream\n" + data + "\nendstream";
}

// A tiling pattern whose cell is a millionth of a point: the page is covered by ~10^13 cells.
inline QByteArray tilingPatternPdf() {
  return pdfOfObjects("/Pattern cs /P0 scn 0 0 64 64 re f", "<< /Pattern << /P0 5 0 R >> >>",
                      {streamObject("/Type /Pattern /PatternType 1 /PaintType 1 /TilingType 1 /BBox [0 0 1 1] "
                                    "/XStep 0.000001 /YStep 0.000001 /Resources << >>",
                                    "0 0 1 1 re f")});
}

// Forms that each draw the one below them ten times, twelve deep: 10^12 fills of a square.
inline QByteArray nestedFormsPdf(int depth = 12) {
  QList<QByteArray> forms;
  forms << streamObject("/Type /XObject /Subtype /Form /BBox [0 0 64 64] /Resources << >>", "0 0 1 1 re f");
  for (int level = 1; level <= depth; ++level) {
    const QByteArray below = QByteArray::number(5 + level - 1);
    forms << streamObject("/Type /XObject /Subtype /Form /BBox [0 0 64 64] /Resources << /XObject << /F " + below +
                              " 0 R >> >>",
                          QByteArray("/F Do ").repeated(10));
  }
  return pdfOfObjects("/F Do", "<< /XObject << /F " + QByteArray::number(5 + depth) + " 0 R >> >>", forms);
}

// A spot colour whose tint function stitches sixteen references to the function below it,
// six deep: one object each in the file, 16^6 functions once read.
inline QByteArray separationTintPdf() {
  constexpr int kDepth = 6, kFan = 16;
  QList<QByteArray> functions{"<< /FunctionType 2 /Domain [0 1] /C0 [0 0 0 0] /C1 [1 1 1 1] /N 1 >>"};
  QByteArray bounds, encode;
  for (int i = 1; i < kFan; ++i) bounds += QByteArray::number(double(i) / kFan, 'f', 3) + ' ';
  for (int i = 0; i < kFan; ++i) encode += "0 1 ";
  for (int level = 1; level <= kDepth; ++level)
    functions << "<< /FunctionType 3 /Domain [0 1] /Functions [" +
                     QByteArray(QByteArray::number(5 + level - 1) + " 0 R ").repeated(kFan) + "] /Bounds [" + bounds +
                     "] /Encode [" + encode + "] >>";
  return pdfOfObjects("/CS0 cs 0.5 scn 0 0 64 64 re f",
                      "<< /ColorSpace << /CS0 [/Separation /Spot /DeviceCMYK " + QByteArray::number(5 + kDepth) +
                          " 0 R] >> >>",
                      functions);
}

// An image coded as JPEG 2000 declaring 16384 x 16384 pixels in one tile, in 266 bytes; the
// dictionary leaves the colour space to the code stream, so a reader decodes it to learn it.
inline QByteArray jpeg2000Pdf() {
  QFile f(kavro::testing::hostileImagePath("j2k-16384.j2k"));
  const QByteArray j2k = f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
  return pdfOfObjects("q 64 0 0 64 0 0 cm /Im0 Do Q", "<< /XObject << /Im0 5 0 R >> >>",
                      {streamObject("/Type /XObject /Subtype /Image /Width 16384 /Height 16384 /Filter /JPXDecode", j2k)});
}

struct HostilePdf {
  const char* name;
  QByteArray (*make)();
};
inline const HostilePdf kHostilePdfs[] = {
    {"tiling pattern", &tilingPatternPdf},
    {"nested forms", [] { return nestedFormsPdf(); }},
    {"separation tint function", &separationTintPdf},
    {"JPEG 2000 of 16384 x 16384", &jpeg2000Pdf},
};

}  // namespace stickertest
