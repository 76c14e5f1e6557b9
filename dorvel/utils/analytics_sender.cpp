/*
 * Runs a worker thread that drives all collection requests through one libcurl multi handle.
 * post() queues a request under the mutex and wakes the worker, which takes the whole queue,
 * starts a transfer for each entry, collects finished ones and sleeps until there is more to do. A
 * request counts against the capacity from post() until its transfer ends or fails to start. The
 * destructor stops the worker before it frees the multi handle.
 */
#include "dorvel/utils/analytics_sender.h"

#include <curl/curl.h>

#include <map>
#include <memory>

#include "platform/net/request.h"

namespace dorvel::analytics {
namespace {

void appendEncoded(std::string& out, std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  for (const char c : text) {
    // Unsigned, so bytes above 127 index kHex correctly: the UTF-8 bytes C3 A9 become "%C3%A9".
    const auto byte = static_cast<unsigned char>(c);
    if ((byte >= 'A' && byte <= 'Z') || (byte >= 'a' && byte <= 'z') || (byte >= '0' && byte <= '9') || byte == '-' ||
        byte == '.' || byte == '_' || byte == '~') {
      out.push_back(c);
    } else if (byte == ' ') {
      out.push_back('+');
    } else {
      out.push_back('%');
      out.push_back(kHex[byte >> 4]);
      out.push_back(kHex[byte & 0x0F]);
    }
  }
}

std::unique_ptr<vellix::net::Request> makeRequest(const AnalyticsSender::Options& options,
                                                  const AnalyticsRequest& request) {
  std::vector<std::string> headers;
  for (const auto& [name, value] : request.headers) headers.push_back(name + ": " + value);
  return std::make_unique<vellix::net::Request>(vellix::net::RequestOptions{
      .url = "https://" + options.host + "/g/collect?" + encodeQuery(request.query),
      .method = vellix::net::Method::post,
      .headers = std::move(headers),
      .connectTimeout = options.connectTimeout,
      .totalTimeout = options.totalTimeout,
  });
}

}  // namespace

std::string encodeQuery(const AnalyticsRequest::QueryList& query) {
  std::string out;
  for (const auto& [key, value] : query) {
    if (!out.empty()) out.push_back('&');
    appendEncoded(out, key);
    if (value && !value->empty()) {
      out.push_back('=');
      appendEncoded(out, *value);
    }
  }
  return out;
}

AnalyticsSender::AnalyticsSender(Options options) : options_(std::move(options)) {
  vellix::net::prepareHttp();
  multi_ = curl_multi_init();
  // Started last, because run() uses multi_, the mutex and the queue at once.
  worker_ = std::thread([this] { run(); });
}

AnalyticsSender::~AnalyticsSender() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  // Cuts short the worker's poll, which could otherwise hold up the join for as long as a second.
  // The multi handle is freed only after the join, when no thread uses it.
  curl_multi_wakeup(static_cast<CURLM*>(multi_));
  worker_.join();
  curl_multi_cleanup(static_cast<CURLM*>(multi_));
}

bool AnalyticsSender::post(AnalyticsRequest request) {
  {
    std::lock_guard lock(mutex_);
    // With a capacity of 64, 60 in flight and 4 queued already refuse the next request.
    if (stopping_ || queue_.size() + inFlight_ >= options_.capacity) return false;
    queue_.push_back(std::move(request));
  }
  curl_multi_wakeup(static_cast<CURLM*>(multi_));
  return true;
}

std::size_t AnalyticsSender::pending() const {
  std::lock_guard lock(mutex_);
  return queue_.size() + inFlight_;
}

void AnalyticsSender::run() {
  auto* multi = static_cast<CURLM*>(multi_);
  // Owns each request while its transfer runs, keyed by the easy handle that libcurl reports on
  // completion.
  std::map<CURL*, std::unique_ptr<vellix::net::Request>> running;
  for (;;) {
    std::deque<AnalyticsRequest> arrived;
    {
      std::lock_guard lock(mutex_);
      if (stopping_) break;
      arrived.swap(queue_);
      // Moved from queued to in flight under one lock, so pending() never misses these requests.
      inFlight_ += arrived.size();
    }
    std::size_t notStarted = 0;
    for (const auto& request : arrived) {
      auto started = makeRequest(options_, request);
      CURL* easy = started->handle();
      if (easy == nullptr || curl_multi_add_handle(multi, easy) != CURLM_OK) {
        // Counted as finished below; otherwise a request that could not start would hold its place
        // in the capacity for good.
        ++notStarted;
        continue;
      }
      running.emplace(easy, std::move(started));
    }

    int stillRunning = 0;
    curl_multi_perform(multi, &stillRunning);
    std::size_t finished = notStarted;
    int left = 0;
    while (CURLMsg* message = curl_multi_info_read(multi, &left)) {
      if (message->msg != CURLMSG_DONE) continue;
      curl_multi_remove_handle(multi, message->easy_handle);
      running.erase(message->easy_handle);
      ++finished;
    }
    if (finished > 0) {
      std::lock_guard lock(mutex_);
      inFlight_ -= finished;
    }
    // Returns on socket activity, on a wakeup or after 1000 ms. libcurl remembers a wakeup sent
    // before the poll begins, so a post made during this pass is not left waiting.
    curl_multi_poll(multi, nullptr, 0, 1000, nullptr);
  }
  // Detaches unfinished transfers before the map destroys their requests and the destructor frees
  // the multi handle.
  for (const auto& [easy, request] : running) curl_multi_remove_handle(multi, easy);
}

}  // namespace dorvel::analytics
