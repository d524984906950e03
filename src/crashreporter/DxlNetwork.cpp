/*
 * Sends the reporter's records over HTTP POST and hands the outcome to a delegate. A request
 * enters through the queue, builds its frame and exchanges it on a worker, then leaves through
 * finish(), whose queued block updates the default model, calls the delegate and last tells the
 * queue, which can then start a waiting request. Reply payloads are built by the class registered
 * for their command, so registration has to come before the reply is decoded. The queue, the id
 * counter and the default model are shared between requests that may run on different threads.
 */
#include "crashreporter/DxlNetwork.h"

#include <QDateTime>
#include <QUrl>
#include <atomic>

#include "crashreporter/DxlCrashModule.h"
#include "crashreporter/util/DxlLog.h"
#include "crashreporter/util/DxlModelBase.h"
#include "crashreporter/serial/DxlPkg.h"
#include "crashreporter/serial/RequestPacket.h"
#include "platform/foundation/Dispatch.h"
#include "platform/net/Http.h"

using dxlarchive::utf8;

const QString DxlReqDataPackage::kDefaultEncKey = QStringLiteral("+!Y%#W&?");
const QString DxlReqDataPackage::kDefaultEncPubKey = QStringLiteral("G{#R~N^}");

namespace {
// Atomic because requests can build frames at the same time. An id is taken only once the payload
// is sealed, so a request that fails before that uses none.
std::atomic<qint32> g_requestId{0};

// The result is always false. Callers that return an optional discard it with a comma and yield
// std::nullopt instead.
bool fail(DxlError* error, int code, const QString& description, const QString& logLine = QString()) {
  if (!logLine.isEmpty()) dxllog::error(logLine);
  DxlErrorPopulator::populateError(error, code, description);
  return false;
}
}  // namespace

std::shared_ptr<DxlRequestPackage> DxlRequestPackage::initWithData(
    DxlModelBase* model, qint32 cmd, std::shared_ptr<DxlObjTransToTeskBufferProtocol> payload) {
  // The model's values are copied now, so later changes to the model do not reach this package.
  // The payload is only shared: createReqData turns it into bytes, and changes made to it until
  // then are sent.
  auto p = std::make_shared<DxlRequestPackage>();
  p->sdkVersion = model->sdkVersion();
  p->productId = model->appId();
  p->productVersion = model->appVersion();
  p->model = model->hardwareModel();
  p->hardwareOs = model->osVer();
  p->bundleId = model->bundleId();
  p->channel = model->channel();
  p->sessionId = model->sessionId();
  p->cmd = cmd;
  p->sBuffer = std::move(payload);
  return p;
}

std::shared_ptr<DxlRequestPackage> DxlRequestPackage::createPackageForBlockData(
    std::shared_ptr<DxlObjTransToTeskBufferProtocol> payload) {
  return initWithData(DxlModelBase::getDefualtAnaModel(), DxlCommandCrash, std::move(payload));
}

namespace {
// The object of the class registered for cmd read from bytes; null when none is registered
// or the bytes do not read as one (*refused set then).
std::shared_ptr<DxlLocalObjInitWithQuibProtocol> decodeRegistered(qint32 cmd, const QByteArray& bytes,
                                                                  bool* refused) {
  *refused = false;
  // Callers rely on the two kinds of null: with no class the entry cannot be interpreted, while a
  // refusal means the bytes themselves were bad.
  auto object = DxlProtocolDataRegister::sharedInstance()->getResponseObjectType(cmd);
  if (!object) return nullptr;
  analyticsvob::TeskInputStream in(reinterpret_cast<const uint8_t*>(bytes.constData()), size_t(bytes.size()));
  if (object->initLocalObjWithQuibBuffer(&in)) return object;
  *refused = true;
  return nullptr;
}
}  // namespace

void DxlMixPackage::setDataToBuffer(analyticsvob::TeskOutputStream* out) {
  if (!out) {
    dxllog::error(QStringLiteral("<ERROR> DXL: setDataToBuffer meet nil wout"));
    return;
  }
  dxl::MixPkg record;
  createQUIBModle(&record);
  record.writeTo(*out);
}

