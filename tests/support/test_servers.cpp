/*
 * Runs real servers on the loopback interface for tests of network code: one that records requests
 * and gives set or scripted answers, one that never answers, and a port that refuses. The
 * recording server listens on its own thread, and its handler shares the request list, the scripts
 * and the default answer with the test under one mutex. Construction returns once it is running;
 * destruction first frees stalled answers, then stops the server and joins the thread. The
 * analytics collector is built on top of it and filters the recorded targets.
 */
#include "tests/support/test_servers.h"

#include <httplib.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <stdexcept>

#include "tests/support/test_support.h"
#include "tools/devcert/devcert.h"

namespace vellix::test {
namespace {

// A bound loopback socket on a port chosen by the system.
int boundSocket(int& port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  // The port stays zero, which asks the system for a free one; getsockname() then tells which it
  // was.
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    throw std::runtime_error("cannot bind a loopback socket");
  }
  socklen_t length = sizeof address;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
  port = ntohs(address.sin_port);
  return fd;
}

}  // namespace

RecordingServer::RecordingServer(bool tls, int status, std::string address) : address_(std::move(address)) {
  if (tls) {
    // The bundle is needed only until start() has written it to files, so a local is enough.
    const devcert::Bundle made = devcert::make();
    start(&made, status);
  } else {
    start(nullptr, status);
  }
}

RecordingServer::RecordingServer(const devcert::Bundle& tls, int status) { start(&tls, status); }

