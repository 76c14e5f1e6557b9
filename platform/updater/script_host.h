#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

// The updater's Lua host: runs update_script.lua in a Lua 5.4 state that holds only the script's
// functions (delete_file, create_directory, copy_file, change_mode, create_symbol, debug_print,
// mark_needs_elevate, lua_exit) and tostring: no os, io, load, require, string or any other
// library, and text chunks only.
namespace vellix::updater {

// What the script's functions do. A function called with arguments of the wrong kinds answers
// false without calling the host.
class ScriptHost {
 public:
  virtual ~ScriptHost() = default;
  virtual bool deleteFile(const std::string& path) = 0;
  virtual bool createDirectory(const std::string& path) = 0;
  virtual bool copyFile(const std::string& source, const std::string& destination) = 0;
  virtual bool changeMode(const std::string& path, std::int64_t mode) = 0;
  virtual bool createSymbol(const std::string& folder, const std::string& target, const std::string& name) = 0;
  virtual void debugPrint(const std::string& text) = 0;
  virtual void markNeedsElevate() = 0;
};

// Runs `script`; lua_exit ends it early without error. Answers the Lua error text, or nothing when
// the script ran to its end.
std::optional<std::string> runScript(const std::string& script, ScriptHost& host);

// The host that works on the install folder. Every path it changes must lie inside
// `installDirectory` (after resolving the links of its folder), link targets must stay inside it,
// and modes are masked with 0755 (no group or other write, no set-id, no sticky bit). Files are
// copied to a temporary name beside the destination and renamed over it.
class FileSystemHost : public ScriptHost {
 public:
  FileSystemHost(std::filesystem::path installDirectory, std::function<void(const std::string&)> log);

  bool deleteFile(const std::string& path) override;
  bool createDirectory(const std::string& path) override;
  bool copyFile(const std::string& source, const std::string& destination) override;
  bool changeMode(const std::string& path, std::int64_t mode) override;
  bool createSymbol(const std::string& folder, const std::string& target, const std::string& name) override;
  void debugPrint(const std::string& text) override;
  void markNeedsElevate() override;

  bool needsElevate() const { return needsElevate_; }

 private:
  // `path` when it lies inside the install folder, else nothing (and the refusal is logged).
  std::optional<std::filesystem::path> inside(const std::string& path, const char* operation);

  std::filesystem::path installDirectory_;
  std::function<void(const std::string&)> log_;
  bool needsElevate_ = false;
};

}  // namespace vellix::updater
