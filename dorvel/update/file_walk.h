#pragma once

// Private to dorvel/update: the folder walk behind the comparison and the file count.

#include <cstddef>
#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "engine/async/completer.h"
#include "engine/async/ui_loop.h"

#include "dorvel/update/file_hash.h"
#include "dorvel/update/update_files_info.h"

namespace dorvel::update::detail {

// The walk resolves the root once, then reaches every entry from the root's descriptor by names
// read from its folders, entering no link: a path is inside by construction, and no entry is
// canonicalised. A link is listed, not entered; a link that cannot be resolved gets the console
// line and is listed apart.
struct WalkListing {
  std::size_t fileCount = 0;                      // regular files
  std::vector<std::filesystem::path> links;       // symbolic links (not entered)
  std::vector<std::filesystem::path> unresolved;  // links whose resolution fails (broken links)
  UpdateError error;
};

WalkListing walkFolder(const std::filesystem::path& root);

struct HashedFile {
  std::string key;  // relative to the walked root, "/"-separated
  Md5Digest digest;
};

// In walk order.
using HashedFiles = std::deque<HashedFile>;

struct FolderHashes {
  HashedFiles files;  // in walk order
  std::vector<std::filesystem::path> links;
  UpdateError error;
};

// Answers whether a hashed file stays in hashFolder's answer; called on the hashing threads, each
// file once, as soon as its digest is known, with the file's descriptor (open for reading, the
// very file that was hashed), so that its mode can be checked and mended.
using HashedFileFilter = std::function<bool(const HashedFile&, int descriptor)>;

// Walks `root` and hashes its regular files on `threads` threads while the walk goes on.
// `onHashed(count)` runs on those threads once per batch of files hashed (a few dozen), so that
// progress does not cost one call per file. The answer holds the files `keep` keeps. Answers the
// first failure instead of digests when a folder cannot be listed or a file cannot be read.
FolderHashes hashFolder(const std::filesystem::path& root, unsigned threads,
                        const std::function<void(std::size_t)>& onHashed, const HashedFileFilter& keep);

// Threads used for hashing: one per core, at most 8.
unsigned hashThreads();

// Runs `work` on a thread of its own; the future resolves on the UI loop with its result, behind
// whatever the work posted to the loop (its progress), so the awaiting caller has seen all of it
// even when the work ended before the caller awaited.
template <typename Result, typename Work>
engine::async::Future<Result> runOnWorker(Work work) {
  engine::async::Completer<Result> completer;
  std::thread([completer, work = std::move(work)]() mutable {
    auto result = std::make_shared<Result>(work());
    engine::postToUiLoop([completer, result] { completer.complete(std::move(*result)); });
  }).detach();
  return completer.future();
}

// True when `path`, with every symbolic link resolved, lies inside `root` (resolved too).
bool staysInside(const std::filesystem::path& root, const std::filesystem::path& path);

}  // namespace dorvel::update::detail
