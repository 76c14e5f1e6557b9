#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <QTemporaryDir>

namespace httplib {
class Server;
}

namespace vellix::devcert {
struct Bundle;
}

namespace vellix::test {

struct RecordedRequest {
  std::string method;
  std::string path;
  std::string target;  // path and raw query, as sent
  std::multimap<std::string, std::string> headers;
  std::multimap<std::string, std::string> parameters;  // decoded, from the query and a form body
  std::string body;
};

// A loopback HTTP or HTTPS server (devcert certificates) that records every GET, POST and PUT with
// its body and answers `status`. Runs its own thread.
class RecordingServer {
 public:
  explicit RecordingServer(bool tls, int status = 204);
  // An HTTPS server with the certificates of `tls`, so one trusted CA covers it and another server.
  explicit RecordingServer(const devcert::Bundle& tls, int status = 204);
  ~RecordingServer();
  RecordingServer(const RecordingServer&) = delete;
  RecordingServer& operator=(const RecordingServer&) = delete;

  int port() const { return port_; }
  std::string hostAndPort() const { return "127.0.0.1:" + std::to_string(port_); }
  // The PEM file of the CA that signed the server certificate (TLS servers only).
  std::string caFile() const;
  std::vector<RecordedRequest> requests() const;
  // From now on every answer carries `body` (a picture for image loads, say).
  void answerWith(std::string body, std::string contentType);

 private:
  // Serves over TLS with `tls` when it is given, over plain HTTP otherwise.
  void start(const devcert::Bundle* tls, int status);

  QTemporaryDir dir_;
  std::unique_ptr<httplib::Server> server_;
  int port_ = 0;
  std::thread thread_;
  mutable std::mutex mutex_;
  std::vector<RecordedRequest> requests_;
  std::string body_;
  std::string contentType_;
};

// A loopback port that completes TCP connections but never reads or answers.
class SilentListener {
 public:
  SilentListener();
  ~SilentListener();
  SilentListener(const SilentListener&) = delete;
  SilentListener& operator=(const SilentListener&) = delete;
  int port() const { return port_; }

 private:
  int fd_ = -1;
  int port_ = 0;
};

// A loopback port where nothing listens (connections are refused).
int refusedPort();

}  // namespace vellix::test
