#include "dorvel/update/file_walk.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <iostream>
#include <mutex>
#include <thread>

#include "dorvel/utils/log.h"
#include "platform/posix/descriptor.h"

namespace dorvel::update::detail {

namespace {

// Opens `relative` beneath the root's descriptor, refusing any link on the way: an entry swapped
// for a link after it was listed is not followed.
int openBeneath(int root, const std::string& relative, int flags) {
  open_how how{};
  how.flags = static_cast<std::uint64_t>(flags | O_CLOEXEC);
  how.resolve = RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS;
  return static_cast<int>(::syscall(SYS_openat2, root, relative.empty() ? "." : relative.c_str(), &how, sizeof how));
}

std::string systemError(int error) { return std::strerror(error); }

// The walked root, resolved once and held open.
class Root {
 public:
  explicit Root(const std::filesystem::path& root) {
    std::error_code error;
    path_ = std::filesystem::canonical(root, error);
    if (error) {
      error_ = "Cannot resolve folder " + escapeForLog(root.string()) + ": " + error.message();
      return;
    }
    descriptor_ = vellix::posix::Descriptor(::open(path_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!descriptor_.valid()) error_ = "Cannot list folder " + escapeForLog(path_.string()) + ": " + systemError(errno);
  }
  Root(const Root&) = delete;
  Root& operator=(const Root&) = delete;

  const std::filesystem::path& path() const { return path_; }
  int descriptor() const { return descriptor_.get(); }
  const UpdateError& error() const { return error_; }

 private:
  std::filesystem::path path_;
  vellix::posix::Descriptor descriptor_;
  UpdateError error_;
};

struct Listed {
  std::vector<std::filesystem::path> links;
  std::vector<std::filesystem::path> unresolved;
};

// Lists every folder beneath `root`, one open at a time, and hands each regular file's key to
// `onFile`; stops early, without an error of its own, when `onFile` answers false.
template <typename OnFile>
UpdateError walkEntries(const Root& root, Listed& listed, OnFile onFile) {
  std::vector<std::string> folders{std::string()};
  while (!folders.empty()) {
    const std::string folder = std::move(folders.back());
    folders.pop_back();
    const int descriptor = openBeneath(root.descriptor(), folder, O_RDONLY | O_DIRECTORY);
    DIR* entries = descriptor >= 0 ? ::fdopendir(descriptor) : nullptr;
    if (entries == nullptr) {
      const int error = errno;
      if (descriptor >= 0) ::close(descriptor);
      return "Cannot list folder " + escapeForLog((root.path() / folder).string()) + ": " + systemError(error);
    }
    const auto failure = [&](const std::string& what, int error) -> UpdateError {
      ::closedir(entries);
      return what + escapeForLog((root.path() / folder).string()) + ": " + systemError(error);
    };
    errno = 0;
    while (const dirent* entry = ::readdir(entries)) {
      const char* name = entry->d_name;
      if (std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0) continue;
      std::string key = folder.empty() ? std::string(name) : folder + '/' + name;
      unsigned char type = entry->d_type;
      if (type == DT_UNKNOWN) {
        struct stat status {};
        if (::fstatat(descriptor, name, &status, AT_SYMLINK_NOFOLLOW) != 0) return failure("Cannot read ", errno);
        type = S_ISREG(status.st_mode)   ? DT_REG
               : S_ISDIR(status.st_mode) ? DT_DIR
               : S_ISLNK(status.st_mode) ? DT_LNK
                                         : DT_UNKNOWN;
      }
      if (type == DT_REG) {
        if (!onFile(std::move(key))) {
          ::closedir(entries);
          return std::nullopt;
        }
      } else if (type == DT_DIR) {
        folders.push_back(std::move(key));
      } else if (type == DT_LNK) {
        struct stat target {};
        std::filesystem::path path = root.path() / key;
        if (::fstatat(descriptor, name, &target, 0) == 0) {
          listed.links.push_back(std::move(path));
        } else {
          std::cout << "entity resolveSymbolicLinksSync not exist, " << escapeForLog(path.string()) << std::endl;
          listed.unresolved.push_back(std::move(path));
        }
      }
      errno = 0;
    }
    if (errno != 0) return failure("Cannot list folder ", errno);
    ::closedir(entries);
  }
  return std::nullopt;
}

// Files in walk order, added by the walk a few at a time and claimed by the hashing threads a few
// at a time. Once the walk has ended, a thread with nothing left to claim waits for the files other
// threads have claimed but not started: with large files, those would otherwise wait behind one
// file while the other threads have nothing to do.
class HashQueue {
 public:
  static constexpr std::size_t kClaimSize = 8;
  // A file and whether it stays in the answer.
  struct Slot {
    HashedFile file;
    bool kept = true;
  };
  struct Claim {
    std::array<Slot*, kClaimSize> files{};
    std::size_t count = 0;
  };

