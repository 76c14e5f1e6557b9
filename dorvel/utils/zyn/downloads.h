#pragma once

// One native download run: libzyn fetches the items on a worker thread of the run, the handle
// samples the bytes finished, reports each completed item and, at the end, the items that were not
// downloaded with the run's reason (0 success, anything else failure).
//
//   auto handle = dorvel::zyn::download(items, [](const std::string& url) { … });
//   QObject::connect(handle.get(), &DownloadHandle::progress, …);
//   std::vector<DownloadItem> unfinished = co_await handle->completion();
//   if (handle->reason() != 0) …

#include <QObject>
#include <QTimer>
#include <cstdint>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "engine/async/completer.h"

namespace dorvel::zyn {

struct DownloadItem {
  std::uint64_t size = 0;
  std::string url;
  std::string file;                    // local path
  std::optional<std::uint64_t> start;  // offset to continue from; absent: fetched from the beginning

  // "size", "url", "file" and, when there is one, "start".
  nlohmann::ordered_json toJson() const;
  bool operator==(const DownloadItem&) const = default;
};

class DownloadHandle : public QObject {
  Q_OBJECT

 public:
  ~DownloadHandle() override;

  // Resolves once, after the last progress signal, with the items that were not downloaded.
  engine::async::Future<std::vector<DownloadItem>> completion() const { return completer_.future(); }
  // Set when the run has ended; a reason libzyn gave as something other than a whole number is 1.
  std::optional<int> reason() const { return reason_; }
  // Set when the run has ended: libzyn's account of its first failure, "<file>: <why>" (empty
  // when none, as for a stopped run).
  const std::string& error() const { return error_; }
  // Makes libzyn end the run (reason 7); the unfinished items still arrive through completion().
  void stop();

 signals:
  // Bytes finished so far in this run.
  void progress(std::uint64_t bytes);

 private:
  friend std::shared_ptr<DownloadHandle> download(std::vector<DownloadItem>, std::function<void(const std::string&)>);
  friend struct DownloadWorker;

  DownloadHandle() = default;
  void sampleProgress();
  void finish(std::vector<DownloadItem> unfinished);

  void* nativeHandle_ = nullptr;
  QTimer timer_;
  std::thread worker_;
  bool ended_ = false;
  std::optional<int> reason_;
  std::string error_;
  engine::async::Completer<std::vector<DownloadItem>> completer_;
};

// Starts a run over `items` and answers its handle at once. `onDownloaded` runs on the UI loop with
// the URL of each item libzyn reports complete. UI loop only.
std::shared_ptr<DownloadHandle> download(std::vector<DownloadItem> items,
                                         std::function<void(const std::string&)> onDownloaded = {});

}  // namespace dorvel::zyn
