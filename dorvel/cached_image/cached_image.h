#pragma once

#include <QCoro/QCoroTask>
#include <QImage>
#include <string>

// An image identified by its URL, downloaded once and kept as a file in the private cache folder
// ("cached-images" in the temporary folder); the "cached-image" box maps each URL to its file, so
// later runs load it from disk. Loads of one URL in flight at once share one download, and decoded
// images stay in a bounded memory cache. Runs on the UI loop; transfers, file work and decoding
// happen off it.
namespace dorvel {

struct ImageLoad {
  QImage image;       // null on failure
  std::string error;  // why the load failed
};

class CachedImage {
 public:
  static constexpr const char* kCacheFolder = "cached-images";

  explicit CachedImage(std::string url) : url_(std::move(url)) {}

  const std::string& url() const { return url_; }
  bool operator==(const CachedImage& other) const { return url_ == other.url_; }

  QCoro::Task<ImageLoad> load() const;

  // Drops the decoded images kept in memory (tests, and memory pressure).
  static void clearMemoryCache();

 private:
  std::string url_;
};

}  // namespace dorvel
