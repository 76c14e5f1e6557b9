#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "platform/posix/descriptor.h"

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

// Bounds on one run: a script that passes either is stopped with an error, so the updater always
// goes on to start the application again.
struct ScriptLimits {
  std::uint64_t instructions;  // Lua virtual machine instructions
  std::size_t memoryBytes;     // everything the Lua state allocates, the compiled script included

  // Generous for a generated script, which runs straight through (a few instructions and a few
  // dozen bytes of state per byte of text), and far below what would stall or exhaust the machine.
  static ScriptLimits forScript(const std::string& script);
};

// Runs `script` within `limits`; lua_exit ends it early without error. Answers the Lua error text
// (or which limit was passed), or nothing when the script ran to its end.
std::optional<std::string> runScript(const std::string& script, ScriptHost& host, ScriptLimits limits);
std::optional<std::string> runScript(const std::string& script, ScriptHost& host);

// The host that works on the install folder. A path must name an entry strictly inside
// `installDirectory` (by its text, without "." or ".." components); it is then resolved on the
// file system beneath the install folder (links inside are followed while they stay beneath it),
// so no link leads a change outside. The last component is never followed: deleting or replacing
// a link changes the link, and a mode is never set through one. A folder is deleted only when it
// holds nothing but folders. Link targets must resolve inside the install folder. Modes, copied
// ones included, are masked with 0755 (no group or other write, no set-id, no sticky bit). Files
// are copied to a new temporary name beside the destination and renamed over it.
class FileSystemHost : public ScriptHost {
 public:
  FileSystemHost(const std::filesystem::path& installDirectory, std::function<void(const std::string&)> log);

  bool deleteFile(const std::string& path) override;
  bool createDirectory(const std::string& path) override;
  bool copyFile(const std::string& source, const std::string& destination) override;
  bool changeMode(const std::string& path, std::int64_t mode) override;
  bool createSymbol(const std::string& folder, const std::string& target, const std::string& name) override;
  void debugPrint(const std::string& text) override;
  void markNeedsElevate() override;

  bool needsElevate() const { return needsElevate_; }

 private:
  // `path` relative to the install folder when its text lies strictly inside it, else nothing
  // (and the refusal is logged).
  std::optional<std::filesystem::path> relativeInside(const std::string& path, const char* operation);
  // The folder holding `relative`, opened beneath the install folder (O_PATH), or -1 with errno
  // set (EXDEV when it would lead outside; the refusal is then logged).
  int openFolderOf(const std::filesystem::path& relative, const char* operation);
  // Creates the folders of `relative` one by one, each resolved beneath the install folder.
  bool createFolders(const std::filesystem::path& relative, const char* operation);

  std::filesystem::path givenDirectory_;     // as the updater was told
  std::filesystem::path resolvedDirectory_;  // with its links resolved (the application's own form)
  posix::Descriptor directory_;              // the install folder, opened once
  std::function<void(const std::string&)> log_;
  bool needsElevate_ = false;
};

}  // namespace vellix::updater
