#pragma once

// The download of one update: obsolete files removed, every component's missing files fetched
// through the native downloads into a part file beside each ("<name>.part"), each finished file
// checked against its manifest digest, given its mode and only then renamed into place (so an
// installed file is replaced whole or not at all), a stalled run stopped, every failed run logged
// with its cause, runs resumed on request, the status reported to the update
// screen and the update's analytics events sent. On success the manifest's links are created and
// the self-update is started.
//
// Each status change reaches callers one way, the `statusChanged` signal (`status()` is its latest
// value); progress goes through `progressChanged`.
//
//   auto downloads = new DownloadManager(manager);
//   connect(downloads, &DownloadManager::statusChanged, [](DownloadStatus status) { … });
//   connect(downloads, &DownloadManager::progressChanged, …);
//   downloads->startTask();                       // later, after `failed`: downloads->resume(…)
//
// UI loop only.

#include <QCoro/QCoroTask>
#include <QFuture>
#include <QObject>
#include <QPointer>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "dorvel/update/update_files_manager.h"
#include "dorvel/utils/zyn/downloads.h"

namespace dorvel::update {

enum class DownloadStatus { none, downloading, finished, failed };
std::string toString(DownloadStatus status);  // "DownloadStatus.finished"

enum class InternalDownloadStatus { Success, Failed };
std::string toString(InternalDownloadStatus status);  // "InternalDownloadStatus.Success"

// Real numbers for log lines and event values: the shortest text that reads back to the same
// value, with at least one digit after the point (1024.0, 0.5), exponent form below 1e-6 and from
// 1e21 on (1e+21, 1.5e-7).
std::string formatReal(double value);

// Percent-encodes a URL as a full URI: UTF-8 bytes of everything but ASCII letters, digits and
// !#$&'()*+,-./:;=?@_~ are written as %XX.
std::string encodeUri(std::string_view url);

// One native run at a time over a list of items; a resumed run takes the items the last one left.
class Downloader {
 public:
  // `onItemDownloaded` runs on the UI loop with the URL of each item a run fetched, while the run
  // goes on.
  Downloader(std::vector<zyn::DownloadItem> items, std::function<void(std::uint64_t bytes)> onProgress,
             std::function<void(const std::string& url)> onItemDownloaded = {});

  QCoro::Task<InternalDownloadStatus> download();
  QCoro::Task<InternalDownloadStatus> resume();
  void stop();

  // Items of the latest run that finished, and those still to fetch.
  const std::vector<zyn::DownloadItem>& finishedItems() const { return finished_; }
  const std::vector<zyn::DownloadItem>& remains() const { return remains_; }
  // Why the latest run failed: libzyn's account ("<file>: <why>"), or how many items it left;
  // empty after a run that succeeded.
  const std::string& failure() const { return failure_; }
  // Puts an item back to be fetched again from its start by the next run.
  void fetchAgain(zyn::DownloadItem item);

 private:
  QCoro::Task<InternalDownloadStatus> run(std::vector<zyn::DownloadItem> items);

  std::vector<zyn::DownloadItem> items_;
  std::function<void(std::uint64_t)> onProgress_;
  std::function<void(const std::string&)> onItemDownloaded_;
  std::shared_ptr<zyn::DownloadHandle> handle_;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
  std::vector<zyn::DownloadItem> remains_;
  std::vector<zyn::DownloadItem> finished_;
  std::string failure_;
};

class DownloadManager : public QObject {
  Q_OBJECT

 public:
  explicit DownloadManager(std::shared_ptr<UpdateFilesManager> manager, QObject* parent = nullptr);
  ~DownloadManager() override;

  // The first run. Failures of the file work before and after it publish `failed` too.
  QCoro::Task<> startTask();
  // Another run over what is not finished yet; `countAuto` counts it as "auto_retry_count",
  // otherwise as "retry_count".
  QCoro::Task<> resume(bool countAuto);
  // How long to wait before the next automatic resume (one counted in "retry_count"), growing with
  // each one; none once the cap is reached, when the failure is to be shown instead.
  std::optional<std::chrono::milliseconds> automaticRetryDelay() const;
  // Closes both signals: nothing is published any more.
  void destroy();

  struct DownloadItems {
    std::vector<zyn::DownloadItem> items;
    // An endpoint that is not https (plain http only to loopback), a bad destination, two files at one
    // address.
    UpdateError error;
  };
  DownloadItems constructDownloadItem(const UpdateFilesInfo& info);
  static std::string getUrlPath(const google::protobuf::RepeatedPtrField<std::string>& segments);
  void sendDownloadBegin();
  void sendDownloadFinish();

  DownloadStatus status() const { return status_; }
  double totalSize() const { return totalSize_; }
  double progress() const { return progress_; }
  const std::string& nonce() const { return nonce_; }
  int retryCount() const { return retryCount_; }
  int autoRetryCount() const { return autoRetryCount_; }
  std::int64_t durationMs() const { return durationMs_; }
  std::int64_t fileCount() const { return fileCount_; }
  // Encoded URL → (manifest file, destination).
  const std::map<std::string, std::pair<ManifestFile, std::string>>& urlToFile() const { return urlToFile_; }

 signals:
  // `downloading` when a run starts; `finished` once every file is fetched, checked and linked (the
  // self-update then starts, and its failure is a later `failed`); `failed` for every failure.
  void statusChanged(dorvel::update::DownloadStatus status);
  void progressChanged(double fraction);

 private:
  DownloadItems buildDownloadItems();
  void downloadingCallback(std::uint64_t bytes);
  void updateDownloadStatus(DownloadStatus status);
  QCoro::Task<InternalDownloadStatus> runAndCheck(bool resumed);
  // Counts the run's time and publishes how it ended.
  void finishRun(InternalDownloadStatus result, std::chrono::steady_clock::time_point start);
  // Starts checking a fetched item on the thread pool and putting it in place, so that it is done
  // while the rest of the run downloads, and a crash later in the run keeps it.
  void startFinishing(const std::string& url);
  QCoro::Task<bool> checkFinishedItems();
  void fail(const std::string& reason);
  void publishStatus(DownloadStatus status);
  void publishProgress(double fraction);

  std::shared_ptr<UpdateFilesManager> manager_;
  std::map<std::string, std::pair<ManifestFile, std::string>> urlToFile_;
  std::unique_ptr<Downloader> downloader_;
  std::map<std::string, QFuture<UpdateError>> finishing_;  // by encoded URL
  int retryCount_ = 0;
  int autoRetryCount_ = 0;
  std::int64_t durationMs_ = 1;
  std::int64_t fileCount_ = 0;
  std::string nonce_;
  double totalSize_ = 0;
  double currentBytes_ = 0;
  double previousBytes_ = 0;
  double progress_ = 0;
  double speed_ = 0;
  std::uint64_t lastBytes_ = 0;
  double stallTicks_ = 0;
  bool stalled_ = false;  // the latest run was stopped by the stall rule
  double bytesBeforeRun_ = 0;
  DownloadStatus status_ = DownloadStatus::none;
  bool closed_ = false;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace dorvel::update