  // The walk's side.
  void add(std::string key) {
    pending_.push_back(std::move(key));
    if (pending_.size() == kClaimSize) handOver();
  }
  void finish() {
    handOver();
    std::lock_guard lock(mutex_);
    walkEnded_ = true;
    ready_.notify_all();
  }
  void fail(std::string error) {
    std::lock_guard lock(mutex_);
    if (!error_) error_ = std::move(error);
    failed_ = true;
    ready_.notify_all();
  }
  bool failed() const { return failed_; }

  // A hashing thread's side, once its previous claim is done or handed back: up to kClaimSize
  // files into `claim`, handed-back files first; none once the walk ended and every file was
  // hashed or is being hashed, or a failure stopped the work.
  std::size_t claim(Claim& claim) {
    std::unique_lock lock(mutex_);
    if (claim.count > 0) --holders_;
    claim.count = 0;
    const auto ready = [&] {
      return failed_ || !handedBack_.empty() || claimed_ < files_.size() || (walkEnded_ && holders_ == 0);
    };
    if (!ready()) {
      ++waiting_;
      ready_.wait(lock, ready);
      --waiting_;
    }
    if (failed_) return 0;
    while (claim.count < kClaimSize && !handedBack_.empty()) {
      claim.files[claim.count++] = handedBack_.back();
      handedBack_.pop_back();
    }
    while (claim.count < kClaimSize && claimed_ < files_.size()) claim.files[claim.count++] = &files_[claimed_++];
    if (claim.count > 0) {
      ++holders_;
    } else {
      ready_.notify_all();  // the last holder is done: the waiting threads end too
    }
    return claim.count;
  }

  // Hands the files of `claim` from `first` on back when a thread waits for them after the walk.
  // Answers whether it did; the claim is then over.
  bool handBackIfWanted(const Claim& claim, std::size_t first) {
    if (first >= claim.count || !walkEnded_.load(std::memory_order_relaxed) ||
        waiting_.load(std::memory_order_relaxed) == 0) {
      return false;
    }
    std::lock_guard lock(mutex_);
    if (waiting_ == 0 || !walkEnded_) return false;
    // In reverse, so that they are taken again in walk order.
    for (std::size_t index = claim.count; index-- > first;) handedBack_.push_back(claim.files[index]);
    ready_.notify_one();
    return true;
  }

  // Once every thread has ended.
  UpdateError takeError() { return std::move(error_); }
  HashedFiles takeFiles() {
    HashedFiles kept;
    for (Slot& slot : files_) {
      if (slot.kept) kept.push_back(std::move(slot.file));
    }
    std::deque<Slot>().swap(files_);
    return kept;
  }

 private:
  void handOver() {
    if (pending_.empty()) return;
    std::lock_guard lock(mutex_);
    for (std::string& key : pending_) files_.push_back({{std::move(key), {}}});
    pending_.clear();
    ready_.notify_one();
  }

