#pragma once
// The recording library's images by name: the application's own images first
// (":/images/<name>.svg" or ".png"), then the library's (":/ZRRecordSDK/images/...").
#include <QString>
#include <QStringList>

#include "platform/graphics/Image.h"

class ZRImage {
 public:
  // The file of the named image; empty when neither has it.
  static QString pathForImageNamed(const QString& name);
  // The image drawn at the scale (SVG) or as stored (PNG); null when there is none.
  static platform::Image imageNamed(const QString& name, double scale = 2.0);

  // Folders searched in order; an empty list restores the resource folders (tests).
  static void setSearchFoldersForTesting(const QStringList& folders);
};
