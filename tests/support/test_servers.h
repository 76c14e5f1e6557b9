#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <QTemporaryDir>

#include "tests/support/test_support.h"

namespace httplib {
class Server;
struct Response;
}  // namespace httplib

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

// How a RecordingServer answers one path instead of with its default status.
struct ScriptedAnswer {
  // 200 answers a range request with 206 and the asked bytes, as a file server does.
  int status = 200;
  std::string body;
  std::string contentType = "application/octet-stream";
  std::multimap<std::string, std::string> headers;  // sent as given: Location, Content-Encoding...
  std::chrono::milliseconds delay{0};               // waited before answering
  // A request from the start gets the first half of the body, then nothing more until the server
  // stops; a range request is answered in full.
  bool stallHalfway = false;
  // A request from the start gets the status, the whole body's Content-Length and the first half
  // of the body, then the connection closes.
  bool closeHalfway = false;
};

// A loopback HTTP or HTTPS server (devcert certificates) that records every GET, POST and PUT with
// its body and answers `status`, or what is scripted for the path. Runs its own thread.
class RecordingServer {
 public:
  // `address` is a loopback address to listen on (127.0.0.2 stands for another host).
  explicit RecordingServer(bool tls, int status = 204, std::string address = "127.0.0.1");
  // An HTTPS server with the certificates of `tls`, so one trusted CA covers it and another server.
  explicit RecordingServer(const devcert::Bundle& tls, int status = 204);
  ~RecordingServer();
  RecordingServer(const RecordingServer&) = delete;
  RecordingServer& operator=(const RecordingServer&) = delete;

  int port() const { return port_; }
  std::string hostAndPort() const { return address_ + ":" + std::to_string(port_); }
  // The address of `path` on this server, with its scheme.
  std::string url(const std::string& path) const;
  // The PEM file of the CA that signed the server certificate (TLS servers only).
  std::string caFile() const;
  std::vector<RecordedRequest> requests() const;
  // How many requests asked for `path` (decoded, without the query).
  std::size_t requestCount(const std::string& path) const;
  // From now on every answer carries `body` (a picture for image loads, say).
  void answerWith(std::string body, std::string contentType);
  // From now on requests for `path` (decoded, without the query) get `answer`, replacing any
  // answer scripted for it before.
  void script(const std::string& path, ScriptedAnswer answer);

 private:
  // Serves over TLS with `tls` when it is given, over plain HTTP otherwise.
  void start(const devcert::Bundle* tls, int status);
  // Answers with the first half of `body`, then waits until the server stops (`stall`) or closes
  // the connection at once.
  void answerHalf(std::string body, const std::string& contentType, bool stall, httplib::Response& response);

  QTemporaryDir dir_;
  std::string address_ = "127.0.0.1";
  bool tls_ = false;
  std::unique_ptr<httplib::Server> server_;
  int port_ = 0;
  std::thread thread_;
  mutable std::mutex mutex_;
  std::condition_variable stopping_;
  bool stopped_ = false;
  std::vector<RecordedRequest> requests_;
  std::string body_;
  std::string contentType_;
  std::map<std::string, ScriptedAnswer> scripted_;
};

// A loopback HTTPS collector for the analytics sender: for its lifetime VELLIX_ANALYTICS_HOST and
// VELLIX_CA_FILE point at it. The sender is process-wide and keeps the collector it was started
// with, so a test program makes one before anything sends, then starts the sender.
class AnalyticsCollector {
 public:
  AnalyticsCollector();
  // The queries of the events named `eventName` received so far, oldest first, as sent.
  std::vector<std::string> eventsNamed(const std::string& eventName) const;
  // Every collection request received so far, oldest first, its query decoded.
  std::vector<RecordedRequest> requests() const { return server_.requests(); }

 private:
  RecordingServer server_;
  ScopedVariable host_;
  ScopedVariable authority_;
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
