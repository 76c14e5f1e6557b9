#include "dorvel/utils/shared_preference.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <QStringDecoder>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <variant>

#include "dorvel/utils/json_limits.h"
#include "dorvel/utils/log.h"
#include "dorvel/utils/paths.h"

namespace dorvel {
namespace {

using Json = nlohmann::json;
namespace fs = std::filesystem;

constexpr char kBytesTag[] = "base64";

fs::path preferencesFile() {
  const char* config = std::getenv("XDG_CONFIG_HOME");
  fs::path base;
  if (config != nullptr && config[0] == '/') {
    base = config;
  } else {
    const char* home = std::getenv("HOME");
    if (home == nullptr || home[0] == '\0') return {};
    base = fs::path(home) / ".config";
  }
  return base / "vellix" / "preferences.json";
}

std::string storedName(const PreferenceKey& key) {
  if (key.empty()) throw std::invalid_argument("a preference key needs at least one component");
  std::string name = key.front();
  for (std::size_t i = 1; i < key.size(); ++i) name.append(".").append(key[i]);
  return name;
}

std::string lastError() { return std::strerror(errno); }

// The file holds JSON, which carries only UTF-8 text: anything else could not be written.
bool isUtf8(std::string_view text) {
  QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
  const QString decoded = decoder.decode(QByteArrayView(text.data(), static_cast<qsizetype>(text.size())));
  return !decoder.hasError();
}

// Closes the descriptor (and so releases its lock) on every path out.
class FileDescriptor {
 public:
  explicit FileDescriptor(int fd) : fd_(fd) {}
  ~FileDescriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  FileDescriptor(const FileDescriptor&) = delete;
  FileDescriptor& operator=(const FileDescriptor&) = delete;
  int get() const { return fd_; }

