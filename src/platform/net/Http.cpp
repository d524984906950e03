/*
 * Carries one HTTP exchange per call through libcurl, whose functions are looked up at run time.
 * perform() checks the thread and the address, fills an easy handle, then blocks while curl calls
 * onHeader, onBody and onProgress. These reach the reply, the limits and the two stop flags
 * through one Exchange on perform()'s stack. Afterwards the flags and curl's result code are
 * turned into an error text. fetch() wraps the same path in two queue hops.
 */
#include "platform/net/Http.h"

#include <curl/curl.h>
#include <dlfcn.h>

#include <QDebug>
#include <mutex>

#include "platform/foundation/Dispatch.h"

namespace platform::net {
namespace {

// libcurl and the TLS, LDAP, SSH and IDN libraries behind it are loaded with the first
// request, on its worker, not at program start: most starts send nothing at once.
struct Curl {
  CURLcode (*globalInit)(long) = nullptr;
  CURL* (*easyInit)() = nullptr;
  CURLcode (*setopt)(CURL*, CURLoption, ...) = nullptr;
  CURLcode (*perform)(CURL*) = nullptr;
  CURLcode (*getinfo)(CURL*, CURLINFO, ...) = nullptr;
  const char* (*strerror)(CURLcode) = nullptr;
  void (*cleanup)(CURL*) = nullptr;
  curl_slist* (*slistAppend)(curl_slist*, const char*) = nullptr;
  void (*slistFreeAll)(curl_slist*) = nullptr;
  QString error;  // why it cannot be used; empty when it can
};

// The first caller fills the table while others wait in call_once; after that it is only read, so
// it needs no lock. The library handle is never closed, which keeps the pointers valid until the
// process ends.
const Curl& curlLibrary() {
  static Curl api;
  static std::once_flag once;
  std::call_once(once, [] {
    void* handle = dlopen("libcurl.so.4", RTLD_NOW | RTLD_LOCAL);
    const auto find = [&](auto& fn, const char* name) {
      if (handle) fn = reinterpret_cast<std::remove_reference_t<decltype(fn)>>(dlsym(handle, name));
      return fn != nullptr;
    };
    // Single & rather than && so that each lookup runs. With no handle find() skips dlsym, and
    // dlerror() below still tells why dlopen failed.
    const bool complete = find(api.globalInit, "curl_global_init") & find(api.easyInit, "curl_easy_init") &
                          find(api.setopt, "curl_easy_setopt") & find(api.perform, "curl_easy_perform") &
                          find(api.getinfo, "curl_easy_getinfo") & find(api.strerror, "curl_easy_strerror") &
                          find(api.cleanup, "curl_easy_cleanup") & find(api.slistAppend, "curl_slist_append") &
                          find(api.slistFreeAll, "curl_slist_free_all");
    if (!complete) {
      const char* why = dlerror();
      api.error = QStringLiteral("the HTTP client library cannot be loaded: %1")
                      .arg(why ? QString::fromLocal8Bit(why) : QStringLiteral("a function is missing"));
      return;
    }
    api.globalInit(CURL_GLOBAL_DEFAULT);
  });
  return api;
}

struct Exchange {
  const Request* request;
  const ProgressHandler* progress;
  const std::atomic_bool* cancel;
  Reply* reply;
  bool tooLarge = false;
  bool cancelled = false;
  Progress last;
};

size_t onBody(char* data, size_t size, size_t count, void* user) {
  auto* x = static_cast<Exchange*>(user);
  const size_t n = size * count;
  // Checked before appending, so the body never passes the cap: with 100 bytes held, a cap of 110
  // and 20 more arriving, 120 > 110 refuses the whole chunk. This also stops a reply that
  // announced no length.
  if (x->reply->body.size() + qint64(n) > x->request->maxReplyBytes) {
    x->tooLarge = true;
    return 0;  // ends the transfer with a write error
  }
  x->reply->body.append(data, qsizetype(n));
  return n;
}

size_t onHeader(char* data, size_t size, size_t count, void* user) {
  auto* x = static_cast<Exchange*>(user);
  const size_t n = size * count;
  const QByteArray line = QByteArray(data, qsizetype(n)).trimmed();
  if (line.startsWith("HTTP/")) {
    x->reply->headers.clear();  // a new response (after 100 Continue) starts afresh
  } else if (const qsizetype colon = line.indexOf(':'); colon > 0) {
    // Only the first colon splits, so a value may hold more of them; the blank line that ends the
    // headers has none and is skipped. Names are lowered here because Reply::header() compares
    // exactly.
    x->reply->headers.append({line.left(colon).trimmed().toLower(), line.mid(colon + 1).trimmed()});
  }
  return n;
}

int onProgress(void* user, curl_off_t dltotal, curl_off_t dlnow, curl_off_t ultotal, curl_off_t ulnow) {
  auto* x = static_cast<Exchange*>(user);
  // Looked at before the unchanged-counts return below, so a transfer in which nothing moves can
  // still be cancelled. The nonzero result makes curl abort.
  if (x->cancel && x->cancel->load()) {
    x->cancelled = true;
    return 1;
  }
  const Progress p{dlnow, dltotal, ulnow, ultotal};
  if (p.received == x->last.received && p.receiveTotal == x->last.receiveTotal && p.sent == x->last.sent &&
      p.sendTotal == x->last.sendTotal)
    return 0;
  x->last = p;
  if (*x->progress) (*x->progress)(p);
  return 0;
}

long millis(double seconds) { return seconds > 0 ? long(seconds * 1000) : 0; }

}  // namespace

QString Reply::failure() const {
  // The error goes first: a transfer that broke off midway may already carry status 200.
  if (!error.isEmpty()) return error;
  if (status < 200 || status >= 300) return QStringLiteral("the server answered with status %1").arg(status);
  return QString();
}

QByteArray Reply::header(const QByteArray& lowerCaseName) const {
  for (const auto& h : headers)
    if (h.first == lowerCaseName) return h.second;
  return QByteArray();
}

double Progress::fraction() const {
  // The larger announced total decides: 900 of 1000 bytes sent against a reply of 200 gives 0.9,
  // while a reply of 4000 switches to the received count.
  if (sendTotal > 0 && sendTotal >= receiveTotal) return double(sent) / double(sendTotal);
  if (receiveTotal > 0) return double(received) / double(receiveTotal);
  return -1;
}

Reply perform(const Request& request, const ProgressHandler& progress, const std::atomic_bool* cancel) {
  Reply reply;
  if (dispatch::isMainThread()) {
    reply.error = QStringLiteral("a network call was made on the main thread; it was refused");
    qWarning().noquote() << "net:" << reply.error << request.url.toString(QUrl::RemoveUserInfo);
    return reply;
  }
  const QString scheme = request.url.scheme().toLower();
  if (!request.url.isValid() || request.url.host().isEmpty() || (scheme != "http" && scheme != "https")) {
    reply.error = QStringLiteral("not an http or https address: %1").arg(request.url.toString(QUrl::RemoveUserInfo));
    return reply;
  }
  const Curl& api = curlLibrary();
  if (!api.error.isEmpty()) {
    reply.error = api.error;
    return reply;
  }
  CURL* curl = api.easyInit();
  if (!curl) {
    reply.error = QStringLiteral("the HTTP client could not start");
    return reply;
  }
  Exchange x{&request, &progress, cancel, &reply, false, false, {}};
  char errbuf[CURL_ERROR_SIZE] = {0};
  const QByteArray url = request.url.toEncoded();
  api.setopt(curl, CURLOPT_URL, url.constData());
  api.setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
  api.setopt(curl, CURLOPT_FOLLOWLOCATION, 0L);
  api.setopt(curl, CURLOPT_NOSIGNAL, 1L);
  api.setopt(curl, CURLOPT_ERRORBUFFER, errbuf);
  api.setopt(curl, CURLOPT_CONNECTTIMEOUT_MS, millis(request.connectTimeout));
  api.setopt(curl, CURLOPT_TIMEOUT_MS, millis(request.timeout));
  if (request.stallTimeout > 0) {
    // Less than one byte a second for this long counts as a stall. The option takes whole seconds,
    // so 2.6 becomes 3, and 0.3 is raised to 1 because 0 would switch the check off.
    api.setopt(curl, CURLOPT_LOW_SPEED_LIMIT, 1L);
    api.setopt(curl, CURLOPT_LOW_SPEED_TIME, std::max(1L, long(request.stallTimeout + 0.5)));
  }
  api.setopt(curl, CURLOPT_MAXFILESIZE_LARGE, curl_off_t(request.maxReplyBytes));
  api.setopt(curl, CURLOPT_WRITEFUNCTION, onBody);
  api.setopt(curl, CURLOPT_WRITEDATA, &x);
  api.setopt(curl, CURLOPT_HEADERFUNCTION, onHeader);
  api.setopt(curl, CURLOPT_HEADERDATA, &x);
  // Progress is off by default in curl; without this onProgress, and with it cancelling, would
  // never run.
  api.setopt(curl, CURLOPT_NOPROGRESS, 0L);
  api.setopt(curl, CURLOPT_XFERINFOFUNCTION, onProgress);
  api.setopt(curl, CURLOPT_XFERINFODATA, &x);

  const QByteArray method = request.method.toUpper();
  if (method == "HEAD") {
    api.setopt(curl, CURLOPT_NOBODY, 1L);
  } else if (method != "GET" || !request.body.isEmpty()) {
    if (method != "POST") api.setopt(curl, CURLOPT_CUSTOMREQUEST, method.constData());
    // POSTFIELDS by itself makes the request a POST, hence the custom verb for the others. curl
    // does not copy the body, so it must stay unchanged until perform returns.
    api.setopt(curl, CURLOPT_POSTFIELDS, request.body.constData());
    api.setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, curl_off_t(request.body.size()));
  }
  curl_slist* headers = nullptr;
  for (const auto& h : request.headers) headers = api.slistAppend(headers, (h.first + ": " + h.second).constData());
  // curl would otherwise announce 100-continue for large bodies and wait a second for it.
  headers = api.slistAppend(headers, "Expect:");
  api.setopt(curl, CURLOPT_HTTPHEADER, headers);

