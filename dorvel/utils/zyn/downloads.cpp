/*
 * Runs one libzyn download per handle: `download` creates the handle on the UI loop, starts its
 * progress timer and hands the items to a worker thread that blocks in the run. Completed items
 * reach `onDownloaded` through posts to the UI loop, while unfinished ones are gathered on the
 * worker and posted as a whole to `finish`. `finish` joins the worker, reads the run's reason and
 * error, and resolves the completion. Dropping the last reference to the handle stops a run still
 * going and waits for its worker.
 */
#include "dorvel/utils/zyn/downloads.h"

#include <charconv>
#include <chrono>

#include "dorvel/utils/settings.h"
#include "engine/async/ui_loop.h"
#include "zyn_vellix/src/zyn_binding.h"

namespace dorvel::zyn {

namespace {

constexpr int32_t kStopReason = 7;
constexpr int kUnreadableReason = 1;

// Sizes and offsets cross into libzyn as two 32-bit halves: 5368709120 (0x140000000) goes as low
// 1073741824 and high 1. A low half of 0x80000000 or more arrives negative, with its bits intact.
int32_t lowHalf(std::uint64_t value) { return static_cast<int32_t>(static_cast<std::uint32_t>(value & 0xffffffffu)); }
int32_t highHalf(std::uint64_t value) { return static_cast<int32_t>(static_cast<std::uint32_t>(value >> 32)); }

// What libzyn's callbacks report into; they fire on the run's worker thread, inside the blocking
// call, so the worker points at its own run here.
struct RunReport {
  // Weak, so that a running worker does not keep the handle alive: dropping it must reach the
  // destructor, which ends the run.
  std::weak_ptr<DownloadHandle> handle;
  std::function<void(const std::string&)> onDownloaded;
  std::vector<DownloadItem> unfinished;
};
thread_local RunReport* currentRun = nullptr;

void onItemCompleted(void*, const char* url) {
  if (currentRun == nullptr || url == nullptr || !currentRun->onDownloaded) return;
  engine::postToUiLoop([handle = currentRun->handle, onDownloaded = currentRun->onDownloaded, url = std::string(url)] {
    if (handle.lock()) onDownloaded(url);
  });
}

void onUnfinishedItem(void*, const char* url, const char* path, std::uint64_t size, std::uint64_t start) {
  if (currentRun == nullptr || url == nullptr || path == nullptr) return;
  // `start` is set even when it is 0, so an item handed in without one comes back with one.
  currentRun->unfinished.push_back(DownloadItem{size, url, path, start});
}

}  // namespace

// The run's worker thread: hands the items to libzyn, blocks in the run, collects what was left.
struct DownloadWorker {
  static void run(void* nativeHandle, std::vector<DownloadItem> items, RunReport report) {
    currentRun = &report;
    try {
      ::zyn::setDownloadItemCompletedTask(nativeHandle, onItemCompleted);
      for (const DownloadItem& item : items) {
        std::uint64_t start = item.start.value_or(0);
        ::zyn::addDownloadItem(nativeHandle, item.url, item.file, lowHalf(item.size), highHalf(item.size),
                               lowHalf(start), highHalf(start));
      }
      void* cursor = ::zyn::startDownload(nativeHandle);
      while (::zyn::cursorMoveNext(cursor)) ::zyn::cursorScan(cursor, onUnfinishedItem);
      ::zyn::cursorClose(cursor);
    } catch (const std::exception&) {
      // libzyn went missing under the run: everything not reported as done is unfinished.
      report.unfinished = items;
    }
    currentRun = nullptr;
    engine::postToUiLoop([handle = report.handle, unfinished = std::move(report.unfinished)]() mutable {
      if (auto alive = handle.lock()) alive->finish(std::move(unfinished));
    });
  }
};

nlohmann::ordered_json DownloadItem::toJson() const {
  nlohmann::ordered_json json;
  json["size"] = size;
  json["url"] = url;
  json["file"] = file;
  if (start) json["start"] = *start;
  return json;
}

DownloadHandle::~DownloadHandle() {
  if (worker_.joinable()) {
    // Without the stop, the join would block until the run ended by itself.
    if (!ended_) ::zyn::stopDownload(nativeHandle_, kStopReason);
    worker_.join();
  }
}

void DownloadHandle::stop() {
  if (!ended_) ::zyn::stopDownload(nativeHandle_, kStopReason);
}

void DownloadHandle::sampleProgress() { emit progress(::zyn::downloadFinished(nativeHandle_)); }

void DownloadHandle::finish(std::vector<DownloadItem> unfinished) {
  if (ended_) return;
  // Set before the last progress signal, so a slot that calls `stop` from it no longer reaches
  // libzyn.
  ended_ = true;
  timer_.stop();
  if (worker_.joinable()) worker_.join();
  sampleProgress();
  std::string reasonText = ::zyn::getExtraData(nativeHandle_, "reason");
  int reason = kUnreadableReason;
  auto [end, error] = std::from_chars(reasonText.data(), reasonText.data() + reasonText.size(), reason);
  // The whole text must be the number: "7x" parses as 7 but leaves a rest, so the reason becomes
  // 1.
  if (error != std::errc() || end != reasonText.data() + reasonText.size() || reasonText.empty()) {
    reason = kUnreadableReason;
  }
  reason_ = reason;
  error_ = ::zyn::getExtraData(nativeHandle_, "error");
  // Last, so that whoever awaits the completion finds `reason_` and `error_` already set.
  completer_.complete(std::move(unfinished));
}

std::shared_ptr<DownloadHandle> download(std::vector<DownloadItem> items,
                                         std::function<void(const std::string&)> onDownloaded) {
  std::shared_ptr<DownloadHandle> handle(new DownloadHandle());
  handle->nativeHandle_ = ::zyn::newDownloadHandle();
  handle->timer_.setInterval(
      settings::duration("VELLIX_DOWNLOAD_PROGRESS_INTERVAL_MS", std::chrono::milliseconds(500)));
  QObject::connect(&handle->timer_, &QTimer::timeout, handle.get(), [raw = handle.get()] { raw->sampleProgress(); });
  handle->timer_.start();
  RunReport report{handle, std::move(onDownloaded), {}};
  handle->worker_ = std::thread(DownloadWorker::run, handle->nativeHandle_, std::move(items), std::move(report));
  return handle;
}

}  // namespace dorvel::zyn
