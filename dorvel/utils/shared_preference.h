#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// A small persistent key-value store for the few entries that outlive a run (analytics client id,
// remembered user id, per-user flags). A key is a non-empty list of components; the stored name
// is the components joined with "." (an empty key is a programming error: std::invalid_argument).
//
// On Linux the entries live in $XDG_CONFIG_HOME/vellix/preferences.json (folder 0700, file 0600),
// one JSON object from stored name to value, the value kinds kept apart:
//   text   -> a JSON string            "SOFTWARE.vellix.Desktop.CLIENT_ID": "123.456"
//   int64  -> a JSON integer           "vellix.user.murmel.initialized.u1": 1
//   bytes  -> {"base64": "<base64>"}   "SOFTWARE.vellix.Desktop.TOKEN": {"base64": "dG9r"}
// A store object reads the file once when built and then answers from that snapshot plus its own
// writes, so take a fresh object with getInstance() for each use. Each write re-reads the file under
// an exclusive lock, changes one entry and replaces the file atomically, so writers in other objects
// or processes never lose each other's entries. A file that is not a JSON object, or is over 16 MiB
// (far beyond any real one), is kept aside as preferences.json.corrupt (.corrupt.1, .corrupt.2, ...
// when that is taken; logged) by the next write, which starts a fresh file.
// Getters answer absent for a missing entry and for an entry of another kind. Setters and remove
// answer false (and log) when the file could not be written; the snapshot is then unchanged.
namespace dorvel {

using PreferenceKey = std::vector<std::string>;
using Bytes = std::vector<std::uint8_t>;

class SharedPreference {
 public:
  virtual ~SharedPreference() = default;

  // A new store object for this platform, built from the current state of the file.
  static std::unique_ptr<SharedPreference> getInstance();

  virtual std::optional<std::string> getString(const PreferenceKey& key) const = 0;
  virtual bool setString(const PreferenceKey& key, std::string_view value) = 0;
  virtual std::optional<Bytes> getBytes(const PreferenceKey& key) const = 0;
  virtual bool setBytes(const PreferenceKey& key, const Bytes& value) = 0;
  virtual std::optional<std::int64_t> getInt64(const PreferenceKey& key) const = 0;
  virtual bool setInt64(const PreferenceKey& key, std::int64_t value) = 0;
  // Removing a missing entry is no error and leaves the file untouched.
  virtual bool remove(const PreferenceKey& key) = 0;
};

// The permission bits `mode` stands for: 1 to 4 octal digits, masked with 0755 (no group or other
// write, no set-id, no sticky bit); nothing for a mode that is not strict octal.
std::optional<unsigned> permissionBits(std::string_view mode);

// Sets the permission bits of `path` from `mode`, 1 to 4 octal digits, masked with 0755 (no group
// or other write, no set-id, no sticky bit). False for a mode that is not strict octal, for a
// symbolic link (never followed) or when chmod fails.
bool changeAttribute(const std::string& path, std::string_view mode);

}  // namespace dorvel
