// Receives the crash reporter's requests, keeps each in SQLite and answers strategy queries.
//   kavro-crash-server --port PORT --db FILE [--strategy FILE] [--host ADDRESS]
// The strategy file is read at every query: a JSON object with "enable", "userInfoEnable",
// "queryEnable", "url", "expUrl", "encKey", "encPubKey" and "valueMap", or {"rawHex": "..."}
// for payload bytes sent as they are. Runs until SIGTERM or SIGINT.
#include <httplib.h>
#include <signal.h>
#include <sqlite3.h>

#include <QByteArray>
#include <QDateTime>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>

#include "crashreporter/DxlUtil.h"
#include "crashreporter/serial/DxlPkg.h"
#include "crashreporter/serial/RequestPacket.h"

namespace {

const char kDefaultEncKey[] = "+!Y%#W&?";
const char kDefaultEncPubKey[] = "G{#R~N^}";
constexpr size_t kMaxBody = 32 * 1024 * 1024;

struct Options {
  std::string host = "127.0.0.1";
  int port = 0;
  std::string db, strategy;
};

QString fromStd(const std::string& s) { return QString::fromUtf8(s.c_str()); }

QJsonObject mapJson(const analyticsvob::StringMap& m) {
  QJsonObject o;
  for (const auto& [k, v] : m) o.insert(fromStd(k), fromStd(v));
  return o;
}

QJsonObject appInfoJson(const dxl::AppInfo& a) {
  return {{"processName", fromStd(a.processName)}, {"cpuArchVersion", fromStd(a.cpuArchVersion)},
          {"processUUID", fromStd(a.processUUID)}, {"processBaseAddr", fromStd(a.processBaseAddr)},
          {"version", fromStd(a.version)},         {"extra", mapJson(a.extra)}};
}

QJsonObject crashJson(const dxl::ExceptionUpload& e) {
  QJsonArray images, attachments, events;
  for (const auto& a : e.appInfoList) images.append(appInfoJson(a));
  for (const auto& a : e.attachmentList)
    attachments.append(QJsonObject{{"type", a.type},
                                   {"fileName", fromStd(a.fileName)},
                                   {"data", QString::fromUtf8(reinterpret_cast<const char*>(a.data.data()),
                                                              qsizetype(a.data.size()))}});
  for (const auto& ev : e.sessionInfo.events) events.append(fromStd(ev));
  return {{"crashType", fromStd(e.crashType)},
          {"cashTime", qint64(e.cashTime)},
          {"exceptionType", fromStd(e.exceptionType)},
          {"causedBy", fromStd(e.causedBy)},
          {"excepitonAddress", fromStd(e.excepitonAddress)},
          {"threadName", fromStd(e.threadName)},
          {"callStack", fromStd(e.callStack)},
          {"allStacks", mapJson(e.allStacks)},
          {"expUid", fromStd(e.expUid)},
          {"sessionInfo", QJsonObject{{"sessionId", fromStd(e.sessionInfo.sessionId)}, {"events", events}}},
          {"dcount", e.dcount},
          {"userId", fromStd(e.userId)},
          {"deviceId", fromStd(e.deviceId)},
          {"appInfo", appInfoJson(e.appInfo)},
          {"appInfoList", images},
          {"attachmentList", attachments},
          {"valueMap", mapJson(e.valueMap)},
          {"userMap", mapJson(e.userMap)}};
}

QJsonObject userInfoJson(const dxl::UserInfoPackage& u) {
  QJsonArray summaries;
  for (const auto& s : u.summaryInfos)
    summaries.append(QJsonObject{{"startTime", qint64(s.startTime)},
                                 {"startType", s.startType},
                                 {"userid", fromStd(s.userid)},
                                 {"proc", fromStd(s.proc)},
                                 {"sessionId", fromStd(s.sessionId)}});
  return {{"type", u.type},
          {"proceName", fromStd(u.proceName)},
          {"deviceId", fromStd(u.deviceId)},
          {"summaryInfos", summaries},
          {"valueMap", mapJson(u.valueMap)}};
}

class Store {
 public:
  bool open(const std::string& path) {
    if (sqlite3_open(path.c_str(), &db_) != SQLITE_OK) return false;
    return exec("PRAGMA journal_mode=WAL") &&
           exec("CREATE TABLE IF NOT EXISTS requests (id INTEGER PRIMARY KEY AUTOINCREMENT, cmd INTEGER, "
                "received_at INTEGER, headers TEXT, payload TEXT)");
  }
  ~Store() { sqlite3_close(db_); }
  bool add(int cmd, const QJsonObject& headers, const QJsonValue& payload) {
    std::lock_guard l(mutex_);
    sqlite3_stmt* st = nullptr;
    if (sqlite3_prepare_v2(db_, "INSERT INTO requests (cmd, received_at, headers, payload) VALUES (?, ?, ?, ?)", -1,
                           &st, nullptr) != SQLITE_OK)
      return false;
    QByteArray h = QJsonDocument(headers).toJson(QJsonDocument::Compact);
    QByteArray p = payload.isNull() ? QByteArray("null")
                   : payload.isObject() ? QJsonDocument(payload.toObject()).toJson(QJsonDocument::Compact)
                                        : QJsonDocument(QJsonArray{payload}).toJson(QJsonDocument::Compact);
    sqlite3_bind_int(st, 1, cmd);
    sqlite3_bind_int64(st, 2, QDateTime::currentMSecsSinceEpoch());
    sqlite3_bind_text(st, 3, h.constData(), int(h.size()), SQLITE_TRANSIENT);
    sqlite3_bind_text(st, 4, p.constData(), int(p.size()), SQLITE_TRANSIENT);
    bool ok = sqlite3_step(st) == SQLITE_DONE;
    sqlite3_finalize(st);
    return ok;
  }

