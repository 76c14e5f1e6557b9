#pragma once

#include <QCoro/QCoroTask>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "korvan/src/application.pb.h"

// The desktop replaces itself through the updater program: it writes `update_script.lua` into the
// application-support folder, starts `<support>/updater/updater` with it and ends its own process.
// The script is Lua, one statement per line, calling only the updater's host functions
// (delete_file, create_directory, copy_file, change_mode, create_symbol, debug_print).
namespace dorvel {

// The whole script text, or why it could not be made (the text is then empty).
struct ScriptGeneration {
  std::string script;
  std::optional<std::string> error;
};

// The script that deletes `pathsToDelete` (relative to `targetDirectory`), copies every file of
// `filesToCopy` from `stagingDirectory` to `targetDirectory` (creating missing folders, replacing
// existing files, applying the octal `attributes` mode) and creates the links of `linkEntries`.
// Creates the staging folder when it is missing. Fails on a path component that is empty, ".",
// ".." or holds "/" or NUL, on an absolute relative path, on a link target that leaves the target
// folder, on a mode that is not 1 to 4 octal digits, and when an existence test fails.
// Every path is written as an escaped Lua literal, so no file name can end its literal early.
ScriptGeneration generateSelfUpdateScript(const std::vector<std::string>& pathsToDelete,
                                          const std::vector<GetDesktopVersionReply::File>& filesToCopy,
                                          const std::vector<GetDesktopVersionReply::File>& linkEntries,
                                          const std::filesystem::path& stagingDirectory,
                                          const std::filesystem::path& targetDirectory);

// What the desktop part of an update comparison asks for.
struct DesktopUpdate {
  // Whether the desktop itself has files to update or delete; otherwise the script is empty.
  bool needsUpdate = false;
  std::vector<std::string> filesToDelete;
  // Every file to update, in manifest order.
  std::vector<GetDesktopVersionReply::File> filesToCopy;
  std::vector<GetDesktopVersionReply::File> linkEntries;
  std::filesystem::path stagingDirectory;
  std::filesystem::path installDirectory;
};

// Writes `<support>/update_script.lua` (empty when `needsUpdate` is false), starts the updater
// `<support>/updater/updater` once with it and the running executable's path, then ends the
// process with exit code 0 and so never answers. UI loop only.
// Answers only on failure, with the reason: nothing was started and the process goes on, so the
// caller shows it.
QCoro::Task<std::string> updateDesktop(DesktopUpdate update);
// The same, calling `endProcess` in place of ending the process once the updater has started.
QCoro::Task<std::string> updateDesktop(DesktopUpdate update, std::function<void()> endProcess);

}  // namespace dorvel
