#include "dorvel/update/file_walk.h"

#include <algorithm>
#include <atomic>
#include <iostream>
#include <mutex>
#include <thread>

#include "dorvel/update/file_hash.h"
#include "dorvel/utils/log.h"

namespace dorvel::update::detail {

namespace {

void walkInto(const std::filesystem::path& root, const std::filesystem::path& folder, WalkListing& listing) {
  std::error_code error;
  std::filesystem::directory_iterator entries(folder, error);
  if (error) {
    listing.error = "Cannot list folder " + escapeForLog(folder.string()) + ": " + error.message();
    return;
  }
  for (const auto& entry : entries) {
    const std::filesystem::path& path = entry.path();
    std::error_code resolveError;
    const std::filesystem::path resolved = std::filesystem::canonical(path, resolveError);
    if (resolveError) {
      std::cout << "entity resolveSymbolicLinksSync not exist, " << escapeForLog(path.string()) << std::endl;
      listing.unresolved.push_back(path);
      continue;
    }
    if (resolved != path) {
      listing.links.push_back(path);
      continue;
    }
    std::error_code statusError;
    const auto status = entry.status(statusError);
    if (statusError) {
      listing.error = "Cannot read " + escapeForLog(path.string()) + ": " + statusError.message();
      return;
    }
    if (std::filesystem::is_regular_file(status)) {
      listing.files.push_back({path.lexically_relative(root).generic_string(), path});
    } else if (std::filesystem::is_directory(status)) {
      walkInto(root, path, listing);
      if (listing.error) return;
    }
  }
}

}  // namespace

WalkListing walkFolder(const std::filesystem::path& root) {
  WalkListing listing;
  std::error_code error;
  const std::filesystem::path resolvedRoot = std::filesystem::canonical(root, error);
  if (error) {
    listing.error = "Cannot resolve folder " + escapeForLog(root.string()) + ": " + error.message();
    return listing;
  }
  walkInto(resolvedRoot, resolvedRoot, listing);
  return listing;
}

HashResult hashFiles(const std::vector<WalkedFile>& files, unsigned threads, const std::function<void()>& onHashed) {
  HashResult result;
  result.files.resize(files.size());
  std::atomic<std::size_t> next{0};
  std::atomic<bool> failed{false};
  std::mutex errorMutex;
  const auto work = [&] {
    for (std::size_t index = next++; index < files.size() && !failed; index = next++) {
      std::optional<std::string> digest = md5OfFile(files[index].path);
      if (!digest) {
        std::lock_guard lock(errorMutex);
        if (!result.error) result.error = "Cannot read file " + escapeForLog(files[index].path.string());
        failed = true;
        return;
      }
      result.files[index] = {files[index].key, std::move(*digest)};
      if (onHashed) onHashed();
    }
  };
  const unsigned count = std::max(1u, std::min<unsigned>(threads, static_cast<unsigned>(files.size())));
  std::vector<std::thread> workers;
  for (unsigned i = 1; i < count; ++i) workers.emplace_back(work);
  work();
  for (auto& worker : workers) worker.join();
  if (result.error) result.files.clear();
  return result;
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