void DxlMixPackage::createQUIBModle(dxl::MixPkg* record) const {
  for (auto it = mixMap.begin(); it != mixMap.end(); ++it) {
    // The cast also yields null for a null element, so that is skipped too. One unusable element
    // costs only itself; the others are still written.
    auto value = std::dynamic_pointer_cast<DxlObjTransToTeskBufferProtocol>(it.value());
    if (!value) {
      dxllog::error(QStringLiteral("<ERROR> DXL: mix data element did not implement protocol DxlObjTransToTeskBufferProtocol"));
      continue;
    }
    // A fresh stream for each value keeps its bytes separate under its own key, which is what lets
    // the reader decode each entry by itself.
    analyticsvob::TeskOutputStream buffer;
    value->setDataToBuffer(&buffer);
    record->mixMap[it.key()] = buffer.bytes();
  }
}

bool DxlMixPackage::initLocalObjWithQuibBuffer(analyticsvob::TeskInputStream* in) {
  // Emptied before parsing, so a record that does not parse cannot leave earlier entries looking
  // like its result.
  mixMap.clear();
  try {
    // Thrown so that a null reader takes the same logged, false-returning path as malformed bytes.
    if (!in) throw std::runtime_error("no reader");
    dxl::MixPkg record;
    record.readFrom(*in);
    initWithMXQUIBModel(record);
    return true;
  } catch (const std::exception& e) {
    dxllog::error(QStringLiteral("<ERROR> DXL: mix packge processing occur error: %1").arg(QString::fromUtf8(e.what())));
  } catch (...) {
    dxllog::error(QStringLiteral("<ERROR> DXL: mix packge processing occur unknown error"));
  }
  return false;
}

// Entries stand or fail singly: a refused one is logged, one whose key has no registered class is
// passed over silently, and the rest are kept. A true result from initLocalObjWithQuibBuffer
// therefore means that the outer record parsed, not that every entry did.
void DxlMixPackage::initWithMXQUIBModel(const dxl::MixPkg& record) {
  mixMap.clear();
  for (const auto& [key, bytes] : record.mixMap) {
    bool refused;
    auto object = decodeRegistered(key, QByteArray(reinterpret_cast<const char*>(bytes.data()), qsizetype(bytes.size())),
                                   &refused);
    if (object)
      mixMap.insert(key, object);
    else if (refused)
      dxllog::error(QStringLiteral("<ERROR> DXL: mix data element did not implement protocol DxlLocalObjInitWithQuibProtocol"));
  }
}

void DxlReqDataPackage::resetRequestIdForTesting() { g_requestId = 0; }

