// The settings file (defaults.json) as a hand edit or another version may leave it: read at
// start, typed reads of every key, the stored colour archive. An unreadable file is moved
// aside; a store that read its file writes it back, and what it wrote reads and writes again
// to the same bytes.
#include <QDir>

#include "FuzzSupport.h"
#include "platform/foundation/FileIO.h"
#include "platform/foundation/UserDefaults.h"
#include "settings/Setting.h"

namespace {

// Sized by the file: QFile::read(cap) allocates the whole 16 MiB cap, which under ASan cost
// most of each run.
QByteArray readAll(const QString& path) {
  const platform::ReadResult file = platform::readRegularFile(path, platform::UserDefaults::kMaxFileBytes);
  fuzz::require(bool(file), "the written file is there");
  return file.data;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
  fuzz::startApplication(argc, argv);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const QByteArray bytes(reinterpret_cast<const char*>(data), qsizetype(size));
  Setting::unarchiveColor(bytes);

  QDir folder(fuzz::scratch() + QStringLiteral("/settings"));
  folder.removeRecursively();
  QDir().mkpath(folder.path());
  const QString path = fuzz::writeScratchFile(QStringLiteral("settings/defaults.json"), data, size);
  QVariantMap values;
  {
    platform::UserDefaults store(path);
    values = store.dictionaryRepresentation();
    for (auto it = values.cbegin(); it != values.cend(); ++it) {
      store.stringForKey(it.key());
      store.integerForKey(it.key());
      store.doubleForKey(it.key());
      store.dataForKey(it.key());
      store.stringArrayForKey(it.key());
      const QVariantMap map = store.dictionaryForKey(it.key());
      if (!map.isEmpty()) {
        Setting::displayStringForHotKey(map);
        Setting::glyphStringForHotKey(map);
      }
      if (it.value().metaType().id() == QMetaType::QByteArray) Setting::unarchiveColor(it.value().toByteArray());
    }
    if (!store.setAsidePath().isEmpty()) {
      fuzz::require(values.isEmpty() && !QFile::exists(path), "an unreadable file is moved aside");
      return 0;
    }
    if (values.isEmpty()) return 0;
    fuzz::require(store.synchronize(), "a store that was read can be written");
  }
  const QByteArray written = readAll(path);
  platform::UserDefaults again(path);
  fuzz::require(again.setAsidePath().isEmpty() && again.dictionaryRepresentation().size() == values.size(),
                "what was written reads back");
  fuzz::require(again.synchronize() && readAll(path) == written, "a written file writes again the same");
  return 0;
}