void RecordingServer::start(const devcert::Bundle* tls, int status) {
  tls_ = tls != nullptr;
  if (tls) {
    // The TLS server takes its certificate and key as file paths, so they are written out before
    // it is made.
    const std::string base = dir_.path().toStdString();
    writeFile(base + "/ca.pem", tls->caCertificatePem);
    writeFile(base + "/server.pem", tls->serverCertificatePem);
    writeFile(base + "/server.key", tls->serverKeyPem);
    server_ = std::make_unique<httplib::SSLServer>((base + "/server.pem").c_str(), (base + "/server.key").c_str());
  } else {
    server_ = std::make_unique<httplib::Server>();
  }
  auto record = [this, status](const httplib::Request& request, httplib::Response& response) {
    RecordedRequest recorded{request.method, request.path, request.target, {}, {}, request.body};
    for (const auto& [name, value] : request.headers) recorded.headers.emplace(name, value);
    for (const auto& [name, value] : request.params) recorded.parameters.emplace(name, value);
    // Requests are handled on server threads while the test reads or scripts from its own.
    std::unique_lock lock(mutex_);
    requests_.push_back(std::move(recorded));
    const auto found = scripted_.find(request.path);
    if (found == scripted_.end()) {
      response.status = status;
      if (!body_.empty()) response.set_content(body_, contentType_);
      return;
    }
    // Copied, because script() may replace the entry once the lock is released.
    const ScriptedAnswer answer = found->second;
    // Sleeping with the lock held would block other requests and the test's own queries for the
    // whole delay.
    lock.unlock();
    std::this_thread::sleep_for(answer.delay);
    // Left unset, a 200 becomes a 206 with the asked bytes when the request has a range.
    if (answer.status != 200) response.status = answer.status;
    for (const auto& [name, value] : answer.headers) response.set_header(name, value);
    // A request with a range is served normally even when the script breaks off halfway, so a
    // client that resumes can finish.
    if ((answer.stallHalfway || answer.closeHalfway) && !request.has_header("Range")) {
      answerHalf(answer.body, answer.contentType, answer.stallHalfway, response);
    } else {
      response.set_content(answer.body, answer.contentType);
    }
  };
  // One request per connection, so stopping never waits for an idle keep-alive connection.
  server_->set_keep_alive_max_count(1);
  server_->Get(".*", record);
  server_->Post(".*", record);
  server_->Put(".*", record);
  // Binding happens before the thread starts, so the port is known and a failure can be thrown to
  // the caller.
  port_ = server_->bind_to_any_port(address_);
  if (port_ <= 0) throw std::runtime_error("cannot bind the test server");
  thread_ = std::thread([this] { server_->listen_after_bind(); });
  const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  // Waits until the server runs, looking every millisecond for up to ten seconds, so a test can
  // connect right after construction.
  while (!server_->is_running()) {
    if (std::chrono::steady_clock::now() > giveUp) {
      server_->stop();
      thread_.join();
      throw std::runtime_error("the test server did not start");
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

void RecordingServer::answerHalf(std::string body, const std::string& contentType, bool stall,
                                 httplib::Response& response) {
  // Taken before the body is moved into the closure below, as the order in which arguments are
  // evaluated is not fixed.
  const std::size_t size = body.size();
  response.set_content_provider(
      size, contentType,
      [this, stall, body = std::move(body)](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
        // The full size is announced but only half is sent: of 10 bytes the first call writes 5,
        // and the next, at offset 5, stalls or gives up. A one-byte body sends nothing.
        const std::size_t half = body.size() / 2;
        if (offset >= half) {
          // A provider that gives up makes the server close the connection.
          if (!stall) return false;
          std::unique_lock lock(mutex_);
          // Waiting releases the mutex, so other requests are still answered during the stall.
          stopping_.wait(lock, [this] { return stopped_; });
          return false;
        }
        sink.write(body.data() + offset, std::min(offset + length, half) - offset);
        return true;
      });
}

RecordingServer::~RecordingServer() {
  {
    // Set under the mutex, so a stalled answer cannot miss the change between checking the flag
    // and falling asleep.
    std::lock_guard lock(mutex_);
    stopped_ = true;
  }
  // A stalled answer holds a server thread until it is let go.
  stopping_.notify_all();
  server_->stop();
  thread_.join();
}

// The file is written only for a TLS server.
std::string RecordingServer::caFile() const { return dir_.path().toStdString() + "/ca.pem"; }

std::string RecordingServer::url(const std::string& path) const {
  return (tls_ ? "https://" : "http://") + hostAndPort() + path;
}

// A second script for the same path replaces the first, and requests already being answered keep
// their copy.
void RecordingServer::script(const std::string& path, ScriptedAnswer answer) {
  std::lock_guard lock(mutex_);
  scripted_[path] = std::move(answer);
}

std::size_t RecordingServer::requestCount(const std::string& path) const {
  std::lock_guard lock(mutex_);
  // Compares the path without its query, which is kept in the recorded target.
  return static_cast<std::size_t>(std::count_if(requests_.begin(), requests_.end(),
                                                [&](const RecordedRequest& request) { return request.path == path; }));
}

// Serves paths without a script; an empty body leaves the answer with its status alone.
void RecordingServer::answerWith(std::string body, std::string contentType) {
  std::lock_guard lock(mutex_);
  body_ = std::move(body);
  contentType_ = std::move(contentType);
}

std::vector<RecordedRequest> RecordingServer::requests() const {
  std::lock_guard lock(mutex_);
  // Returns a copy made under the lock, since server threads may append while the caller iterates.
  return requests_;
}

SilentListener::SilentListener() {
  // Nothing ever accepts: the system completes the connection from the backlog, and the client
  // then waits for an answer that does not come.
  fd_ = boundSocket(port_);
  ::listen(fd_, 128);
}

SilentListener::~SilentListener() { ::close(fd_); }

// Closing the socket at once leaves a port number that was just free and has no listener.
int refusedPort() {
  int port = 0;
  ::close(boundSocket(port));
  return port;
}

// Both settings take their values from the running server, so server_ has to be initialised before
// them.
AnalyticsCollector::AnalyticsCollector()
    : server_(true),
      host_("VELLIX_ANALYTICS_HOST", server_.hostAndPort()),
      authority_("VELLIX_CA_FILE", server_.caFile()) {}

std::vector<std::string> AnalyticsCollector::eventsNamed(const std::string& eventName) const {
  std::vector<std::string> found;
  for (const auto& request : server_.requests()) {
    // The closing "&" keeps a name from matching a longer one: "page" does not find "page_view".
    if (request.target.find("&en=" + eventName + "&") != std::string::npos) found.push_back(request.target);
  }
  return found;
}

}  // namespace vellix::test
