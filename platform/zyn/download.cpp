// Downloads, several at a time, each a request of platform/net into the item's file: resumed with a
// Range request from an item's start offset, no body may pass its item's declared size, a transfer
// that stops moving bytes fails by itself, and a stop wakes the transfer loop at once.
#include <curl/curl.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <QByteArray>

#include "platform/net/request.h"
#include "platform/zyn/internal.h"
#include "platform/zyn/zyn.h"

namespace {

constexpr std::size_t kParallelTransfers = 4;
constexpr int kFailedReason = 1;
// A transfer that moves no byte for this long fails (VELLIX_DOWNLOAD_STALL_SECONDS changes it).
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

struct Transfer {
  Item* item = nullptr;
  int fd = -1;
  std::unique_ptr<vellix::net::Request> request;
  ~Transfer() {
    request.reset();
    if (fd >= 0) ::close(fd);
  }
};

long stallSeconds() {
  // Read on the transfer thread: Qt's reader locks against the UI thread's writes.
  const QByteArray value = qgetenv("VELLIX_DOWNLOAD_STALL_SECONDS");
  long seconds = 0;
  if (value.isNull()) return kDefaultStallSeconds;
  const char* text = value.constData();
  const char* end = text + value.size();
  auto [stop, error] = std::from_chars(text, end, seconds);
  return error == std::errc() && stop == end && seconds > 0 ? seconds : kDefaultStallSeconds;
}

// Opens the item's file for writing from its resume offset, made owner-only when new. Anything at the path that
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
      if (::fcntl(fd, F_SETFL, O_WRONLY) != 0 || ::ftruncate(fd, static_cast<off_t>(item.start)) != 0) {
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
  return item.size > 0 && item.start == item.size && ::lstat(item.path.c_str(), &info) == 0 && S_ISREG(info.st_mode) &&
         static_cast<uint64_t>(info.st_size) == item.size;
}

std::unique_ptr<Transfer> startTransfer(Download& download, Item& item) {
  auto transfer = std::make_unique<Transfer>();
  transfer->item = &item;
  transfer->fd = openAt(item);
  if (transfer->fd < 0) return nullptr;
  transfer->request = std::make_unique<vellix::net::Request>(vellix::net::RequestOptions{
      .url = item.url,
      .sink = vellix::net::FileBody{transfer->fd, item.offset},
      .maxBodyBytes = item.size,
      .followRedirects = true,
      .connectTimeout = std::chrono::seconds(30),
      .stallBound = std::chrono::seconds(stallSeconds()),
      .chunkBytes = 512L * 1024L,
      .onProgress =
          [&download, counted = uint64_t{0}](const vellix::net::Progress& progress) mutable {
            download.finished += progress.received - counted;
            counted = progress.received;
          },
  });
  return transfer;
}

void noteFailure(Download& download, const std::string& message) {
  std::lock_guard lock(download.mutex);
  if (download.extra["error"].empty()) download.extra["error"] = message;
}

void run(Download& download) {
  vellix::net::prepareHttp();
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
      CURL* easy = transfer->request->handle();
      if (easy == nullptr || curl_multi_add_handle(multi, easy) != CURLM_OK) {
        failed = true;
        noteFailure(download, item.path + ": no HTTP client");
        continue;
      }
      active.emplace(easy, std::move(transfer));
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
      const vellix::net::Outcome outcome = transfer.request->finish(message->data.result);
      curl_multi_remove_handle(multi, message->easy_handle);
      transfer.item->offset = transfer.request->heldBytes();
      if (outcome.ok()) {
        transfer.item->done = true;
        if (download.completed != nullptr) download.completed(&download, transfer.item->url.c_str());
      } else {
        failed = true;
        // Named by its file: the address may carry a signed query.
        noteFailure(download, transfer.item->path + ": " + outcome.failure->reason);
      }
      active.erase(found);
    }
    if (!download.stopRequested && !active.empty()) curl_multi_poll(multi, nullptr, 0, 1000, nullptr);
  }
  for (auto& [easy, transfer] : active) {
    curl_multi_remove_handle(multi, easy);
    transfer->item->offset = transfer->request->heldBytes();
  }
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

void zyn_cursor_close(void* cursor) { delete static_cast<Cursor*>(cursor); }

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
