#include "capture/CaptureSound.h"

#include <QFileInfo>

#include "platform/ui/Sound.h"

static void initCaptureSounds() { Q_INIT_RESOURCE(capture_sounds); }

namespace CaptureSound {

void play(const QString& name) {
  static bool resources = (initCaptureSounds(), true);
  (void)resources;
  platform::sound::play(QStringLiteral(":/sounds/") + name);
}

void setPlayerForTesting(std::function<void(const QString&)> player) {
  if (!player) {
    platform::sound::setPlayerForTesting({});
    return;
  }
  platform::sound::setPlayerForTesting([player = std::move(player)](const QString& path) { player(QFileInfo(path).fileName()); });
}

}  // namespace CaptureSound
