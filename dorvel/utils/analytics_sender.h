#pragma once

// Private to the analytics code (and its tests): the background sender of collection requests.

#include <chrono>
#include <cstddef>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace dorvel::analytics {

// One collection request: the query parameters in order (an absent or empty value is sent as the
// bare key) and the request headers.
struct AnalyticsRequest {
  using QueryList = std::vector<std::pair<std::string, std::optional<std::string>>>;
  QueryList query;
  std::vector<std::pair<std::string, std::string>> headers;
};

// "a=1&_et&ep.x=y+z": keys and values form-URL-encoded, in order.
std::string encodeQuery(const AnalyticsRequest::QueryList& query);

// A thread with one libcurl multi handle that POSTs every request to https://<host>/g/collect, each
// a request of platform/net, without waiting for earlier ones. Requests queued or in flight are
// capped; posts beyond the cap are dropped. Outcomes are ignored.
class AnalyticsSender {
 public:
  struct Options {
    std::string host;  // host[:port] of the collection endpoint
    std::chrono::milliseconds connectTimeout;
    std::chrono::milliseconds totalTimeout;
    std::size_t capacity;
  };

  explicit AnalyticsSender(Options options);
  // Abandons whatever is still queued or in flight.
  ~AnalyticsSender();
  AnalyticsSender(const AnalyticsSender&) = delete;
  AnalyticsSender& operator=(const AnalyticsSender&) = delete;

  // Never blocks on the network; false when the request was dropped because the sender is full.
  bool post(AnalyticsRequest request);
  // Requests queued or in flight.
  std::size_t pending() const;

 private:
  void run();

  Options options_;
  void* multi_;  // CURLM*, used by the worker thread (and woken from others)
  mutable std::mutex mutex_;
  std::deque<AnalyticsRequest> queue_;
  std::size_t inFlight_ = 0;
  bool stopping_ = false;
  std::thread worker_;
};

}  // namespace dorvel::analytics
