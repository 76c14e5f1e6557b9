#include "dorvel/utils/analytics_sender.h"

#include <curl/curl.h>

#include <memory>

namespace dorvel::analytics {
namespace {

void appendEncoded(std::string& out, std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  for (const char c : text) {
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

size_t discardBody(char*, size_t size, size_t count, void*) { return size * count; }

// What one easy handle needs to stay alive while it runs.
struct Transfer {
  std::string url;
  curl_slist* headers = nullptr;
  ~Transfer() { curl_slist_free_all(headers); }
};

CURL* makeTransfer(const AnalyticsSender::Options& options, const AnalyticsRequest& request) {
  auto transfer = std::make_unique<Transfer>();
  transfer->url = "https://" + options.host + "/g/collect?" + encodeQuery(request.query);
  for (const auto& [name, value] : request.headers) {
    transfer->headers = curl_slist_append(transfer->headers, (name + ": " + value).c_str());
  }
  CURL* easy = curl_easy_init();
  if (easy == nullptr) return nullptr;
  curl_easy_setopt(easy, CURLOPT_URL, transfer->url.c_str());
  curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "https");
  curl_easy_setopt(easy, CURLOPT_POST, 1L);
  curl_easy_setopt(easy, CURLOPT_POSTFIELDS, "");
  curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE, 0L);
  curl_easy_setopt(easy, CURLOPT_HTTPHEADER, transfer->headers);
  curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, discardBody);
  curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(easy, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(easy, CURLOPT_SSL_VERIFYHOST, 2L);
  if (!options.caFile.empty()) curl_easy_setopt(easy, CURLOPT_CAINFO, options.caFile.c_str());
  curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(options.connectTimeout.count()));
  curl_easy_setopt(easy, CURLOPT_TIMEOUT_MS, static_cast<long>(options.totalTimeout.count()));
  curl_easy_setopt(easy, CURLOPT_PRIVATE, transfer.release());
  return easy;
}

void finishTransfer(CURLM* multi, CURL* easy) {
  Transfer* transfer = nullptr;
  curl_easy_getinfo(easy, CURLINFO_PRIVATE, &transfer);
  curl_multi_remove_handle(multi, easy);
  curl_easy_cleanup(easy);
  delete transfer;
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
  curl_global_init(CURL_GLOBAL_DEFAULT);
  multi_ = curl_multi_init();
  worker_ = std::thread([this] { run(); });
}

AnalyticsSender::~AnalyticsSender() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  curl_multi_wakeup(static_cast<CURLM*>(multi_));
  worker_.join();
  curl_multi_cleanup(static_cast<CURLM*>(multi_));
}

bool AnalyticsSender::post(AnalyticsRequest request) {
  {
    std::lock_guard lock(mutex_);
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
  std::vector<CURL*> running;
  for (;;) {
    std::deque<AnalyticsRequest> arrived;
    {
      std::lock_guard lock(mutex_);
      if (stopping_) break;
      arrived.swap(queue_);
      inFlight_ += arrived.size();
    }
    std::size_t notStarted = 0;
    for (const auto& request : arrived) {
      CURL* easy = makeTransfer(options_, request);
      if (easy == nullptr || curl_multi_add_handle(multi, easy) != CURLM_OK) {
        if (easy != nullptr) finishTransfer(multi, easy);
        ++notStarted;
        continue;
      }
      running.push_back(easy);
    }

    int stillRunning = 0;
    curl_multi_perform(multi, &stillRunning);
    std::size_t finished = notStarted;
    int left = 0;
    while (CURLMsg* message = curl_multi_info_read(multi, &left)) {
      if (message->msg != CURLMSG_DONE) continue;
      CURL* easy = message->easy_handle;
      std::erase(running, easy);
      finishTransfer(multi, easy);
      ++finished;
    }
    if (finished > 0) {
      std::lock_guard lock(mutex_);
      inFlight_ -= finished;
    }
    curl_multi_poll(multi, nullptr, 0, 1000, nullptr);
  }
  for (CURL* easy : running) finishTransfer(multi, easy);
}

}  // namespace dorvel::analytics