 private:
  bool exec(const char* sql) { return sqlite3_exec(db_, sql, nullptr, nullptr, nullptr) == SQLITE_OK; }
  sqlite3* db_ = nullptr;
  std::mutex mutex_;
};

struct Strategy {
  bool present = false;
  analyticsvob::Bytes payload;  // the record's bytes
  std::string encKey = kDefaultEncKey, encPubKey = kDefaultEncPubKey;
};

Strategy loadStrategy(const std::string& path) {
  Strategy s;
  if (path.empty()) return s;
  QFile f(QString::fromStdString(path));
  if (f.size() > 1024 * 1024 || !f.open(QIODevice::ReadOnly)) return s;
  QJsonObject o = QJsonDocument::fromJson(f.readAll()).object();
  if (o.isEmpty()) return s;
  s.present = true;
  if (o.contains("rawHex")) {
    QByteArray raw = QByteArray::fromHex(o.value("rawHex").toString().toLatin1());
    s.payload.assign(raw.begin(), raw.end());
    return s;
  }
  dxl::StrategyPkg p;
  p.enable = o.value("enable").toBool(true);
  p.userInfoEnable = o.value("userInfoEnable").toBool(true);
  p.queryEnable = o.value("queryEnable").toBool(true);
  p.url = o.value("url").toString().toStdString();
  p.expUrl = o.value("expUrl").toString().toStdString();
  p.keys.encKey = o.value("encKey").toString(kDefaultEncKey).toStdString();
  p.keys.encPubKey = o.value("encPubKey").toString(kDefaultEncPubKey).toStdString();
  const QJsonObject values = o.value("valueMap").toObject();
  for (auto it = values.begin(); it != values.end(); ++it) p.valueMap[it.key().toStdString()] = it.value().toString().toStdString();
  analyticsvob::TeskOutputStream out;
  p.writeTo(out);
  s.payload = out.bytes();
  if (p.keys.encKey.size() >= 8) s.encKey = p.keys.encKey;
  return s;
}

QByteArray frameOf(const analyticsvob::Bytes& envelope) {
  QByteArray frame(4, '\0');
  const quint32 total = quint32(envelope.size() + 4);
  for (int i = 0; i < 4; ++i) frame[i] = char(total >> (24 - 8 * i));
  frame.append(reinterpret_cast<const char*>(envelope.data()), qsizetype(envelope.size()));
  return frame;
}

// Opens a payload: DES under the key, then gzip.
std::optional<QByteArray> openPayload(const analyticsvob::Bytes& sealed, const std::string& key) {
  auto plain = DxlEncryptUtil::deCryptDES(QByteArray(reinterpret_cast<const char*>(sealed.data()), qsizetype(sealed.size())),
                                          QString::fromStdString(key));
  if (!plain) return std::nullopt;
  return GZipDxlZipUtil().unzip(*plain);
}

void handle(const Options& opt, Store& store, const httplib::Request& req, httplib::Response& res) {
  QJsonObject headers;
  for (const auto& [k, v] : req.headers) headers.insert(QString::fromStdString(k), QString::fromStdString(v));
  auto refuse = [&](const std::string& why) {
    store.add(-1, headers, QJsonObject{{"error", QString::fromStdString(why)}});
    res.status = 400;
    res.set_content(why + "\n", "text/plain");
  };
  const std::string& body = req.body;
  if (body.size() < 4) return refuse("packet length too short");
  dxl::RequestPkg pkg;
  try {
    analyticsvob::RequestPacket envelope;
    envelope.decode(reinterpret_cast<const uint8_t*>(body.data()) + 4, body.size() - 4);
    envelope.get("detail", pkg);
  } catch (const std::exception& e) {
    return refuse(std::string("malformed frame: ") + e.what());
  }
  const Strategy strategy = loadStrategy(opt.strategy);
  QJsonValue payload;
  if (!pkg.sBuffer.empty()) {
    auto plain = openPayload(pkg.sBuffer, strategy.encKey);
    if (!plain && strategy.encKey != kDefaultEncKey) plain = openPayload(pkg.sBuffer, kDefaultEncKey);
    if (!plain) return refuse("payload does not open");
    analyticsvob::TeskInputStream in(reinterpret_cast<const uint8_t*>(plain->constData()), size_t(plain->size()));
    try {
      if (pkg.cmd == 530) {
        dxl::ExceptionUploadPackage p;
        p.readFrom(in);
        QJsonArray list;
        for (const auto& e : p.list) list.append(crashJson(e));
        payload = QJsonObject{{"list", list}};
      } else if (pkg.cmd == 520 || pkg.cmd == 540) {
        dxl::UserInfoPackage p;
        p.readFrom(in);
        payload = userInfoJson(p);
      }
    } catch (const std::exception& e) {
      return refuse(std::string("malformed payload: ") + e.what());
    }
  }
  QJsonObject record{{"productId", fromStd(pkg.productId)},   {"bundleId", fromStd(pkg.bundleId)},
                     {"productVersion", fromStd(pkg.productVersion)}, {"channel", fromStd(pkg.channel)},
                     {"sdkVersion", fromStd(pkg.sdkVersion)}, {"model", fromStd(pkg.model)},
                     {"hardwareOs", fromStd(pkg.hardwareOs)}, {"sessionId", fromStd(pkg.sessionId)},
                     {"platformId", pkg.platformId},         {"data", payload}};
  store.add(pkg.cmd, headers, record);

  dxl::ResponsePkg reply;
  reply.result = 0;
  reply.gateWayIp = req.remote_addr;
  reply.serverTime = QDateTime::currentMSecsSinceEpoch();
  if ((pkg.cmd == 510 || pkg.cmd == 540) && strategy.present) {
    reply.cmd = 510;
    auto zipped = GZipDxlZipUtil().zip(QByteArray(reinterpret_cast<const char*>(strategy.payload.data()),
                                                  qsizetype(strategy.payload.size())));
    auto sealed = zipped ? DxlEncryptUtil::enCryptDES(*zipped, QString::fromStdString(strategy.encPubKey)) : std::nullopt;
    if (sealed) reply.sBuffer.assign(sealed->begin(), sealed->end());
  }
  analyticsvob::RequestPacket out;
  out.sServantName = "DxlServer";
  out.sFuncName = "sync";
  out.put("detail", reply);
  const QByteArray frame = frameOf(out.encode());
  res.status = 200;
  res.set_content(frame.toStdString(), "application/octet-stream");
}

bool parse(int argc, char** argv, Options& opt) {
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string key = argv[i], value = argv[i + 1];
    if (key == "--port") opt.port = std::atoi(value.c_str());
    else if (key == "--db") opt.db = value;
    else if (key == "--strategy") opt.strategy = value;
    else if (key == "--host") opt.host = value;
    else return false;
  }
  return argc % 2 == 1 && opt.port > 0 && opt.port < 65536 && !opt.db.empty();
}

}  // namespace

