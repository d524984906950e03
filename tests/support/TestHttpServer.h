#pragma once
// A real HTTP server on 127.0.0.1 and a free port, on threads of its own, for tests of the
// program's network clients. Answers are set per path; every request is recorded. An answer
// may hang until the server stops, or come without a length, to try a client's patience.
#include <QByteArray>
#include <QList>
#include <QMap>
#include <QPair>
#include <QString>
#include <functional>
#include <memory>

namespace kavro::testing {

class TestHttpServer {
 public:
  struct Answer {
    Answer(int status = 200, QByteArray body = {}, QByteArray contentType = "application/octet-stream")
        : status(status), body(std::move(body)), contentType(std::move(contentType)) {}
    static Answer hanging() {
      Answer a;
      a.hang = true;
      return a;
    }
    static Answer lengthless(QByteArray body) {
      Answer a(200, std::move(body));
      a.withoutLength = true;
      return a;
    }

    int status = 200;
    QByteArray body;
    QByteArray contentType = "application/octet-stream";
    bool hang = false;          // never answers; released when the server stops
    bool withoutLength = false;  // chunked, so the client cannot know the total
    QList<QPair<QByteArray, QByteArray>> headers;  // sent besides the content type
  };
  struct Part {
    QByteArray name, fileName, contentType, content;
  };
  struct Seen {
    QByteArray method;
    QString path;  // without the query
    QByteArray body;         // empty for a multipart/form-data body, which comes as parts
    QList<Part> parts;       // the parts of a multipart/form-data body, in their order
    QMap<QByteArray, QByteArray> headers;  // names in lower case
  };

  TestHttpServer();  // listening when isRunning()
  ~TestHttpServer();
  TestHttpServer(const TestHttpServer&) = delete;
  TestHttpServer& operator=(const TestHttpServer&) = delete;

  bool isRunning() const;
  int port() const;
  QString baseUrl() const;  // "http://127.0.0.1:<port>"

  // The answer for a path, for any method; paths without one answer 404.
  void answer(const QString& path, const Answer& a);
  void answer(const QString& path, const QByteArray& body, int status = 200) { answer(path, Answer(status, body)); }
  // Computes answers for every path not set with answer().
  void setFallback(std::function<Answer(const Seen&)> fallback);

  QList<Seen> requests() const;
  int count(const QString& path) const;
  // Ends hanging answers, stops listening and waits for the server's threads.
  void stop();

 private:
  struct State;
  std::unique_ptr<State> d_;
};

}  // namespace kavro::testing
