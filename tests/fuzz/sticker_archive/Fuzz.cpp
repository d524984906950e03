// A downloaded pack archive: unpacked below a fresh folder under small limits, then every
// file it left is read as a pack image (PDF through poppler, or a bitmap), as the side bar
// and the store read them. Nothing may land outside the folder.
#include <QDirIterator>
#include <QFileInfo>

#include "FuzzSupport.h"
#include "platform/graphics/ImageIO.h"
#include "stickers/PackArchive.h"
#include "stickers/StickerImage.h"

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
  fuzz::startApplication(argc, argv);
  // Images of a few bytes may declare a gigabyte of pixels: refused at 1 MiB here, so
  // every run stays quick.
  platform::imageio::setDecodedPixelsBudgetForTesting(qint64(1) << 18);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const QString zip = fuzz::writeScratchFile(QStringLiteral("pack.zip"), data, size);
  const QString destination = fuzz::scratch() + QStringLiteral("/unpacked");
  QDir(destination).removeRecursively();
  QDir().mkpath(destination);
  stickers::ArchiveLimits limits;
  limits.maxEntries = 64;
  limits.maxEntryBytes = 1 << 20;
  limits.maxTotalBytes = 4 << 20;
  stickers::extractArchive(zip, destination, limits);
  qint64 total = 0;
  int files = 0;
  QDirIterator it(destination, QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
  while (it.hasNext()) {
    const QFileInfo info(it.next());
    fuzz::require(!info.isSymLink(), "no link is unpacked");
    total += info.size();
    ++files;
    stickers::imageFromFile(info.filePath());
  }
  fuzz::require(files <= limits.maxEntries && total <= limits.maxTotalBytes, "the archive limits hold");
  const QStringList outside = QDir(fuzz::scratch()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden);
  fuzz::require(outside.size() == 2, "nothing is written beside the unpacking folder");
  return 0;
}