  const CURLcode rc = api.perform(curl);
  long status = 0;
  api.getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
  reply.status = int(status);
  // The flags come before rc, since curl reports these endings only as a write error or an abort
  // by callback.
  if (x.tooLarge || rc == CURLE_FILESIZE_EXCEEDED) {
    reply.error = QStringLiteral("the reply is larger than %1 bytes").arg(request.maxReplyBytes);
  } else if (x.cancelled) {
    reply.error = QStringLiteral("cancelled");
  } else if (rc != CURLE_OK) {
    reply.timedOut = rc == CURLE_OPERATION_TIMEDOUT;
    reply.error = errbuf[0] ? QString::fromUtf8(errbuf) : QString::fromUtf8(api.strerror(rc));
  }
  if (!reply.error.isEmpty()) reply.body.clear();
  api.slistFreeAll(headers);
  api.cleanup(curl);
  return reply;
}

void fetch(Request request, ProgressHandler progress, CompletionHandler completion) {
  // The block owns the request, so the reference perform() takes stays valid after fetch() has
  // returned.
  dispatch::globalQueue().async([request = std::move(request), progress = std::move(progress),
                                 completion = std::move(completion)]() mutable {
    Reply reply = perform(request, progress);
    if (!completion) return;
    dispatch::mainQueue().async([reply = std::move(reply), completion = std::move(completion)] { completion(reply); });
  });
}

}  // namespace platform::net
