// Downloads over libcurl: TLS verified (VELLIX_CA_FILE replaces the system roots), every request
// (redirects included) sent only over https or plain http to loopback, resumed with a Range request
// from an item's start offset, HTTP errors are failures, a partial answer must start where it was
// asked to and no body may pass its item's declared size, a transfer that stops receiving fails by
// itself, and a stop wakes the transfer loop at once.
#include <curl/curl.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <filesystem>
#include <cstdlib>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/net/transport_rule.h"
#include "platform/release/file_overrides.h"
#include "platform/zyn/internal.h"
#include "platform/zyn/zyn.h"

namespace {

constexpr std::size_t kParallelTransfers = 4;
constexpr int kFailedReason = 1;
// A transfer that receives nothing for this long fails (VELLIX_DOWNLOAD_STALL_SECONDS changes it).
constexpr long kDefaultStallSeconds = 30;

struct Item {
  std::string url;
  std::string path;
  uint64_t size = 0;
  uint64_t start = 0;
  uint64_t offset = 0;  // bytes of the file on disk that belong to it
  bool done = false;
};

struct Download {
  std::mutex mutex;  // guards items, multi, extra
  std::vector<Item> items;
  zyn_download_completed_callback completed = nullptr;
  CURLM* multi = nullptr;
  std::map<std::string, std::string> extra{{"reason", "0"}, {"error", ""}};
  std::atomic<uint64_t> finished{0};
  std::atomic<bool> stopRequested{false};
  std::atomic<int32_t> stopReason{0};
};

struct Cursor {
  std::vector<Item> items;
  std::size_t next = 0;
};

// Handles live as long as the process: callers keep using them after a run has ended.
std::mutex handlesMutex;
std::vector<std::unique_ptr<Download>>& allHandles() {
  static std::vector<std::unique_ptr<Download>> handles;
  return handles;
}

uint64_t joinHalves(int32_t low, int32_t high) {
  return (static_cast<uint64_t>(static_cast<uint32_t>(high)) << 32) | static_cast<uint32_t>(low);
}

void curlGlobalInit() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

struct Transfer {
  Download* download = nullptr;
  Item* item = nullptr;
  CURL* easy = nullptr;
  int fd = -1;
  uint64_t requestedOffset = 0;  // where the Range request starts; 0 without one
  bool sawResponse = false;
  std::string refusal;  // why the transfer was cut short by this side
  char error[CURL_ERROR_SIZE] = {};
};

long stallSeconds() {
  const char* text = std::getenv("VELLIX_DOWNLOAD_STALL_SECONDS");
  long seconds = 0;
  if (text == nullptr) return kDefaultStallSeconds;
  const char* end = text + std::char_traits<char>::length(text);
  auto [stop, error] = std::from_chars(text, end, seconds);
  return error == std::errc() && stop == end && seconds > 0 ? seconds : kDefaultStallSeconds;
}

// Runs before every request, redirects included, once the connection stands.
int checkRequest(void* context, char*, char*, int, int) {
  auto* transfer = static_cast<Transfer*>(context);
  const char* url = nullptr;
  curl_easy_getinfo(transfer->easy, CURLINFO_EFFECTIVE_URL, &url);
  if (url != nullptr && vellix::net::isSecureTransportUrl(url)) return CURL_PREREQFUNC_OK;
  transfer->refusal = "refused a request that is neither https nor to loopback";
  return CURL_PREREQFUNC_ABORT;
}

// The first offset of a "Content-Range: bytes <first>-<last>/<total>" answer.
std::optional<uint64_t> partialAnswerStart(CURL* easy) {
  curl_header* header = nullptr;
  if (curl_easy_header(easy, "Content-Range", 0, CURLH_HEADER, -1, &header) != CURLHE_OK) return std::nullopt;
  std::string_view value = header->value;
  constexpr std::string_view kUnit = "bytes ";
  if (!value.starts_with(kUnit)) return std::nullopt;
  value.remove_prefix(kUnit.size());
  uint64_t first = 0;
  auto [end, error] = std::from_chars(value.data(), value.data() + value.size(), first);
  if (error != std::errc() || end == value.data() + value.size() || *end != '-') return std::nullopt;
  return first;
}

// Checks the answer once its first bytes arrive: false when they cannot belong to the item.
bool acceptAnswer(Transfer& transfer) {
  Item& item = *transfer.item;
  long status = 0;
  curl_easy_getinfo(transfer.easy, CURLINFO_RESPONSE_CODE, &status);
  if (status == 206 && partialAnswerStart(transfer.easy) != transfer.requestedOffset) {
    transfer.refusal = "a partial answer that does not start at offset " + std::to_string(transfer.requestedOffset);
    return false;
  }
  // A server that ignores the Range request sends the whole file: start over.
  if (status == 200 && item.offset > 0) {
    if (::ftruncate(transfer.fd, 0) != 0 || ::lseek(transfer.fd, 0, SEEK_SET) != 0) return false;
    item.offset = 0;
  }
  return true;
}

size_t writeBody(char* data, size_t, size_t length, void* context) {
  auto* transfer = static_cast<Transfer*>(context);
  Item& item = *transfer->item;
  if (!transfer->sawResponse) {
    transfer->sawResponse = true;
    if (!acceptAnswer(*transfer)) return 0;
  }
  if (length > item.size || item.offset > item.size - length) {
    transfer->refusal = "a body longer than the declared " + std::to_string(item.size) + " bytes";
    return 0;
  }
  size_t left = length;
  while (left > 0) {
    ssize_t written = ::write(transfer->fd, data, left);
    if (written <= 0) return 0;
    data += written;
    left -= static_cast<size_t>(written);
  }
  item.offset += length;
  transfer->download->finished += length;
  return length;
}

// Opens the item's file at its resume offset, made owner-only when new. Anything at the path that
// is not a plain file (a link, a folder, a FIFO) is removed first, never followed or entered; a file
// shorter than the offset starts over, and one longer is cut back to it.
int openAt(Item& item) {
  if (item.start > item.size) item.start = 0;
  for (int attempt = 0; attempt < 2; ++attempt) {
    // Without blocking, so that a FIFO planted at the path cannot hold the run.
    const int fd = ::open(item.path.c_str(), O_WRONLY | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600);
    struct stat info {};
    if (fd >= 0 && ::fstat(fd, &info) == 0 && S_ISREG(info.st_mode)) {
      if (static_cast<uint64_t>(info.st_size) < item.start) item.start = 0;
      if (::fcntl(fd, F_SETFL, O_WRONLY) != 0 || ::ftruncate(fd, static_cast<off_t>(item.start)) != 0 ||
          ::lseek(fd, static_cast<off_t>(item.start), SEEK_SET) != static_cast<off_t>(item.start)) {
        ::close(fd);
        return -1;
      }
      item.offset = item.start;
      return fd;
    }
    if (fd >= 0) ::close(fd);
    if (::lstat(item.path.c_str(), &info) != 0 || S_ISREG(info.st_mode)) return -1;
    std::error_code error;
    std::filesystem::remove_all(item.path, error);  // a link goes itself, never what it points at
    if (error) return -1;
    item.start = 0;
  }
  return -1;
}

bool alreadyComplete(const Item& item) {
  struct stat info {};
  return item.size > 0 && item.start == item.size && ::lstat(item.path.c_str(), &info) == 0 &&
         S_ISREG(info.st_mode) && static_cast<uint64_t>(info.st_size) == item.size;
}

std::unique_ptr<Transfer> startTransfer(Download& download, Item& item) {
  auto transfer = std::make_unique<Transfer>();
  transfer->download = &download;
  transfer->item = &item;
  transfer->fd = openAt(item);
  if (transfer->fd < 0) return nullptr;
  CURL* easy = curl_easy_init();
  transfer->easy = easy;
  curl_easy_setopt(easy, CURLOPT_URL, item.url.c_str());
  curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(easy, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(easy, CURLOPT_MAXREDIRS, 5L);
  curl_easy_setopt(easy, CURLOPT_FAILONERROR, 1L);
  curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(easy, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(easy, CURLOPT_SSL_VERIFYHOST, 2L);
  if (const auto caFile = vellix::release::fileOverride("VELLIX_CA_FILE")) {
    curl_easy_setopt(easy, CURLOPT_CAINFO, caFile->c_str());  // copied by libcurl
  }
  curl_easy_setopt(easy, CURLOPT_PREREQFUNCTION, checkRequest);
  curl_easy_setopt(easy, CURLOPT_PREREQDATA, transfer.get());
  curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT, 30L);
  curl_easy_setopt(easy, CURLOPT_LOW_SPEED_LIMIT, 1L);
  curl_easy_setopt(easy, CURLOPT_LOW_SPEED_TIME, stallSeconds());
  curl_easy_setopt(easy, CURLOPT_BUFFERSIZE, 512L * 1024L);
  curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, writeBody);
  curl_easy_setopt(easy, CURLOPT_WRITEDATA, transfer.get());
  curl_easy_setopt(easy, CURLOPT_PRIVATE, transfer.get());
  curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, transfer->error);
  transfer->requestedOffset = item.offset;
  std::string range;
  if (item.offset > 0) {
    range = std::to_string(item.offset) + "-";
    curl_easy_setopt(easy, CURLOPT_RANGE, range.c_str());  // copied by libcurl
  }
  return transfer;
}

