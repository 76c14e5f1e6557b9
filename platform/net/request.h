#pragma once

// One HTTP(S) request over libcurl, set up the same way for every client of the program: TLS
// verified against the system roots (or the bundle trustRootsFile() names), every request,
// redirects included, held to the transport rule, an HTTP error status a failure, and the answer's
// body handed to a sink, under a size limit when one is given.
//
//   net::Request request({.url = url, .sink = net::MemoryBody{}, .maxBodyBytes = 1 << 20});
//   const net::Outcome outcome = request.perform();   // blocks this thread
//   if (outcome.ok()) use(request.body());
//
// A client that runs many transfers at once adds handle() to its own libcurl multi handle instead
// and, when the multi handle reports the transfer done, reads the outcome with finish(result).

#include <curl/curl.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "platform/net/transport_rule.h"

namespace vellix::net {

// Where the answer's body goes.
struct DiscardBody {};
// Kept by the request, read with Request::body().
struct MemoryBody {};
// Written through `fd` from `offset` on. An offset above 0 resumes: the request asks for the rest
// with a Range header, a partial answer must start exactly there, and a server that sends the whole
// resource instead empties the file and writes it from the start.
struct FileBody {
  int fd = -1;
  std::uint64_t offset = 0;
};
using Sink = std::variant<DiscardBody, MemoryBody, FileBody>;

// The body of a PUT: `size` bytes read from `fd` at its current position.
struct FileSource {
  int fd = -1;
  std::uint64_t size = 0;
};

enum class Method { get, post, put };

// Bytes moved so far by one request: taken in by its sink, and read from its upload source.
struct Progress {
  std::uint64_t received = 0;
  std::uint64_t sent = 0;
};

struct RequestOptions {
  std::string url;
  Method method = Method::get;
  std::vector<std::string> headers;  // "Name: value"; "Name:" leaves out a header libcurl would add
  Sink sink = DiscardBody{};
  // The body of a PUT. A POST sends an empty form body.
  std::optional<FileSource> upload;
  // The body may not bring the resource past this many bytes, a resume offset included.
  std::optional<std::uint64_t> maxBodyBytes;
  bool followRedirects = false;  // at most 5, each held to the transport rule
  std::chrono::milliseconds connectTimeout{30'000};
  std::chrono::milliseconds totalTimeout{0};  // 0: no bound on the whole transfer
  // A transfer that moves no byte either way for this long fails, also while it connects or waits
  // for the answer; 0: no bound.
  std::chrono::milliseconds stallBound{0};
  long chunkBytes = 0;  // the receive and send buffer; 0 keeps libcurl's
  // Called on the transfer's thread after each chunk the sink took or the source gave.
  std::function<void(const Progress&)> onProgress;
  // Polled on the transfer's thread, at least once a second; true stops the transfer.
  std::function<bool()> cancelled;
};

enum class FailureKind {
  refused,    // the address or a redirect breaks the transport rule
  status,     // the server answered with an HTTP error status
  answer,     // the answer does not fit the request (a misplaced partial answer, a body too long)
  stalled,    // nothing moved for the stall bound
  cancelled,  // `cancelled` said so
  source,     // the upload source could not be read
  sink,       // the sink could not take the body
  transport,  // anything else libcurl reports: DNS, connection, TLS, time-out
};

struct Failure {
  FailureKind kind;
  std::string reason;  // never the address, which may carry a signed query
};

struct Outcome {
  long status = 0;  // the status of the last answer; 0 when none came
  std::optional<Failure> failure;
  bool ok() const { return !failure; }
};

// Sets libcurl up for the process (once; later calls do nothing). A request does it itself; call it
// first where an object that must be torn down before libcurl is made.
void prepareHttp();

class Request {
 public:
  explicit Request(RequestOptions options);
  ~Request();
  Request(const Request&) = delete;
  Request& operator=(const Request&) = delete;

  // The easy handle, for a multi handle (its CURLINFO_PRIVATE is this request); null when libcurl
  // could not make one, and finish() then fails.
  CURL* handle() const { return easy_; }
  // Runs the transfer to its end on this thread.
  Outcome perform();
  // The outcome of a transfer that a multi handle reported done with `result`.
  Outcome finish(CURLcode result);
  // What a MemoryBody sink received.
  const std::string& body() const { return body_; }
  // Bytes of the resource the sink holds, a resume offset included.
  std::uint64_t heldBytes() const { return written_; }

  // Called by libcurl; private in all but name.
  bool checkRequest();
  std::size_t takeBody(const char* data, std::size_t length);
  std::size_t giveBody(char* buffer, std::size_t length);
  bool watch(std::uint64_t received, std::uint64_t sent);

 private:
  bool acceptAnswer();
  bool interrupted(FailureKind kind, std::string reason);
  void reportProgress();

  RequestOptions options_;
  CURL* easy_ = nullptr;
  curl_slist* headers_ = nullptr;
  std::string range_;
  std::uint64_t resumedFrom_ = 0;  // where the Range request starts; 0 without one
  std::uint64_t written_ = 0;      // bytes of the resource the sink holds
  std::string body_;
  Progress progress_;
  bool sawAnswer_ = false;
  std::optional<Failure> interruption_;  // why this side cut the transfer short
  std::uint64_t moved_ = UINT64_MAX;
  std::chrono::steady_clock::time_point lastMove_ = std::chrono::steady_clock::now();
  char error_[CURL_ERROR_SIZE] = {};
};

}  // namespace vellix::net