// Works in three stages: fill the record, seal its payload, wrap it in the envelope. Error code 8
// means there was no package, 7 that a stage of serialising threw, and 5 that compressing or
// enciphering failed.
std::optional<QByteArray> DxlReqDataPackage::createReqData(DxlError* error) {
  if (!requestPackage) return fail(error, 8, QStringLiteral("error requestPackage is nil ")), std::nullopt;
  dxl::RequestPkg pkg;
  const DxlRequestPackage& r = *requestPackage;
  try {
    pkg.platformId = r.platformId;
    pkg.productId = utf8(r.productId);
    pkg.bundleId = utf8(r.bundleId);
    pkg.productVersion = utf8(r.productVersion);
    pkg.channel = utf8(r.channel);
    pkg.sdkVersion = utf8(r.sdkVersion);
    pkg.cmd = r.cmd;
    if (r.sBuffer) {
      analyticsvob::TeskOutputStream out;
      r.sBuffer->setDataToBuffer(&out);
      pkg.sBuffer = out.bytes();
    }
    pkg.model = utf8(r.model);
    pkg.hardwareOs = utf8(r.hardwareOs);
    pkg.reserved = dxlarchive::wireMap(r.reserved);
    pkg.sessionId = utf8(r.sessionId);
  } catch (const std::exception& e) {
    const QString reason = QString::fromUtf8(e.what());
    fail(error, 7, QStringLiteral("packet request data occur error: %1").arg(reason),
         QStringLiteral("<ERROR> DXL: packet request data occur error: %1").arg(reason));
    return std::nullopt;
  }
  // An absent or empty payload stays an empty field rather than becoming the gzip of nothing. The
  // reply side makes the same test before it deciphers.
  if (!pkg.sBuffer.empty()) {
    DxlZip* zip = DxlZipUtil::getDxlZipUtil(DxlZipUtil::kZipGzip);
    if (!zip) return fail(error, 5, QStringLiteral("error got zip util")), std::nullopt;
    // Compression has to come first, since enciphered bytes hardly compress. The reply is
    // accordingly deciphered before it is unzipped.
    auto zipped = zip->zip(QByteArray(reinterpret_cast<const char*>(pkg.sBuffer.data()), qsizetype(pkg.sBuffer.size())));
    if (!zipped)
      return fail(error, 5, QStringLiteral("error zip data"), QStringLiteral("<ERROR> DXL: error zip data")), std::nullopt;
    DxlEncrypt* des = DxlEncryptUtil::getEncrypt(DxlEncryptUtil::kEncryptDES);
    if (!des) return fail(error, 5, QStringLiteral("error got encrypt util")), std::nullopt;
    auto sealed = des->encrypt(*zipped, encKey);
    if (!sealed)
      return fail(error, 5, QStringLiteral("error encrypt data"), QStringLiteral("<ERROR> DXL: error encrypt data")), std::nullopt;
    pkg.sBuffer.assign(sealed->begin(), sealed->end());
  }
  try {
    analyticsvob::RequestPacket envelope;
    envelope.iRequestId = g_requestId.fetch_add(1);
    envelope.sServantName = utf8(reqServant);
    envelope.sFuncName = utf8(reqFunc);
    envelope.put(utf8(reqKey), pkg);
    analyticsvob::Bytes bytes = envelope.encode();
    QByteArray frame(4, '\0');
    // The length counts its own four bytes and is written most significant byte first. A 296-byte
    // envelope gives 300, or 0x0000012C, and the shifts 24, 16, 8 and 0 write 00 00 01 2C.
    const quint32 total = quint32(bytes.size() + 4);
    for (int i = 0; i < 4; ++i) frame[i] = char(total >> (24 - 8 * i));
    frame.append(reinterpret_cast<const char*>(bytes.data()), qsizetype(bytes.size()));
    return frame;
  } catch (const std::exception& e) {
    const QString reason = QString::fromUtf8(e.what());
    fail(error, 7, QStringLiteral("encode request data occur error: %1").arg(reason),
         QStringLiteral("<ERROR> DXL: encode request data occur error: %1").arg(reason));
    return std::nullopt;
  }
}

std::shared_ptr<DxlResponsePackage> DxlReqDataPackage::initWithRspData(const QByteArray& data, DxlError* error) {
  dxl::ResponsePkg pkg;
  try {
    if (data.size() < 4) throw std::runtime_error("packet length too short");
    analyticsvob::RequestPacket envelope;
    // Decoding starts after the four-byte length; run() has by then matched the body's size
    // against Content-Length.
    envelope.decode(reinterpret_cast<const uint8_t*>(data.constData()) + 4, size_t(data.size() - 4));
    envelope.get(utf8(reqKey), pkg);
  } catch (const std::exception& e) {
    const QString reason = QString::fromUtf8(e.what());
    fail(error, 7, QStringLiteral("decode response data occur error: %1").arg(reason),
         QStringLiteral("<ERROR> DXL: decode response data occur error: %1").arg(reason));
    return nullptr;
  }
  QByteArray payload;
  bool payloadUnreadable = false;
  if (!pkg.sBuffer.empty()) {
    QByteArray sealed(reinterpret_cast<const char*>(pkg.sBuffer.data()), qsizetype(pkg.sBuffer.size()));
    // Replies have their own key, so the strategy's key chosen in initWithUrl affects requests
    // only.
    auto plain = DxlEncryptUtil::getEncrypt(DxlEncryptUtil::kEncryptDES)
                     ->decrypt(sealed, encPubKey.isNull() ? kDefaultEncPubKey : encPubKey);
    if (!plain) fail(error, 5, QStringLiteral("error encrypt data"), QStringLiteral("<ERROR> DXL: error decrypt  data"));
    // A failed decipher passes through here as an empty optional, so both failures are reported
    // and the unzip is not attempted.
    auto unzipped = plain ? DxlZipUtil::getDxlZipUtil(DxlZipUtil::kZipGzip)->unzip(*plain) : std::nullopt;
    if (!unzipped) fail(error, 5, QStringLiteral("error unzip data"), QStringLiteral("<ERROR> DXL: error unzip  data"));
    else payload = *unzipped;
    if (!plain || !unzipped) payloadUnreadable = true;
  }
  auto r = std::make_shared<DxlResponsePackage>();
  // These fields travel outside the sealed payload, so they are filled in even when the payload
  // could not be opened.
  r->cmd = pkg.cmd;
  r->result = pkg.result;
  r->serverTime = pkg.serverTime;
  r->gateWayIp = QString::fromUtf8(pkg.gateWayIp.c_str());
  // No class is consulted in these cases, so sBuffer stays null and payloadRefused false. An empty
  // payload with a nonzero command does go on, and its class is offered zero bytes.
  if (r->cmd == 0 || payloadUnreadable) return r;
  // A payload that does not decode is dropped rather than handed on with defaults.
  r->sBuffer = decodeRegistered(r->cmd, payload, &r->payloadRefused);
  // Neither an unregistered command nor a refused payload sets *error, so the request still ends
  // in finishWithResponse. A delegate has to check sBuffer for null before using it.
  if (!r->sBuffer && !r->payloadRefused)
    dxllog::error(QStringLiteral("<ERROR> DXL: SDK internal err, not regist response analyze for type %1").arg(r->cmd));
  return r;
}