  std::vector<std::string> pending_;
  std::mutex mutex_;
  std::condition_variable ready_;
  std::deque<Slot> files_;  // a deque keeps its elements in place as it grows
  std::size_t claimed_ = 0;
  std::vector<Slot*> handedBack_;
  std::size_t holders_ = 0;  // threads with a claim they have not finished
  // Written under the mutex; read without it too, to keep the check between files cheap.
  std::atomic<unsigned> waiting_{0};
  std::atomic<bool> walkEnded_{false};
  std::atomic<bool> failed_{false};
  UpdateError error_;
};

// Files counted on one hashing thread, handed to the progress call a batch at a time.
class ProgressBatch {
 public:
  explicit ProgressBatch(const std::function<void(std::size_t)>& onHashed) : onHashed_(onHashed) {}
  ~ProgressBatch() { flush(); }
  ProgressBatch(const ProgressBatch&) = delete;
  ProgressBatch& operator=(const ProgressBatch&) = delete;

  void count(std::size_t files) {
    counted_ += files;
    if (counted_ >= kProgressBatchSize) flush();
  }

 private:
  static constexpr std::size_t kProgressBatchSize = 64;

  void flush() {
    if (counted_ > 0 && onHashed_) onHashed_(counted_);
    counted_ = 0;
  }

  const std::function<void(std::size_t)>& onHashed_;
  std::size_t counted_ = 0;
};

}  // namespace

WalkListing walkFolder(const std::filesystem::path& root) {
  WalkListing listing;
  const Root opened(root);
  if (opened.error()) {
    listing.error = opened.error();
    return listing;
  }
  Listed listed;
  listing.error = walkEntries(opened, listed, [&](std::string&&) {
    ++listing.fileCount;
    return true;
  });
  listing.links = std::move(listed.links);
  listing.unresolved = std::move(listed.unresolved);
  return listing;
}

FolderHashes hashFolder(const std::filesystem::path& root, unsigned threads,
                        const std::function<void(std::size_t)>& onHashed, const HashedFileFilter& keep) {
  const Root opened(root);
  if (opened.error()) return {{}, {}, opened.error()};
  HashQueue queue;
  const auto hash = [&] {
    ProgressBatch progress(onHashed);
    HashQueue::Claim claim;
    while (queue.claim(claim) > 0) {
      std::size_t hashed = 0;
      do {
        HashQueue::Slot& slot = *claim.files[hashed];
        HashedFile& file = slot.file;
        const vellix::posix::Descriptor input(openBeneath(opened.descriptor(), file.key, O_RDONLY));
        const std::optional<Md5Digest> digest = input.valid() ? md5OfDescriptor(input.get()) : std::nullopt;
        if (!digest) {
          queue.fail("Cannot read file " + escapeForLog((opened.path() / file.key).string()));
          return;
        }
        file.digest = *digest;
        slot.kept = keep(file, input.get());
        ++hashed;
      } while (hashed < claim.count && !queue.handBackIfWanted(claim, hashed));
      progress.count(hashed);
    }
  };
  std::vector<std::thread> workers;
  for (unsigned i = 0; i < std::max(1u, threads); ++i) workers.emplace_back(hash);
  Listed listed;
  UpdateError walkError = walkEntries(opened, listed, [&](std::string&& key) {
    queue.add(std::move(key));
    return !queue.failed();
  });
  if (walkError) queue.fail(std::move(*walkError));
  queue.finish();
  for (auto& worker : workers) worker.join();
  if (UpdateError error = queue.takeError()) return {{}, {}, std::move(error)};
  return {queue.takeFiles(), std::move(listed.links), std::nullopt};
}

unsigned hashThreads() { return std::clamp(std::thread::hardware_concurrency(), 1u, 8u); }

bool staysInside(const std::filesystem::path& root, const std::filesystem::path& path) {
  std::error_code error;
  const std::filesystem::path resolvedRoot = std::filesystem::weakly_canonical(root, error);
  if (error) return false;
  const std::filesystem::path resolved = std::filesystem::weakly_canonical(path, error);
  if (error) return false;
  const std::filesystem::path relative = resolved.lexically_relative(resolvedRoot);
  return !relative.empty() && *relative.begin() != "..";
}

}  // namespace dorvel::update::detail