 private:
  int fd_;
};

enum class ReadOutcome { ok, missing, corrupt, unreadable };

// Only a plain file is read: a link (never followed), a folder or a FIFO in its place is a corrupt
// file, set aside by the next write. So is a document nested deeper, or a file far larger, than any
// real one.
ReadOutcome readEntries(const fs::path& file, Json& entries) {
  entries = Json::object();
  const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
  if (fd < 0) {
    if (errno == ENOENT) return ReadOutcome::missing;
    return errno == ELOOP ? ReadOutcome::corrupt : ReadOutcome::unreadable;
  }
  FileDescriptor guard(fd);
  struct stat info {};
  if (::fstat(fd, &info) != 0) return ReadOutcome::unreadable;
  if (!S_ISREG(info.st_mode)) return ReadOutcome::corrupt;
  // The file holds a few short entries; one far larger is damaged, and is not read into memory.
  constexpr off_t kMaxFileSize = 16 << 20;
  if (info.st_size > kMaxFileSize) return ReadOutcome::corrupt;
  std::string text;
  char buffer[8192];
  for (;;) {
    const ssize_t count = ::read(fd, buffer, sizeof buffer);
    if (count < 0) {
      if (errno == EINTR) continue;
      return ReadOutcome::unreadable;
    }
    if (count == 0) break;
    text.append(buffer, static_cast<std::size_t>(count));
  }
  if (!jsonNestingWithin(text)) return ReadOutcome::corrupt;
  Json parsed = Json::parse(text, nullptr, /*allow_exceptions=*/false);
  if (!parsed.is_object()) return ReadOutcome::corrupt;
  entries = std::move(parsed);
  return ReadOutcome::ok;
}

bool writeAll(int fd, const std::string& text) {
  std::size_t written = 0;
  while (written < text.size()) {
    const ssize_t count = ::write(fd, text.data() + written, text.size() - written);
    if (count < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    written += static_cast<std::size_t>(count);
  }
  return true;
}

// Writes `entries` next to `file` and renames it over `file`, so readers see the old or the new
// content, never a half-written one.
bool replaceFile(const fs::path& file, const Json& entries) {
  std::string temporary = file.string() + ".XXXXXX";
  const int fd = ::mkstemp(temporary.data());
  if (fd < 0) return false;
  bool ok;
  {
    FileDescriptor guard(fd);
    ok = ::fchmod(fd, 0600) == 0 && writeAll(fd, entries.dump(2) + "\n") && ::fsync(fd) == 0;
  }
  ok = ok && ::rename(temporary.c_str(), file.c_str()) == 0;
  if (!ok) ::unlink(temporary.c_str());
  return ok;
}

// Moves a corrupt `file` to the first free name of preferences.json.corrupt, .corrupt.1, .corrupt.2,
// ..., so a file kept aside earlier is never replaced. Called under the lock, which every writer
// takes, so the name found stays free until the rename.
std::optional<fs::path> setAside(const fs::path& file) {
  constexpr int kMaxKept = 100;
  for (int number = 0; number < kMaxKept; ++number) {
    const fs::path aside = file.string() + ".corrupt" + (number == 0 ? "" : "." + std::to_string(number));
    struct stat info {};
    if (::lstat(aside.c_str(), &info) == 0) continue;
    if (errno != ENOENT) return std::nullopt;
    if (::rename(file.c_str(), aside.c_str()) != 0) return std::nullopt;
    return aside;
  }
  errno = EEXIST;
  return std::nullopt;
}

class LinuxSharedPreference final : public SharedPreference {
 public:
  explicit LinuxSharedPreference(fs::path file) : file_(std::move(file)) {
    if (file_.empty()) return;
    switch (readEntries(file_, snapshot_)) {
      case ReadOutcome::corrupt:
        log("Preferences file is corrupt; it is set aside at the next write", LogLevel::error);
        break;
      case ReadOutcome::unreadable: log("Preferences file cannot be read: " + lastError(), LogLevel::error); break;
      case ReadOutcome::ok:
      case ReadOutcome::missing: break;
    }
  }

  std::optional<std::string> getString(const PreferenceKey& key) const override {
    const Json* value = find(key);
    if (value == nullptr || !value->is_string()) return std::nullopt;
    return value->get<std::string>();
  }

  bool setString(const PreferenceKey& key, std::string_view value) override {
    if (!isUtf8(value)) {
      log("Preference " + escapeForLog(storedName(key)) + " not written: its text is not UTF-8", LogLevel::error);
      return false;
    }
    return write(storedName(key), Json(std::string(value)));
  }

  std::optional<Bytes> getBytes(const PreferenceKey& key) const override {
    const Json* value = find(key);
    if (value == nullptr || !value->is_object() || value->size() != 1 || !value->contains(kBytesTag)) {
      return std::nullopt;
    }
    const Json& encoded = value->at(kBytesTag);
    if (!encoded.is_string()) return std::nullopt;
    const auto decoded = QByteArray::fromBase64Encoding(QByteArray::fromStdString(encoded.get<std::string>()),
                                                        QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded) return std::nullopt;
    return Bytes(decoded.decoded.begin(), decoded.decoded.end());
  }

  bool setBytes(const PreferenceKey& key, const Bytes& value) override {
    const QByteArray raw(reinterpret_cast<const char*>(value.data()), static_cast<qsizetype>(value.size()));
    return write(storedName(key), Json{{kBytesTag, raw.toBase64().toStdString()}});
  }

  std::optional<std::int64_t> getInt64(const PreferenceKey& key) const override {
    const Json* value = find(key);
    if (value == nullptr || !value->is_number_integer()) return std::nullopt;
    if (value->is_number_unsigned() && value->get<std::uint64_t>() > INT64_MAX) return std::nullopt;
    return value->get<std::int64_t>();
  }

  bool setInt64(const PreferenceKey& key, std::int64_t value) override { return write(storedName(key), Json(value)); }

  bool remove(const PreferenceKey& key) override { return write(storedName(key), std::nullopt); }

 private:
  const Json* find(const PreferenceKey& key) const {
    const auto found = snapshot_.find(storedName(key));
    return found == snapshot_.end() ? nullptr : &*found;
  }

  // Sets (or, without a value, removes) one entry in the file under the lock, then in the snapshot.
  bool write(const std::string& name, std::optional<Json> value) {
    if (file_.empty()) {
      log("Preferences cannot be written: no home folder", LogLevel::error);
      return false;
    }
    if (value && !isUtf8(name)) {
      log("Preference " + escapeForLog(name) + " not written: its name is not UTF-8", LogLevel::error);
      return false;
    }
    std::error_code error;
    if (!value && !fs::exists(file_, error) && !error) {
      snapshot_.erase(name);  // no file: nothing to remove, and no folder or lock to create
      return true;
    }
    if (!paths::ensurePrivateDirectory(file_.parent_path())) {
      log("Preferences folder cannot be created", LogLevel::error);
      return false;
    }
    // The lock lives on its own file: the preferences file itself is replaced by each write. A link
    // planted in its place is refused, never followed.
    const fs::path lockPath = file_.string() + ".lock";
    FileDescriptor lock(::open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
    if (lock.get() < 0) {
      log("Preferences lock cannot be opened: " + lastError(), LogLevel::error);
      return false;
    }
    while (::flock(lock.get(), LOCK_EX) != 0) {
      if (errno != EINTR) {
        log("Preferences lock cannot be taken: " + lastError(), LogLevel::error);
        return false;
      }
    }

    Json entries;
    switch (readEntries(file_, entries)) {
      case ReadOutcome::unreadable:
        log("Preferences file cannot be read: " + lastError(), LogLevel::error);
        return false;
      case ReadOutcome::corrupt: {
        const std::optional<fs::path> aside = setAside(file_);
        if (!aside) {
          log("Corrupt preferences file cannot be set aside: " + lastError(), LogLevel::error);
          return false;
        }
        log("Preferences file was corrupt; kept as " + aside->filename().string() + " and started afresh",
            LogLevel::error);
        break;
      }
      case ReadOutcome::ok:
      case ReadOutcome::missing: break;
    }

    if (value) {
      entries[name] = *value;
    } else if (entries.erase(name) == 0) {
      snapshot_.erase(name);  // nothing to remove from the file: leave it untouched
      return true;
    }
    if (!replaceFile(file_, entries)) {
      log("Preferences file cannot be written: " + lastError(), LogLevel::error);
      return false;
    }
    if (value) {
      snapshot_[name] = std::move(*value);
    } else {
      snapshot_.erase(name);
    }
    return true;
  }

  fs::path file_;
  Json snapshot_ = Json::object();
};

}  // namespace

std::unique_ptr<SharedPreference> SharedPreference::getInstance() {
  return std::make_unique<LinuxSharedPreference>(preferencesFile());
}

std::optional<unsigned> permissionBits(std::string_view mode) {
  if (mode.empty() || mode.size() > 4) return std::nullopt;
  unsigned bits = 0;
  for (const char digit : mode) {
    if (digit < '0' || digit > '7') return std::nullopt;
    bits = bits * 8 + static_cast<unsigned>(digit - '0');
  }
  return bits & 0755;
}

bool changeAttribute(const std::string& path, std::string_view mode) {
  const std::optional<unsigned> bits = permissionBits(mode);
  // A link is not followed: whatever it stands for (a private file elsewhere) keeps its mode.
  return bits && ::fchmodat(AT_FDCWD, path.c_str(), static_cast<mode_t>(*bits), AT_SYMLINK_NOFOLLOW) == 0;
}

}  // namespace dorvel
