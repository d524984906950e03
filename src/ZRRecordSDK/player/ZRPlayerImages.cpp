/*
 * Initialises the player_images Qt resource through call_once, so concurrent first callers wait.
 */
#include "player/ZRPlayerImages.h"

#include <QtGlobal>
#include <mutex>

static void initPlayerImages() { Q_INIT_RESOURCE(player_images); }

void zrLoadPlayerImages() {
  static std::once_flag once;
  std::call_once(once, initPlayerImages);
}