void endTransfer(Transfer& transfer, CURLM* multi) {
  curl_multi_remove_handle(multi, transfer.easy);
  curl_easy_cleanup(transfer.easy);
  ::close(transfer.fd);
}

void noteFailure(Download& download, const std::string& message) {
  std::lock_guard lock(download.mutex);
  if (download.extra["error"].empty()) download.extra["error"] = message;
}

void run(Download& download) {
  curlGlobalInit();
  CURLM* multi = curl_multi_init();
  {
    std::lock_guard lock(download.mutex);
    download.multi = multi;
  }
  download.finished = 0;
  bool failed = false;
  std::map<CURL*, std::unique_ptr<Transfer>> active;
  std::size_t next = 0;
  for (;;) {
    while (!download.stopRequested && active.size() < kParallelTransfers && next < download.items.size()) {
      Item& item = download.items[next++];
      if (alreadyComplete(item)) {
        // A run stopped right after the last byte leaves nothing to ask for (a Range past the end
        // would be refused).
        item.done = true;
        if (download.completed != nullptr) download.completed(&download, item.url.c_str());
        continue;
      }
      auto transfer = startTransfer(download, item);
      if (transfer == nullptr) {
        failed = true;
        noteFailure(download, item.path + ": cannot write: " + std::strerror(errno));
        continue;
      }
      curl_multi_add_handle(multi, transfer->easy);
      active.emplace(transfer->easy, std::move(transfer));
    }
    if (download.stopRequested || (active.empty() && next >= download.items.size())) break;

    int running = 0;
    curl_multi_perform(multi, &running);
    int queued = 0;
    while (CURLMsg* message = curl_multi_info_read(multi, &queued)) {
      if (message->msg != CURLMSG_DONE) continue;
      auto found = active.find(message->easy_handle);
      if (found == active.end()) continue;
      Transfer& transfer = *found->second;
      CURLcode result = message->data.result;
      endTransfer(transfer, multi);
      if (result == CURLE_OK) {
        transfer.item->done = true;
        if (download.completed != nullptr) download.completed(&download, transfer.item->url.c_str());
      } else {
        failed = true;
        const std::string why = !transfer.refusal.empty()  ? transfer.refusal
                                : transfer.error[0] != '\0' ? std::string(transfer.error)
                                                            : std::string(curl_easy_strerror(result));
        // Named by its file: the address may carry a signed query.
        noteFailure(download, transfer.item->path + ": " + why);
      }
      active.erase(found);
    }
    if (!download.stopRequested && !active.empty()) curl_multi_poll(multi, nullptr, 0, 1000, nullptr);
  }
  for (auto& [easy, transfer] : active) endTransfer(*transfer, multi);
  active.clear();

  std::lock_guard lock(download.mutex);
  download.multi = nullptr;
  curl_multi_cleanup(multi);
  bool unfinished = false;
  for (const Item& item : download.items) unfinished = unfinished || !item.done;
  if (download.stopRequested && unfinished) {
    download.extra["reason"] = std::to_string(download.stopReason.load());
  } else {
    download.extra["reason"] = failed || unfinished ? std::to_string(kFailedReason) : "0";
  }
}

}  // namespace

