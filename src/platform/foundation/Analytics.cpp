#include "platform/foundation/Analytics.h"

#include <QDateTime>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <mutex>

#include "platform/foundation/Folders.h"

namespace platform::analytics {
namespace {

struct State {
  std::mutex m;
  QString appId;
  QString channel;
  QString path;
  Observer observer;
};

State& state() {
  static State s;
  return s;
}

void record(const Event& e) {
  State& s = state();
  Observer observer;
  QString path;
  QJsonObject line{{"time", QDateTime::currentDateTimeUtc().toString(Qt::ISODateWithMs)},
                   {"event", e.name}};
  {
    std::lock_guard l(s.m);
    observer = s.observer;
    path = s.path.isEmpty() ? folders::appData() + "/analytics.jsonl" : s.path;
    if (!s.channel.isEmpty()) line.insert("channel", s.channel);
  }
  if (!e.label.isEmpty()) line.insert("label", e.label);
  if (!e.attributes.isEmpty()) line.insert("attributes", QJsonObject::fromVariantMap(e.attributes));
  {
    std::lock_guard l(s.m);
    QFile f(path);
    if (f.open(QIODevice::Append | QIODevice::WriteOnly)) {
      // What the user did is the user's alone.
      f.setPermissions(QFile::ReadOwner | QFile::WriteOwner);
      f.write(QJsonDocument(line).toJson(QJsonDocument::Compact) + '\n');
    }
  }
  if (observer) observer(e);
}

}  // namespace

void setApplicationId(const QString& appId, const QString&) {
  std::lock_guard l(state().m);
  state().appId = appId;
}

void setChannel(const QString& channel) {
  std::lock_guard l(state().m);
  state().channel = channel;
}

void setLogEnabled(bool) {}  // the sink is a file; there is no console log to switch

void trackAppOpened() { record({QStringLiteral("app_open"), {}, {}}); }

void event(const QString& name) { record({name, {}, {}}); }
void event(const QString& name, const QString& label) { record({name, label, {}}); }
void event(const QString& name, const QVariantMap& attributes) { record({name, {}, attributes}); }

void setObserverForTesting(Observer observer) {
  std::lock_guard l(state().m);
  state().observer = std::move(observer);
}

void setSinkPathForTesting(const QString& path) {
  std::lock_guard l(state().m);
  state().path = path;
}

QString sinkPath() {
  std::lock_guard l(state().m);
  return state().path.isEmpty() ? folders::appData() + "/analytics.jsonl" : state().path;
}

}  // namespace platform::analytics
