/*
 * Fetches the files of an update and puts them in place. DownloadManager turns the manager's file
 * lists into download items, hands them to a Downloader, and has completed part files checked on
 * the thread pool before they are renamed to their destinations. A run succeeds only when the
 * transfer and the checks both do; what is left over waits in the Downloader for resume().
 * startTask() comes first, and resume() falls back to it when no Downloader exists yet. Coroutines
 * hold a weak pointer to alive_ and leave the members alone once it has expired.
 */
#include "dorvel/update/download_manager.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QCoro/QCoroFuture>
#include <QUuid>
#include <QtConcurrent/QtConcurrentRun>
#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstring>
#include <set>

#include "dorvel/update/file_hash.h"
#include "dorvel/update/file_walk.h"
#include "dorvel/utils/analytics.h"
#include "dorvel/utils/log.h"
#include "dorvel/utils/package_info.h"
#include "dorvel/utils/settings.h"
#include "dorvel/utils/shared_preference.h"
#include "engine/async/completer.h"
#include "engine/async/ui_loop.h"
#include "platform/net/transport_rule.h"
#include "platform/posix/descriptor.h"

namespace dorvel::update {

namespace {

// More equal samples in a row than this stop the run.
constexpr double kStallSamples = 30;
constexpr std::chrono::milliseconds kLongestRetryDelay{60'000};

// A listed file without a mode of its own gets the mode a plain file has.
constexpr mode_t kPlainFileMode = 0644;

// Appends to the whole name, so "a.so" becomes "a.so.part". The part file sits in the
// destination's own folder, which lets a plain rename() move it into place.
std::filesystem::path partFile(const std::filesystem::path& destination) {
  std::filesystem::path part = destination;
  part += ".part";
  return part;
}

// A fetched file goes into place whole or not at all: its part file is checked against the
// listed digest, given its mode and only then renamed over the destination. Runs on the thread
// pool; on failure the part file is removed and the destination left as it was.
UpdateError putInPlace(const std::string& hash, const std::string& attributes,
                       const std::filesystem::path& destination) {
  const std::filesystem::path part = partFile(destination);
  // A failed removal is ignored so that the caller still gets the reason for the refusal.
  const auto refuse = [&](const std::string& why) -> UpdateError {
    std::error_code ignored;
    std::filesystem::remove(part, ignored);
    return why + ": " + escapeForLog(destination.string());
  };
  // O_NOFOLLOW refuses a symbolic link at the part name, and O_NONBLOCK keeps the open from
  // hanging on a FIFO. The type check, the digest and the mode change then use this one
  // descriptor, so they concern the same file.
  const vellix::posix::Descriptor input(::open(part.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  struct stat status {};
  if (!input.valid() || ::fstat(input.get(), &status) != 0 || !S_ISREG(status.st_mode)) {
    return refuse("Downloaded file is missing or not a plain file");
  }
  const std::optional<Md5Digest> digest = md5OfDescriptor(input.get());
  if (!digest || !sameDigest(*digest, hash)) return refuse("Downloaded file does not match its digest");
  const std::optional<unsigned> mode =
      attributes.empty() ? std::optional<unsigned>(kPlainFileMode) : permissionBits(attributes);
  // The mode is set before the rename, so the file never appears at its destination with the wrong
  // one. Attributes that permissionBits() cannot turn into a mode are refused here as well.
  if (!mode || ::fchmod(input.get(), static_cast<mode_t>(*mode)) != 0) return refuse("Cannot set the mode of");
  if (::rename(part.c_str(), destination.c_str()) != 0) {
    // The errno text is built as the argument, before refuse() removes the part file and may
    // change errno.
    return refuse(std::string("Cannot put the downloaded file in place (") + std::strerror(errno) + ")");
  }
  return std::nullopt;
}

std::int64_t millisecondsSince(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
}

// Reported on a later turn, so after the `finished` status that precedes the start.
void reportLater(QPointer<DownloadManager> downloads, std::function<void(const std::string&)> onFailure,
                 std::string reason) {
  // The QPointer is tested when the posted call runs, not when it is posted, because the
  // DownloadManager may be destroyed in between and onFailure uses it.
  engine::postToUiLoop([downloads, onFailure = std::move(onFailure), reason = std::move(reason)] {
    if (downloads) onFailure(reason);
  });
}

// Takes the manager as a shared pointer by value, so the coroutine keeps it alive while
// updateDesktop() is pending, even if the DownloadManager goes away.
QCoro::Task<> startSelfUpdate(std::shared_ptr<UpdateFilesManager> manager, QPointer<DownloadManager> downloads,
                              std::function<void(const std::string&)> onFailure) {
  UpdateError error = co_await manager->updateDesktop();
  if (error) reportLater(downloads, std::move(onFailure), *error);
}

}  // namespace

std::string toString(DownloadStatus status) {
  switch (status) {
    case DownloadStatus::none: return "DownloadStatus.none";
    case DownloadStatus::downloading: return "DownloadStatus.downloading";
    case DownloadStatus::finished: return "DownloadStatus.finished";
    case DownloadStatus::failed: return "DownloadStatus.failed";
  }
  return "DownloadStatus.none";
}

std::string toString(InternalDownloadStatus status) {
  return status == InternalDownloadStatus::Success ? "InternalDownloadStatus.Success" : "InternalDownloadStatus.Failed";
}

// Writes the shortest digits that read back as the same value, with ".0" added to whole numbers: 5
// gives "5.0". Magnitudes from 1e-6 up to but not including 1e21 are written out plainly; others
// get an exponent. Zero is handled first, so negative zero also gives "0.0".
std::string formatReal(double value) {
  if (std::isnan(value)) return "NaN";
  if (std::isinf(value)) return value > 0 ? "Infinity" : "-Infinity";
  if (value == 0) return "0.0";
  char buffer[64];
  const double magnitude = std::fabs(value);
  if (magnitude >= 1e-6 && magnitude < 1e21) {
    auto [end, error] = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed);
    std::string text(buffer, end);
    if (text.find('.') == std::string::npos) text += ".0";
    return text;
  }
  auto [end, error] = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::scientific);
  std::string text(buffer, end);
  // "1.5e-07" → "1.5e-7", the exponent without leading zeros.
  const std::size_t exponent = text.find('e');
  // Skips the "e" and the sign after it. The loop below keeps the last digit even when it is a
  // zero.
  std::size_t digits = exponent + 2;
  while (digits + 1 < text.size() && text[digits] == '0') text.erase(digits, 1);
  return text;
}

// Works byte by byte, so a UTF-8 "é" becomes "%C3%A9". The percent sign is not in the kept set, so
// pass an address that is not yet escaped: "a%20b" would become "a%2520b".
std::string encodeUri(std::string_view url) {
  static constexpr std::string_view kKept = "!#$&'()*+,-./:;=?@_~";
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string encoded;
  for (const char c : url) {
    const auto byte = static_cast<unsigned char>(c);
    if ((byte >= 'A' && byte <= 'Z') || (byte >= 'a' && byte <= 'z') || (byte >= '0' && byte <= '9') ||
        kKept.find(c) != std::string_view::npos) {
      encoded += c;
    } else {
      encoded += '%';
      encoded += kHex[byte >> 4];
      encoded += kHex[byte & 15];
    }
  }
  return encoded;
}

// ---- Downloader

Downloader::Downloader(std::vector<zyn::DownloadItem> items, std::function<void(std::uint64_t bytes)> onProgress,
                       std::function<void(const std::string& url)> onItemDownloaded)
    : items_(std::move(items)), onProgress_(std::move(onProgress)), onItemDownloaded_(std::move(onItemDownloaded)) {}

QCoro::Task<InternalDownloadStatus> Downloader::download() { return run(items_); }

// Passes a copy of remains_, which run() needs because it overwrites remains_ before it returns.
QCoro::Task<InternalDownloadStatus> Downloader::resume() { return run(remains_); }

// Only asks the transfer to stop; run() still ends through the handle's completion and records
// what is left. Does nothing before the first run.
void Downloader::stop() {
  if (handle_) handle_->stop();
}

// Puts an item whose check failed back in the queue. Its start offset is cleared because the part
// file has been removed, so the file must be fetched from its first byte. Call it after run() has
// ended, since run() replaces remains_.
void Downloader::fetchAgain(zyn::DownloadItem item) {
  item.start.reset();
  remains_.push_back(std::move(item));
}

QCoro::Task<InternalDownloadStatus> Downloader::run(std::vector<zyn::DownloadItem> items) {
  // The finished list covers one run only; files finished by earlier runs are not reported again.
  finished_.clear();
  if (items.empty()) {
    remains_.clear();
    co_return InternalDownloadStatus::Success;
  }
  std::weak_ptr<bool> alive = alive_;
  handle_ = zyn::download(items, onItemDownloaded_);
  QObject::connect(handle_.get(), &zyn::DownloadHandle::progress, handle_.get(), onProgress_);
  std::vector<zyn::DownloadItem> unfinished;
  try {
    unfinished = co_await handle_->completion();
  } catch (const engine::async::BrokenPromise&) {
    co_return InternalDownloadStatus::Failed;  // the run went away with its owner
  }
  if (alive.expired()) co_return InternalDownloadStatus::Failed;
  // The handle reports only what is unfinished, so the finished items are worked out by address:
  // with a, b and c requested and b left over, a and c are finished.
  std::set<std::string> unfinishedUrls;
  for (const auto& item : unfinished) unfinishedUrls.insert(item.url);
  for (const auto& item : items) {
    if (!unfinishedUrls.contains(item.url)) finished_.push_back(item);
  }
  remains_ = std::move(unfinished);
  // A run that claims success but left items behind has not succeeded.
  const bool succeeded = handle_->reason() == 0 && remains_.empty();
  // An unset reason does not compare equal to 0, so it counts as a failure too.
  if (succeeded) {
    failure_.clear();
  } else if (!handle_->error().empty()) {
    failure_ = handle_->error();
  } else {
    failure_ = "reason " + std::to_string(handle_->reason().value_or(0)) + ", " + std::to_string(remains_.size()) +
               " files not finished";
  }
  co_return succeeded ? InternalDownloadStatus::Success : InternalDownloadStatus::Failed;
}

// ---- DownloadManager

DownloadManager::DownloadManager(std::shared_ptr<UpdateFilesManager> manager, QObject* parent)
    : QObject(parent),
      manager_(std::move(manager)),
      nonce_(QUuid::createUuid().toString(QUuid::WithoutBraces).toStdString()),
      totalSize_(manager_->calculateTotalSize()) {
  log("total " + formatReal(totalSize_) + " bytes to be downloaded.");
}

DownloadManager::~DownloadManager() { *alive_ = false; }

// Deletes files, builds the item list and makes the first run, in that order. A failure in the
// first two steps leaves downloader_ unset, which is how resume() knows to come back here.
QCoro::Task<> DownloadManager::startTask() {
  std::weak_ptr<bool> alive = alive_;
  const auto start = std::chrono::steady_clock::now();
  if (UpdateError error = manager_->deleteFiles()) {
    fail(*error);
    co_return;
  }
  DownloadItems built = buildDownloadItems();
  if (built.error) {
    fail(*built.error);
    co_return;
  }
  // With nothing to fetch, the finished status still goes through updateDownloadStatus(), so the
  // links are made and the self-update starts.
  if (built.items.empty()) {
    publishProgress(1.0);
    updateDownloadStatus(DownloadStatus::finished);
    co_return;
  }
  sendDownloadBegin();
  fileCount_ = static_cast<std::int64_t>(built.items.size());
  downloader_ = std::make_unique<Downloader>(
      std::move(built.items), [this](std::uint64_t bytes) { downloadingCallback(bytes); },
      [this](const std::string& url) { startFinishing(url); });
  publishStatus(DownloadStatus::downloading);
  const InternalDownloadStatus result = co_await runAndCheck(false);
  if (alive.expired()) co_return;
  finishRun(result, start);
}

// Continues with the items the last run left over. countAuto picks which counter goes up; both
// appear in the finish event and both count towards the attempt number in the log.
QCoro::Task<> DownloadManager::resume(bool countAuto) {
  std::weak_ptr<bool> alive = alive_;
  if (countAuto) {
    ++autoRetryCount_;
  } else {
    ++retryCount_;
  }
  if (!downloader_) {
    // The failure came before the first run (deleting or building the items): start over.
    co_await startTask();
    co_return;
  }
  const auto start = std::chrono::steady_clock::now();
  updateDownloadStatus(DownloadStatus::downloading);
  const InternalDownloadStatus result = co_await runAndCheck(true);
  if (alive.expired()) co_return;
  finishRun(result, start);
}

// Doubles the base delay once for each retry in retryCount_, the counter resume(false) raises.
// With the defaults, counts 0 to 4 give 2, 4, 8, 16 and 32 seconds, and from 5 on there is no
// delay to return and the result is empty.
std::optional<std::chrono::milliseconds> DownloadManager::automaticRetryDelay() const {
  const std::int64_t limit = settings::integer("VELLIX_UPDATE_AUTO_RETRY_LIMIT", 5);
  if (retryCount_ >= limit) return std::nullopt;
  const std::chrono::milliseconds base = settings::duration("VELLIX_UPDATE_RETRY_DELAY_MS", std::chrono::seconds(2));
  std::chrono::milliseconds delay = base;
  // Stopping at the cap keeps a large retry count from overflowing the delay.
  for (int i = 0; i < retryCount_ && delay < kLongestRetryDelay; ++i) delay *= 2;
  return std::min(delay, kLongestRetryDelay);
}

// Only silences the signals. A run in progress goes on, and status_ is still updated.
void DownloadManager::destroy() { closed_ = true; }

// Joins segments as "a/b/c.txt" without a leading slash. Nothing is put between the endpoint and
// this path, so the endpoint has to end with its own slash.
std::string DownloadManager::getUrlPath(const google::protobuf::RepeatedPtrField<std::string>& segments) {
  std::string path;
  for (const std::string& segment : segments) {
    if (!path.empty()) path += '/';
    path += segment;
  }
  return path;
}

// Builds the items of one group and records each address in urlToFile_ for the later check. On an
// error the returned item list is empty, though addresses recorded before it stay until the next
// buildDownloadItems().
DownloadManager::DownloadItems DownloadManager::constructDownloadItem(const UpdateFilesInfo& info) {
  DownloadItems result;
  if (info.filesToDownload.empty()) return result;
  if (!vellix::net::isSecureTransportUrl(info.endpoint)) {
    result.error = "Refused download endpoint " + escapeForLog(info.endpoint) + ": https is required";
    return result;
  }
  // A staging folder takes precedence; the install folder is the target only when there is none.
  const std::optional<std::filesystem::path>& base =
      info.stagingDirectory ? info.stagingDirectory : info.installDirectory;
  if (!base) {
    result.error = "No folder to download into";
    return result;
  }
  // Many files share a folder: each folder is made and checked once.
  std::set<std::filesystem::path> preparedFolders;
  for (const auto& [key, file] : info.filesToDownload) {
    const std::string url = encodeUri(info.endpoint + getUrlPath(file.path()));
    const std::filesystem::path destination = *base / key;
    if (!preparedFolders.contains(destination.parent_path())) {
      std::error_code error;
      std::filesystem::create_directories(destination.parent_path(), error);
      // A folder that cannot be made, or that does not stay inside the base, refuses the whole
      // group rather than one file.
      if (error || !detail::staysInside(*base, destination.parent_path())) {
        result.error = "Cannot prepare the folder of " + escapeForLog(destination.string());
        result.items.clear();
        return result;
      }
      preparedFolders.insert(destination.parent_path());
    }
    // Completions and digests are told apart by address: one address cannot stand for two files.
    if (urlToFile_.contains(url)) {
      result.error = "Two files are listed at " + escapeForLog(url);
      result.items.clear();
      return result;
    }
    // The map keeps the final destination while the item is given the part file, so the transfer
    // never writes to the destination itself. An unset start means fetching from the beginning.
    urlToFile_[url] = {file, destination.string()};
    result.items.push_back(
        zyn::DownloadItem{static_cast<std::uint64_t>(file.size()), url, partFile(destination).string(), std::nullopt});
  }
  return result;
}

// The updater and desktop groups are always included; the studio and launcher groups can be
// skipped. An error in one group abandons the whole list.
DownloadManager::DownloadItems DownloadManager::buildDownloadItems() {
  std::vector<const UpdateFilesInfo*> infos{&manager_->updaterInfo()};
  if (!skipStudioUpdate()) infos.push_back(&manager_->studioInfo());
  if (!skipLauncherUpdate()) infos.push_back(&manager_->launcherInfo());
  infos.push_back(&manager_->desktopInfo());
  // Cleared once for the whole list and not per group, so an address shared by two groups is
  // refused as well.
  urlToFile_.clear();
  DownloadItems all;
  for (const UpdateFilesInfo* info : infos) {
    DownloadItems built = constructDownloadItem(*info);
    if (built.error) return built;
    all.items.insert(all.items.end(), built.items.begin(), built.items.end());
  }
  return all;
}

void DownloadManager::finishRun(InternalDownloadStatus result, std::chrono::steady_clock::time_point start) {
  // Adds up the time of the runs alone, without the waits between them. It must come before
  // sendDownloadFinish(), which reports the sum.
  durationMs_ += millisecondsSince(start);
  if (result == InternalDownloadStatus::Success) {
    sendDownloadFinish();
    updateDownloadStatus(DownloadStatus::finished);
  } else {
    updateDownloadStatus(DownloadStatus::failed);
  }
}

// Makes one run and then checks its files. Success needs both the transfer and the checks; a file
// that fails its check goes back to the Downloader for the next resume().
QCoro::Task<InternalDownloadStatus> DownloadManager::runAndCheck(bool resumed) {
  std::weak_ptr<bool> alive = alive_;
  // The stall count and the sample it compares with start afresh with every run; progress goes on
  // from the bytes earlier runs already fetched.
  stallTicks_ = 0;
  lastBytes_ = 0;
  double outstanding = 0;
  for (const auto& item : resumed ? downloader_->remains() : std::vector<zyn::DownloadItem>{}) {
    // min() keeps the unsigned subtraction from wrapping when the start lies beyond the size. With
    // a total of 1000 and one item left, of size 400 starting at 100, 300 bytes are outstanding
    // and the run begins at 700.
    outstanding += static_cast<double>(item.size - std::min(item.size, item.start.value_or(0)));
  }
  bytesBeforeRun_ = resumed ? std::max(0.0, totalSize_ - outstanding) : 0;
  // startFinishing() ignores an address already in this map, so entries from an earlier run would
  // keep a file fetched again from being checked.
  finishing_.clear();
  stalled_ = false;
  InternalDownloadStatus result = InternalDownloadStatus::Failed;
  if (resumed) {
    result = co_await downloader_->resume();
  } else {
    result = co_await downloader_->download();
  }
  if (alive.expired()) co_return InternalDownloadStatus::Failed;
  if (result == InternalDownloadStatus::Failed) {
    // The count is one above the limit because the run is stopped on the first sample past it, the
    // 31st equal one.
    const std::string cause = stalled_ ? "no bytes arrived in " + std::to_string(static_cast<int>(kStallSamples) + 1) +
                                             " progress samples, the run was stopped"
                                       : downloader_->failure();
    log("Update download failed, attempt " + std::to_string(1 + retryCount_ + autoRetryCount_) + ": " +
            escapeForLog(cause),
        LogLevel::error);
  }
  // Done after a failed run too, so files that did arrive are put in place and need not be fetched
  // again.
  const bool checked = co_await checkFinishedItems();
  if (alive.expired()) co_return InternalDownloadStatus::Failed;
  co_return checked ? result : InternalDownloadStatus::Failed;
}

// Starts the check of one file on the thread pool, at most once per run. It is called both when a
// completion is reported and from checkFinishedItems(), and the second call has no effect. The
// worker gets its own copies of the strings, so it does not depend on urlToFile_.
void DownloadManager::startFinishing(const std::string& url) {
  const auto entry = urlToFile_.find(url);
  if (entry == urlToFile_.end() || finishing_.contains(url)) return;
  const auto& [file, destination] = entry->second;
  finishing_[url] = QtConcurrent::run(putInPlace, std::string(file.hash()), std::string(file.attributes()),
                                      std::filesystem::path(destination));
}

QCoro::Task<bool> DownloadManager::checkFinishedItems() {
  std::weak_ptr<bool> alive = alive_;
  // A copy, because the loop below suspends and fetchAgain() changes the Downloader in between.
  const std::vector<zyn::DownloadItem> finished = downloader_->finishedItems();
  for (const auto& item : finished) {
    if (!urlToFile_.contains(item.url)) co_return false;
    startFinishing(item.url);  // an item whose completion was not reported is checked now
  }
  bool allGood = true;
  for (const auto& item : finished) {
    // The loop above made sure of an entry for every finished item, so at() finds it. The checks
    // run side by side on the pool; only their results are collected in order.
    const UpdateError failure = co_await finishing_.at(item.url);
    if (alive.expired()) co_return false;
    if (failure) {
      log(*failure, LogLevel::error);
      downloader_->fetchAgain(item);
      allGood = false;
    }
  }
  finishing_.clear();
  co_return allGood;
}

// Receives the byte count of the current run and turns it into overall progress. An equal count
// adds to the stall counter and a changed one resets it. As lastBytes_ starts a run at 0, samples
// of 0 bytes count as a stall as well.
void DownloadManager::downloadingCallback(std::uint64_t bytes) {
  if (bytes == lastBytes_) {
    stallTicks_ += 1;
    if (stallTicks_ > kStallSamples && downloader_) {
      // Set before stop() so that runAndCheck() logs the stall as the cause instead of the
      // Downloader's own message.
      stalled_ = true;
      downloader_->stop();
    }
  } else {
    stallTicks_ = 0;
  }
  lastBytes_ = bytes;
  previousBytes_ = currentBytes_;
  currentBytes_ = bytesBeforeRun_ + static_cast<double>(bytes);
  // A total of zero would divide by zero, so it is shown as complete.
  progress_ = totalSize_ > 0 ? currentBytes_ / totalSize_ : 1.0;
  publishProgress(progress_);
  speed_ = (currentBytes_ - previousBytes_) * 2;
  log("currently progress = " + formatReal(progress_ * 100) + "%");
  log("currently download speed = " + formatReal(speed_ / 1024) + "kb/s");
  log("currently downloaded " + formatReal(currentBytes_) + " bytes");
}

// The finished status is published only after the links are made. If that fails, fail() calls back
// in with the failed status, which makes no links, so the recursion ends there.
void DownloadManager::updateDownloadStatus(DownloadStatus status) {
  if (status == DownloadStatus::finished) {
    // A download whose links cannot be made has not finished.
    if (UpdateError error = manager_->linkFiles()) {
      fail(*error);
      return;
    }
    publishStatus(status);
    // Not awaited: the self-update runs on by itself, and if it fails the status changes from
    // finished to failed on a later turn.
    startSelfUpdate(manager_, QPointer<DownloadManager>(this),
                    [this](const std::string& reason) { fail("Self-update failed: " + reason); });
  } else {
    publishStatus(status);
  }
}

void DownloadManager::fail(const std::string& reason) {
  log(reason, LogLevel::error);
  updateDownloadStatus(DownloadStatus::failed);
}

// status_ changes even after destroy(), when the signal is no longer sent.
void DownloadManager::publishStatus(DownloadStatus status) {
  status_ = status;
  if (!closed_) emit statusChanged(status);
}

void DownloadManager::publishProgress(double fraction) {
  if (!closed_) emit progressChanged(fraction);
}

// The nonce, made once per DownloadManager, lets this event be matched with the finish event.
void DownloadManager::sendDownloadBegin() { GAEvent::custom("desktop_upgrade_begin", {{"nonce", nonce_}}).send(); }

void DownloadManager::sendDownloadFinish() {
  // Bytes per millisecond divided by 1000 are millions of bytes per second: 50,000,000 bytes in
  // 10,000 ms give 5.0. The division is done in floating point, so a duration of 0 ms is reported
  // as "Infinity" and does not trap.
  const double rate = totalSize_ / static_cast<double>(durationMs_) / 1000;
  GAEvent::custom("desktop_upgrade", {{"file_count", std::to_string(fileCount_)},
                                      {"file_size", formatReal(totalSize_)},
                                      {"duration", std::to_string(durationMs_)},
                                      {"retry_count", std::to_string(retryCount_)},
                                      {"auto_retry_count", std::to_string(autoRetryCount_)},
                                      {"average_download_rate", formatReal(rate)},
                                      {"nonce", nonce_}})
      .send();
  log("Download finish, file_count:" + std::to_string(fileCount_) + ", file_size: " + formatReal(totalSize_) +
      ", duration: " + std::to_string(durationMs_) + ", average_download_rate: " + formatReal(rate));
}

}  // namespace dorvel::update