int main(int argc, char** argv) {
  Options opt;
  if (!parse(argc, argv, opt)) {
    std::fprintf(stderr, "usage: kavro-crash-server --port PORT --db FILE [--strategy FILE] [--host ADDRESS]\n");
    return 2;
  }
  Store store;
  if (!store.open(opt.db)) {
    std::fprintf(stderr, "kavro-crash-server: cannot open the database %s\n", opt.db.c_str());
    return 1;
  }
  // The signals end the server through a waiting thread, never inside a handler.
  sigset_t stopSignals;
  sigemptyset(&stopSignals);
  sigaddset(&stopSignals, SIGTERM);
  sigaddset(&stopSignals, SIGINT);
  pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);

  httplib::Server server;
  server.set_payload_max_length(kMaxBody);
  server.Post("/analytics/dxlsync", [&](const httplib::Request& req, httplib::Response& res) {
    handle(opt, store, req, res);
  });
  if (!server.bind_to_port(opt.host, opt.port)) {
    std::fprintf(stderr, "kavro-crash-server: cannot listen on %s:%d\n", opt.host.c_str(), opt.port);
    return 1;
  }
  std::thread waiter([&] {
    int sig = 0;
    sigwait(&stopSignals, &sig);
    server.stop();
  });
  std::fprintf(stderr, "kavro-crash-server: listening on %s:%d\n", opt.host.c_str(), opt.port);
  server.listen_after_bind();
  if (waiter.joinable()) {
    // listen ended by itself (not by a signal): wake the waiter so it can end too.
    pthread_kill(waiter.native_handle(), SIGTERM);
    waiter.join();
  }
  return 0;
}
