#include "SoundModule.h"

#include <QAudioDevice>
#include <QHash>
#include <QMediaDevices>
#include <QPointer>
#include <QSoundEffect>
#include <QUrl>
#include <memory>

extern "C" __attribute__((visibility("default"))) void kavro_sound_play(QObject* host, const QString& path) {
  if (QMediaDevices::audioOutputs().isEmpty()) return;
  // The host's thread alone uses it; the effects go with the host.
  static QHash<QString, QPointer<QSoundEffect>> effects;
  QPointer<QSoundEffect>& effect = effects[path];
  if (!effect) {
    effect = new QSoundEffect(host);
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