// ---- requests ----

std::shared_ptr<DxlNetRequest> DxlNetRequest::initWithUrl(const QString& url,
                                                          const std::shared_ptr<DxlRequestPackage>& package,
                                                          DxlNetRequestDelegate* delegate) {
  auto r = std::make_shared<DxlNetRequest>();
  r->serverUrl = url;
  r->reqDataPkg.requestPackage = package;
  // The key is read once, when the request is created; a strategy that comes into force later
  // affects only requests made after it.
  if (auto s = DxlCrashModule::sharedInstance()->strategyInForce()) {
    // A key too short for DES would leave nothing sendable: keep the default then.
    if (s->encKey().toUtf8().size() >= 8) r->reqDataPkg.encKey = s->encKey();
  }
  // A plain pointer does not keep the delegate alive: it must outlive the callback that finish()
  // queues.
  r->delegate = delegate;
  return r;
}

// shared_from_this() requires the request to be owned by a shared_ptr, as initWithUrl makes it.
void DxlNetRequest::startAsync() { DxlNetRequestQueue::defaultQueue()->addOneRequest(shared_from_this()); }

// Every return goes through finish() exactly once. That call is what gives up the place in the
// queue, so a new early return without it would leave waiting requests stuck.
void DxlNetRequest::run() {
  DxlError error;
  auto failWith = [&](const QString& text) {
    DxlErrorPopulator::populateError(&error, 15, text);
    finish(nullptr, error, false);
  };
  if (checkNetStatus && !DxlNetworkUtil::networkAvaliable()) return failWith(QStringLiteral("error request network not avalibale"));
  const QUrl url(serverUrl);
  if (serverUrl.isEmpty() || !url.isValid() || (url.scheme() != "http" && url.scheme() != "https"))
    return failWith(QStringLiteral("error request url is nil"));
  auto body = reqDataPkg.createReqData(&error);
  if (!body) return failWith(QStringLiteral("error create data is nil"));
  networkType = DxlNetworkUtil::activeWLAN() ? 0 : DxlNetworkUtil::activeWWAN() ? 1 : ~0ULL;
  DxlModelBase* model = DxlModelBase::getDefualtAnaModel();
  dxllog::write(dxllog::Workflow,
                QStringLiteral("<WORKFLOW>: sdk send an request to server[%1] with %2 and data[%3] for %4, %5[%6]")
                    .arg(serverUrl)
                    .arg(reqDataPkg.requestPackage->cmd)
                    .arg(body->size())
                    .arg(model->appId(), model->bundleId(), model->appVersion()));
  platform::net::Request request;
  request.url = url;
  request.method = "POST";
  request.timeout = 120;
  request.headers = {{"pid", model->appId().toUtf8()},
                     {"pver", model->appVersion().toUtf8()},
                     {"bid", model->bundleId().toUtf8()},
                     {"Content-Type", "application/octet-stream"}};
  request.body = *body;
  const platform::net::Reply reply = platform::net::perform(request);
  if (!reply.error.isEmpty()) {
    DxlErrorPopulator::populateError(&error, -1, reply.error);
    return finish(nullptr, error, false);
  }
  std::shared_ptr<DxlResponsePackage> response;
  bool decoded = false;
  bool lengthOk = false;
  const qint64 announced = reply.header("content-length").toLongLong(&lengthOk);
  // The announced length must parse and equal the bytes received: with 300 announced and 280
  // received, the body is not decoded.
  if (reply.status == 200 && lengthOk && announced == reply.body.size()) {
    response = reqDataPkg.initWithRspData(reply.body, &error);
    // A package alone does not prove success, since one also comes back, with the error set, when
    // its payload could not be opened.
    decoded = response && error.code == 0;
  }
  if (!decoded) {
    dxllog::error(QStringLiteral("<ERROR> DXL: response data parsing occur error: %1")
                      .arg(error.code ? error.description : reply.failure()));
    // A refusal says what it refused: the caller may tell a refused record from a server
    // that is away.
    if (!error.code && reply.status != 200) {
      DxlErrorPopulator::populateError(&error, reply.status, reply.failure());
      error.httpStatus = reply.status;
    }
    // A 200 reply whose length does not match reaches this point with no error code, so
    // failWithResponse must accept an empty optional.
    return finish(nullptr, error.code ? std::optional<DxlError>(error) : std::nullopt, false);
  }
  finish(response, std::nullopt, true);
}

