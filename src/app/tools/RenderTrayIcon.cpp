// Build tool: renders the tray icon's image into a header of premultiplied ARGB pixels, so the
// launcher can draw the icon before the toolkit is loaded.
//
//   render_tray_icon <image.svg> <out.h> <side>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QSaveFile>
#include <QSvgRenderer>
#include <cstdio>

int main(int argc, char** argv) {
  qputenv("QT_QPA_PLATFORM", "offscreen");
  QGuiApplication app(argc, argv);
  const int side = argc == 4 ? QByteArray(argv[3]).toInt() : 0;
  if (side <= 0) {
    std::fprintf(stderr, "usage: %s <image.svg> <out.h> <side>\n", argv[0]);
    return 2;
  }
  QSvgRenderer renderer(QString::fromLocal8Bit(argv[1]));
  if (!renderer.isValid()) {
    std::fprintf(stderr, "%s: cannot read %s\n", argv[0], argv[1]);
    return 1;
  }
  // Drawn as the tray's icon engine draws it at that size.
  QImage image(side, side, QImage::Format_ARGB32_Premultiplied);
  image.fill(Qt::transparent);
  QPainter painter(&image);
  renderer.render(&painter, QRectF(0, 0, side, side));
  painter.end();

  QByteArray text = "#pragma once\n// Made by the build from the tray icon's image; do not edit.\n#include <cstdint>\n\n";
  text += "inline constexpr int kTrayIconSide = " + QByteArray::number(side) + ";\n";
  text += "inline constexpr uint32_t kTrayIconPixels[] = {";
  for (int y = 0; y < side; ++y) {
    text += "\n   ";
    const auto* row = reinterpret_cast<const quint32*>(image.constScanLine(y));
    for (int x = 0; x < side; ++x) text += " 0x" + QByteArray::number(row[x], 16).rightJustified(8, '0') + "u,";
  }
  text += "\n};\n";
  QSaveFile out(QString::fromLocal8Bit(argv[2]));
  if (!out.open(QIODevice::WriteOnly) || out.write(text) != text.size() || !out.commit()) {
    std::fprintf(stderr, "%s: cannot write %s: %s\n", argv[0], argv[2], qPrintable(out.errorString()));
    return 1;
  }
  return 0;
}
