#include "platform/ui/Sound.h"

#include <QAudioDevice>
#include <QCoreApplication>
#include <QFile>
#include <QHash>
#include <QMediaDevices>
#include <QSoundEffect>
#include <QUrl>
#include <memory>

namespace platform::sound {

namespace {

std::function<void(const QString&)>& testPlayer() {
  static std::function<void(const QString&)> player;
  return player;
}

}  // namespace

void play(const QString& path) {
  if (testPlayer()) {
    testPlayer()(path);
    return;
  }
  if (!QCoreApplication::instance() || QMediaDevices::audioOutputs().isEmpty()) return;
  if (!QFile::exists(path)) return;
  static QHash<QString, QSoundEffect*> effects;
  QSoundEffect*& effect = effects[path];
  if (!effect) {
    effect = new QSoundEffect(QCoreApplication::instance());
    effect->setSource(path.startsWith(QLatin1Char(':')) ? QUrl(QStringLiteral("qrc") + path) : QUrl::fromLocalFile(path));
    effect->setVolume(1.0f);
  }
  if (effect->isLoaded()) {
    effect->play();
    return;
  }
  // The first time: play once the sound has loaded (a failed load stays silent).
  QSoundEffect* e = effect;
  auto connection = std::make_shared<QMetaObject::Connection>();
  *connection = QObject::connect(e, &QSoundEffect::statusChanged, e, [e, connection] {
    if (e->status() == QSoundEffect::Loading) return;
    QObject::disconnect(*connection);
    if (e->status() == QSoundEffect::Ready) e->play();
  });
}

void setPlayerForTesting(std::function<void(const QString&)> player) { testPlayer() = std::move(player); }

}  // namespace platform::sound
