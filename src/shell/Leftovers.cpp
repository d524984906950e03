#include "shell/Leftovers.h"

#include <QStandardPaths>
#include <cstdio>

#include "platform/foundation/Dispatch.h"
#include "platform/foundation/Folders.h"
#include "platform/foundation/Temporaries.h"
#include "platform/foundation/UserDefaults.h"
#include "settings/Setting.h"

namespace shell::leftovers {

QList<Folder> folders() {
  // Our own folders hold a few levels of folders (the crash store, the pack store); the
  // user's folders are searched only where we write.
  QList<Folder> all = {
      {platform::folders::config(), 3},
      {platform::folders::appData(), 4},
      {platform::folders::cache(), 2},
      {Setting::sharedInstance()->savePath(), 0},
      {platform::UserDefaults::standardUserDefaults()->stringForKey(QStringLiteral("ZRRecordSettingLastSavePath")), 0},
      {platform::folders::recordings(), 0},
      {QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) + QStringLiteral("/autostart"), 0},
  };
  QList<Folder> kept;
  for (const Folder& f : all)
    if (!f.path.isEmpty()) kept << f;
  return kept;
}

int clearAbandonedTemporariesNow(const QList<Folder>& where) {
  int removed = 0;
  for (const Folder& f : where) removed += platform::temporaries::removeAbandoned(f.path, f.depth);
  return removed;
}

void clearAbandonedTemporaries() {
  platform::dispatch::globalQueue(platform::dispatch::Priority::Background).async([where = folders()] {
    if (const int n = clearAbandonedTemporariesNow(where))
      std::fprintf(stderr, "kavro: removed %d half-written file%s left by an earlier run\n", n, n == 1 ? "" : "s");
  });
}

}  // namespace shell::leftovers