void DxlNetRequest::finish(std::shared_ptr<DxlResponsePackage> response, std::optional<DxlError> error, bool ok) {
  auto self = shared_from_this();
  if (response) response->networkType = networkType;
  if (!ok)
    dxllog::info(QStringLiteral("<INFO> DXL: ******failed to dxl net request to url %1 with delefate ").arg(serverUrl));
  // Capturing self keeps the request alive through the callback and past the point where
  // requestFinish drops the queue's own reference.
  platform::dispatch::globalQueue().async([self, response, error, ok] {
    if (ok && response) {
      // The model is updated before the delegate runs, so the delegate already sees the new
      // values. The delta is server minus local time in milliseconds: a server five seconds ahead
      // gives about 5000. A zero serverTime leaves the old delta in place.
      DxlModelBase* model = DxlModelBase::getDefualtAnaModel();
      if (!response->gateWayIp.isEmpty()) model->setGatewayIP(response->gateWayIp);
      if (response->serverTime != 0)
        model->setServerTimeDelta(response->serverTime - QDateTime::currentMSecsSinceEpoch());
    }
    if (self->delegate) {
      if (ok)
        self->delegate->finishWithResponse(response, self->reqDataPkg.requestPackage);
      else
        self->delegate->failWithResponse(error, self->reqDataPkg.requestPackage);
    }
    // Coming after the delegate, this holds the request's place until the callback has returned.
    // The queue's lock is not held during the callback, so a delegate may start another request
    // from inside it.
    DxlNetRequestQueue::defaultQueue()->requestFinish(self.get());
  });
}

DxlNetRequestQueue* DxlNetRequestQueue::defaultQueue() {
  static DxlNetRequestQueue queue;
  return &queue;
}

void DxlNetRequestQueue::addOneRequest(const std::shared_ptr<DxlNetRequest>& r) {
  QMutexLocker l(&lock_);
  // Duplicates are recognised by object, not by content. The same request can be added again once
  // it has finished.
  if (running_.contains(r) || waiting_.contains(r)) return;
  // With an ordinary request running, a priority 2 request starts beside it and another ordinary
  // one waits. A running priority 2 request also counts, so it too makes ordinary ones wait.
  if (r->priority == 2 || running_.size() < 1) {
    running_.append(r);
    platform::dispatch::globalQueue().async([r] { r->run(); });
  } else {
    waiting_.append(r);
  }
}

void DxlNetRequestQueue::requestFinish(const DxlNetRequest* r) {
  QMutexLocker l(&lock_);
  auto match = [r](const std::shared_ptr<DxlNetRequest>& x) { return x.get() == r; };
  // Nothing removed means that the request was not running. It is taken off the waiting list if it
  // is there, and no other is started because no place came free.
  if (running_.removeIf(match) == 0) {
    waiting_.removeIf(match);
    return;
  }
  if (!waiting_.isEmpty()) {
    auto next = waiting_.takeFirst();
    // Moved to running_ under the same lock, before its run is queued, so an addOneRequest on
    // another thread already counts it. Waiting requests leave in the order they came.
    running_.append(next);
    platform::dispatch::globalQueue().async([next] { next->run(); });
  }
}
