#pragma once

// Private to dorvel/update: the folder walk behind the comparison and the file count.

#include <cstddef>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "engine/async/completer.h"

#include "dorvel/update/update_files_info.h"

namespace dorvel::update::detail {

struct WalkedFile {
  std::string key;  // relative to the walked root, "/"-separated
  std::filesystem::path path;
};

struct WalkListing {
  std::vector<WalkedFile> files;                  // regular files, in walk order
  std::vector<std::filesystem::path> links;       // entries that are symbolic links (not entered)
  std::vector<std::filesystem::path> unresolved;  // entries whose resolution failed (broken links)
  UpdateError error;
};

// Lists `root` recursively. The root is resolved once; an entry counts as a link when its resolved
// path differs from its own path. Entries that cannot be resolved get the console line and are
// collected in `unresolved`.
WalkListing walkFolder(const std::filesystem::path& root);

struct HashedFile {
  std::string key;
  std::string digest;
};

// Hashes the listed files on up to `threads` threads; `onHashed` runs on those threads once per
// file. Answers the digests in walk order, or the first failure.
struct HashResult {
  std::vector<HashedFile> files;
  UpdateError error;
};
HashResult hashFiles(const std::vector<WalkedFile>& files, unsigned threads, const std::function<void()>& onHashed);

// Threads used for hashing: one per core, at most 8.
unsigned hashThreads();

// Runs `work` on a thread of its own; the future resolves on the UI loop with its result.
template <typename Result, typename Work>
engine::async::Future<Result> runOnWorker(Work work) {
  engine::async::Completer<Result> completer;
  std::thread([completer, work = std::move(work)]() mutable { completer.complete(work()); }).detach();
  return completer.future();
}

// True when `path`, with every symbolic link resolved, lies inside `root` (resolved too).
bool staysInside(const std::filesystem::path& root, const std::filesystem::path& path);

}  // namespace dorvel::update::detail
