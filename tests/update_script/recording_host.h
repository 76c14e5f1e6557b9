/*
 * Lets a test run an update script without touching the file system: the host functions append to
 * one list in call order, and those with a result return the answer fixed at construction, so a
 * test can compare a whole run or make its steps fail.
 */
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/updater/script_host.h"

namespace vellix::test {

// Records every host call as its name and arguments.
class RecordingHost : public vellix::updater::ScriptHost {
 public:
  explicit RecordingHost(bool succeed = true) : succeed_(succeed) {}
  bool deleteFile(const std::string& path) override { return record({"delete_file", path}); }
  bool createDirectory(const std::string& path) override { return record({"create_directory", path}); }
  bool copyFile(const std::string& source, const std::string& destination) override {
    return record({"copy_file", source, destination});
  }
  bool changeMode(const std::string& path, std::int64_t mode) override {
    // Kept as decimal text, so mode 0755 appears as "493".
    return record({"change_mode", path, std::to_string(mode)});
  }
  bool createSymbol(const std::string& folder, const std::string& target, const std::string& name) override {
    return record({"create_symbol", folder, target, name});
  }
  void debugPrint(const std::string& text) override { record({"debug_print", text}); }
  void markNeedsElevate() override { record({"mark_needs_elevate"}); }

  std::vector<std::vector<std::string>> calls;

 private:
  // Stores the call before answering, so refused steps are in the list too. The two void functions
  // drop the answer.
  bool record(std::vector<std::string> call) {
    calls.push_back(std::move(call));
    return succeed_;
  }
  bool succeed_;
};

}  // namespace vellix::test