extern "C" {

void* zyn_new_download_handle(void) {
  std::lock_guard lock(handlesMutex);
  allHandles().push_back(std::make_unique<Download>());
  return allHandles().back().get();
}

void zyn_add_download_item(void* handle, const char* url, const char* path, int32_t sizeLow, int32_t sizeHigh,
                           int32_t startLow, int32_t startHigh) {
  if (handle == nullptr || url == nullptr || path == nullptr) return;
  auto* download = static_cast<Download*>(handle);
  std::lock_guard lock(download->mutex);
  Item item;
  item.url = url;
  item.path = path;
  item.size = joinHalves(sizeLow, sizeHigh);
  item.start = joinHalves(startLow, startHigh);
  item.offset = item.start;
  download->items.push_back(std::move(item));
}

void zyn_set_download_item_completed_task(void* handle, zyn_download_completed_callback callback) {
  if (handle == nullptr) return;
  auto* download = static_cast<Download*>(handle);
  std::lock_guard lock(download->mutex);
  download->completed = callback;
}

void* zyn_start_download(void* handle) {
  auto* cursor = new Cursor;
  if (handle == nullptr) return cursor;
  auto* download = static_cast<Download*>(handle);
  run(*download);
  std::lock_guard lock(download->mutex);
  for (Item& item : download->items) {
    if (item.done) continue;
    item.start = item.offset;
    cursor->items.push_back(item);
  }
  return cursor;
}

int32_t zyn_cursor_move_next(void* cursor) {
  if (cursor == nullptr) return 0;
  auto* at = static_cast<Cursor*>(cursor);
  if (at->next >= at->items.size()) return 0;
  ++at->next;
  return 1;
}

void zyn_cursor_scan(void* cursor, zyn_cursor_scan_callback callback) {
  auto* at = static_cast<Cursor*>(cursor);
  if (at == nullptr || callback == nullptr || at->next == 0 || at->next > at->items.size()) return;
  const Item& item = at->items[at->next - 1];
  callback(cursor, item.url.c_str(), item.path.c_str(), item.size, item.start);
}

void zyn_cursor_close(void* cursor) {
  delete static_cast<Cursor*>(cursor);
}

void zyn_get_download_finished(void* handle, uint64_t* finished) {
  if (handle == nullptr || finished == nullptr) return;
  *finished = static_cast<Download*>(handle)->finished.load();
}

void zyn_stop_download(void* handle, int32_t reason) {
  if (handle == nullptr) return;
  auto* download = static_cast<Download*>(handle);
  download->stopReason = reason;
  download->stopRequested = true;
  std::lock_guard lock(download->mutex);
  if (download->multi != nullptr) curl_multi_wakeup(download->multi);
}

char* zyn_get_extra_data(void* handle, const char* key) {
  if (handle == nullptr || key == nullptr) return zyn_internal::copyText("");
  auto* download = static_cast<Download*>(handle);
  std::lock_guard lock(download->mutex);
  auto found = download->extra.find(key);
  return zyn_internal::copyText(found == download->extra.end() ? std::string() : found->second);
}

}  // extern "C"
