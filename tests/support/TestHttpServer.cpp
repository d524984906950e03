#include "support/TestHttpServer.h"

#include <httplib.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace kavro::testing {

struct TestHttpServer::State {
  httplib::Server server;
  std::thread thread;
  int port = -1;
  mutable std::mutex mutex;
  std::condition_variable released;
  bool stopping = false;
  std::atomic_bool listenEnded{false};
  QMap<QString, Answer> answers;
  std::function<Answer(const Seen&)> fallback;
  QList<Seen> seen;

  void handle(const httplib::Request& req, httplib::Response& res, QList<Part> parts = {}) {
    Seen s;
    s.method = QByteArray::fromStdString(req.method);
    s.path = QString::fromStdString(req.path);
    s.body = QByteArray::fromStdString(req.body);
    s.parts = std::move(parts);
    for (const auto& [name, value] : req.headers)
      s.headers.insert(QByteArray::fromStdString(name).toLower(), QByteArray::fromStdString(value));
    Answer a;
    std::function<Answer(const Seen&)> fb;
    bool found = false;
    {
      std::lock_guard l(mutex);
      seen.append(s);
      if (answers.contains(s.path)) {
        a = answers.value(s.path);
        found = true;
      } else {
        fb = fallback;
      }
    }
    if (!found) {
      if (fb) a = fb(s);
      else a = Answer(404, "not found", "text/plain");
    }
    if (a.hang) {
      std::unique_lock l(mutex);
      released.wait(l, [this] { return stopping; });
      res.status = 503;
      return;
    }
    res.status = a.status;
    for (const auto& h : a.headers) res.set_header(h.first.toStdString(), h.second.toStdString());
    if (a.withoutLength) {
      auto body = std::make_shared<std::string>(a.body.toStdString());
      res.set_chunked_content_provider(a.contentType.toStdString(),
                                       [body](size_t offset, httplib::DataSink& sink) {
                                         if (offset < body->size())
                                           sink.write(body->data() + offset, body->size() - offset);
                                         else
                                           sink.done();
                                         return true;
                                       });
    } else {
      res.set_content(a.body.toStdString(), a.contentType.toStdString());
    }
  }
};

TestHttpServer::TestHttpServer() : d_(std::make_unique<State>()) {
  auto handler = [this](const httplib::Request& req, httplib::Response& res) { d_->handle(req, res); };
  d_->server.Get(".*", handler);
  // Bodies are read here, so the parts of a multipart body keep their order.
  auto reading = [this](const httplib::Request& req, httplib::Response& res, const httplib::ContentReader& read) {
    httplib::Request whole = req;
    QList<Part> parts;
    if (req.is_multipart_form_data()) {
      read(
          [&](const httplib::MultipartFormData& header) {
            parts.append({QByteArray::fromStdString(header.name), QByteArray::fromStdString(header.filename),
                          QByteArray::fromStdString(header.content_type), {}});
            return true;
          },
          [&](const char* data, size_t length) {
            if (!parts.isEmpty()) parts.last().content.append(data, qsizetype(length));
            return true;
          });
    } else {
      read([&](const char* data, size_t length) {
        whole.body.append(data, length);
        return true;
      });
    }
    d_->handle(whole, res, std::move(parts));
  };
  d_->server.Post(".*", reading);
  d_->server.Put(".*", reading);
  d_->server.Delete(".*", handler);
  d_->port = d_->server.bind_to_any_port("127.0.0.1");
  if (d_->port > 0)
    d_->thread = std::thread([this] {
      d_->server.listen_after_bind();
      d_->listenEnded = true;
    });
}

TestHttpServer::~TestHttpServer() { stop(); }

bool TestHttpServer::isRunning() const { return d_->port > 0 && d_->thread.joinable(); }
int TestHttpServer::port() const { return d_->port; }
QString TestHttpServer::baseUrl() const { return QStringLiteral("http://127.0.0.1:%1").arg(d_->port); }

void TestHttpServer::answer(const QString& path, const Answer& a) {
  std::lock_guard l(d_->mutex);
  d_->answers.insert(path, a);
}

void TestHttpServer::setFallback(std::function<Answer(const Seen&)> fallback) {
  std::lock_guard l(d_->mutex);
  d_->fallback = std::move(fallback);
}

QList<TestHttpServer::Seen> TestHttpServer::requests() const {
  std::lock_guard l(d_->mutex);
  return d_->seen;
}

int TestHttpServer::count(const QString& path) const {
  std::lock_guard l(d_->mutex);
  int n = 0;
  for (const Seen& s : d_->seen) n += s.path == path;
  return n;
}

void TestHttpServer::stop() {
  {
    std::lock_guard l(d_->mutex);
    d_->stopping = true;
  }
  d_->released.notify_all();
  if (d_->thread.joinable()) {
    // A stop before the loop started would be lost, and the loop would then run for good.
    while (!d_->server.is_running() && !d_->listenEnded) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    d_->server.stop();
    d_->thread.join();
  }
}

}  // namespace kavro::testing
