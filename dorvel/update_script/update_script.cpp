/*
 * Turns the desktop's planned changes into a Lua script, saves it, starts the updater with it and
 * ends the running process. A worker thread builds and writes the script, and the coroutine goes
 * on to the updater only when both steps succeeded. Generation looks at the disk to decide which
 * folder and delete lines are needed, but apart from creating the staging folder it leaves the
 * changes to the script. Each step reports an error as text, and the first error stops the
 * sequence before the process is ended.
 */
#include "dorvel/update_script/update_script.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QCoro/QCoroFuture>
#include <QtConcurrent/QtConcurrentRun>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <unordered_set>
#include <utility>
#include <variant>

#include "dorvel/companions/companions.h"
#include "dorvel/persistence/box_engine.h"
#include "dorvel/utils/log.h"
#include "dorvel/utils/paths.h"
#include "dorvel/utils/zyn/sdk.h"

namespace dorvel {
namespace {

namespace fs = std::filesystem;
using ManifestFile = GetDesktopVersionReply::File;

// `text` as the body of a Lua literal quoted with `quote`: nothing in it can end the literal, and
// control bytes are written as three-digit decimal escapes so no following digit joins them.
std::string escaped(std::string_view text, char quote) {
  std::string result;
  result.reserve(text.size() + 8);
  for (const char character : text) {
    // Compared as unsigned, so bytes of 0x80 and above (UTF-8 text) pass through unchanged instead
    // of counting as negative and falling under 0x20.
    const auto byte = static_cast<unsigned char>(character);
    if (character == '\\' || character == quote) {
      result += '\\';
      result += character;
    } else if (character == '\n') {
      result += "\\n";
    } else if (character == '\r') {
      result += "\\r";
    } else if (byte < 0x20 || byte == 0x7F) {
      // Room for the backslash, three digits and the terminator. Byte 7 followed by the character
      // 5 becomes \0075; without the padding, \75 would be read as the letter K.
      char code[5];
      std::snprintf(code, sizeof code, "\\%03u", static_cast<unsigned>(byte));
      result += code;
    } else {
      result += character;
    }
  }
  return result;
}

// Paths, link targets and messages enter the script through this, so a name like it's becomes
// 'it\'s' and stays one literal.
std::string literal(std::string_view text) { return "'" + escaped(text, '\'') + "'"; }

// `call` is pasted in as Lua source, so its arguments must already be literals, while
// `failureText` is quoted here. A failed call only prints its text and the script carries on with
// the next block.
void appendCheckedBlock(std::string& script, const std::string& call, const std::string& failureText) {
  script += "succeed = " + call + "\n";
  // Going through tostring accepts both the boolean true and the string 'true'; nil or any other
  // value takes the else branch.
  script += "if tostring(succeed) == 'true' then\n";
  script += "else\n";
  script += "   debug_print(" + literal(failureText) + ")\n";
  script += "end\n";
}

// A slash inside a component would add levels, or at its start make the path append below drop the
// base; a NUL would cut the path short in system calls.
bool isSafeComponent(std::string_view component) {
  return !component.empty() && component != "." && component != ".." && component.find('/') == std::string_view::npos &&
         component.find('\0') == std::string_view::npos;
}

// `components` under `base`, or an error naming the refused component.
std::variant<fs::path, std::string> joined(const fs::path& base,
                                           const google::protobuf::RepeatedPtrField<std::string>& components) {
  // Without this an empty list would yield `base` itself, and the caller would act on the whole
  // folder.
  if (components.empty()) return std::string("Empty manifest path");
  fs::path result = base;
  for (const auto& component : components) {
    if (!isSafeComponent(component)) return "Refused manifest path component: " + escapeForLog(component, 200);
    result /= component;
  }
  return result;
}

// Splits at every slash and keeps empty pieces, so that `joined` refuses them: bin/app gives bin
// and app, while an empty text, /app, bin/ and bin//app are all refused.
std::variant<fs::path, std::string> joinedRelative(const fs::path& base, std::string_view relative) {
  google::protobuf::RepeatedPtrField<std::string> components;
  std::size_t start = 0;
  while (true) {
    const std::size_t slash = relative.find('/', start);
    *components.Add() = std::string(relative.substr(start, slash == std::string_view::npos ? slash : slash - start));
    if (slash == std::string_view::npos) break;
    start = slash + 1;
  }
  return joined(base, components);
}

// Whether `target`, read from inside `linkFolder`, stays within `root` (by whole components,
// without following links on disk).
bool linkStaysInside(const fs::path& root, const fs::path& linkFolder, const std::string& target) {
  if (target.empty() || target.find('\0') != std::string::npos) return false;
  const fs::path targetPath(target);
  if (targetPath.is_absolute()) return false;
  // Counts the levels below `root`. From a folder two levels down, ../../b goes 1, 0, 1 and is
  // accepted, while ../../../b reaches -1 and is refused.
  int depth = 0;
  for (const auto& component : linkFolder.lexically_relative(root)) {
    // When the link sits directly in `root`, the relative path is a single dot, which must count
    // as depth 0.
    if (component != ".") ++depth;
  }
  for (const auto& component : targetPath) {
    if (component == "..") {
      // Checked at every step rather than at the end, so a target that leaves `root` and comes
      // back in is refused too.
      if (--depth < 0) return false;
    } else if (component != "." && !component.empty()) {
      ++depth;
    }
  }
  return true;
}

// The octal mode text as its value: 1 to 4 octal digits.
std::optional<unsigned> octalMode(const std::string& text) {
  if (text.empty() || text.size() > 4) return std::nullopt;
  unsigned value = 0;
  for (const char digit : text) {
    if (digit < '0' || digit > '7') return std::nullopt;
    // For 755 the value goes 7, 61, 493. Four digits at most keep it within 4095.
    value = value * 8 + static_cast<unsigned>(digit - '0');
  }
  return value;
}

ScriptGeneration failure(std::string error) { return {{}, std::move(error)}; }

}  // namespace

// The order of the script is deletions, then folders and copies, then links. A refused path, mode
// or link target abandons the whole script, so a partial one is never returned.
ScriptGeneration generateSelfUpdateScript(const std::vector<std::string>& pathsToDelete,
                                          const std::vector<ManifestFile>& filesToCopy,
                                          const std::vector<ManifestFile>& linkEntries,
                                          const fs::path& stagingDirectory, const fs::path& targetDirectory) {
  std::error_code error;
  fs::create_directories(stagingDirectory, error);
  if (error) return failure("Cannot create " + stagingDirectory.string() + ": " + error.message());

  std::string script = "local succeed\n";
  for (const auto& relative : pathsToDelete) {
    auto target = joinedRelative(targetDirectory, relative);
    if (auto* refused = std::get_if<std::string>(&target)) return failure(*refused);
    const std::string path = std::get<fs::path>(target).string();
    appendCheckedBlock(script, "delete_file(" + literal(path) + ")", "delete " + path + " error");
    script += "\n";
  }

  // Every planned folder and its ancestors: creating a folder creates its missing parents too.
  std::unordered_set<std::string> coveredFolders;
  for (const auto& file : filesToCopy) {
    auto source = joined(stagingDirectory, file.path());
    auto destination = joined(targetDirectory, file.path());
    // Checking the destination is enough: the source is joined from the same components, so it is
    // refused in exactly the same cases, and the std::get on it below cannot throw.
    if (auto* refused = std::get_if<std::string>(&destination)) return failure(*refused);
    const fs::path& destinationPath = std::get<fs::path>(destination);
    const fs::path folder = destinationPath.parent_path();

    if (!coveredFolders.contains(folder.string())) {
      const bool folderExists = fs::exists(folder, error);
      if (error) return failure("Exists failed " + folder.string() + ": " + error.message());
      if (!folderExists) {
        appendCheckedBlock(script, "create_directory(" + literal(folder.string()) + ")",
                           "create dir error, path: " + folder.string() + " ");
        // Planning /app/a/b also marks /app/a, /app and the root, so a later file in /app/a gets
        // no second create line. The walk can stop at a folder already marked, because its
        // ancestors were marked with it.
        for (fs::path covered = folder; covered != covered.parent_path(); covered = covered.parent_path()) {
          if (!coveredFolders.insert(covered.string()).second) break;
        }
      }
    }

    // symlink_status looks at the entry itself, so a dangling link counts as present and gets a
    // delete line before the copy. A missing entry is reported through `error` as well, which is
    // why that one code is let through.
    const bool destinationExists = fs::exists(fs::symlink_status(destinationPath, error));
    if (error && error != std::errc::no_such_file_or_directory) {
      return failure("Cannot check existence of file " + destinationPath.string() + ": " + error.message());
    }
    error.clear();
    if (destinationExists) script += "succeed = delete_file(" + literal(destinationPath.string()) + ")\n";

    appendCheckedBlock(
        script,
        "copy_file(" + literal(std::get<fs::path>(source).string()) + ", " + literal(destinationPath.string()) + ")",
        "copy  errpr");
    if (!file.attributes().empty()) {
      const auto mode = octalMode(file.attributes());
      if (!mode) return failure("Refused file mode: " + escapeForLog(file.attributes(), 20));
      // The mode is written in decimal because Lua has no octal literals: 755 in the manifest
      // becomes 493 here.
      appendCheckedBlock(script,
                         "change_mode(" + literal(destinationPath.string()) + ", " + std::to_string(*mode) + ")",
                         "change mode  errpr");
    }
  }
  script += "\n";

  for (const auto& entry : linkEntries) {
    auto linkPath = joined(targetDirectory, entry.path());
    if (auto* refused = std::get_if<std::string>(&linkPath)) return failure(*refused);
    const fs::path folder = std::get<fs::path>(linkPath).parent_path();
    if (!linkStaysInside(targetDirectory, folder, entry.link())) {
      return failure("Refused link target: " + escapeForLog(entry.link(), 200));
    }
    // Taking the last path component is sound because `joined` has already refused an empty path.
    script += "succeed = create_symbol(" + literal(folder.string()) + ", " + literal(entry.link()) + ", " +
              literal(entry.path(entry.path_size() - 1)) + ")\n";
  }
  script += "\n";
  return {std::move(script), std::nullopt};
}

namespace {

// Replaces the file's content through a private temporary file renamed over it, so the updater
// never reads half a script.
std::optional<std::string> writeScript(const fs::path& path, const std::string& text) {
  // Kept in the same folder as the target, so the rename stays within one file system and replaces
  // the script in a single step.
  const fs::path temporary = path.string() + ".part";
  const int descriptor = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (descriptor < 0) return "Cannot write " + temporary.string() + ": " + std::strerror(errno);
  std::size_t written = 0;
  while (written < text.size()) {
    // A write may take only part of the text, so the loop continues from what was accepted; an
    // interrupted call is simply repeated.
    const ssize_t result = ::write(descriptor, text.data() + written, text.size() - written);
    if (result < 0 && errno == EINTR) continue;
    if (result <= 0) {
      // Read before the clean-up calls, which may overwrite errno.
      const std::string reason = std::strerror(errno);
      ::close(descriptor);
      ::unlink(temporary.c_str());
      return "Cannot write " + temporary.string() + ": " + reason;
    }
    written += static_cast<std::size_t>(result);
  }
  if (::fsync(descriptor) != 0 || ::close(descriptor) != 0) {
    ::unlink(temporary.c_str());
    return "Cannot write " + temporary.string() + ": " + std::strerror(errno);
  }
  if (::rename(temporary.c_str(), path.c_str()) != 0) {
    const std::string reason = std::strerror(errno);
    ::unlink(temporary.c_str());
    return "Cannot replace " + path.string() + ": " + reason;
  }
  return std::nullopt;
}

// Ending without destructors skips the box store's own flush at exit, so the queued writes go first;
// a disk that does not take them in time does not hold the update back.
constexpr std::chrono::seconds kQueuedWritesLimit{3};

void endThisProcess() {
  // The pipes' socket files would outlive a process that ends without its destructors.
  zyn::stopPipeListeners();
  if (!box::BoxEngine::instance().flushWithin(kQueuedWritesLimit)) {
    log("Queued box writes were not all on disk when the process ended for the update", LogLevel::warning);
  }
  // _Exit need not flush C streams, so buffered output is pushed out first.
  std::fflush(nullptr);
  std::_Exit(0);
}

}  // namespace

QCoro::Task<std::string> updateDesktop(DesktopUpdate update) {
  return updateDesktop(std::move(update), endThisProcess);
}

// An empty answer means success. With the default `endProcess` the call does not return in that
// case; the last co_return is reached only with a replacement that does.
QCoro::Task<std::string> updateDesktop(DesktopUpdate update, std::function<void()> endProcess) {
  const fs::path scriptPath = paths::applicationSupportDirectory() / "update_script.lua";
  const fs::path updaterPath = paths::updaterDirectory() / "updater";
  std::error_code error;
  const fs::path applicationPath = fs::canonical("/proc/self/exe", error);
  if (error) co_return "Cannot resolve the running executable: " + error.message();

  // Named futures and results: g++ 12 mishandles temporaries inside co_await expressions.
  QFuture<std::optional<std::string>> writing =
      QtConcurrent::run([update = std::move(update), scriptPath]() -> std::optional<std::string> {
        std::string script;
        // With nothing to update, an empty script is still written, so the updater does not run
        // one left from an earlier update.
        if (update.needsUpdate) {
          auto generated = generateSelfUpdateScript(update.filesToDelete, update.filesToCopy, update.linkEntries,
                                                    update.stagingDirectory, update.installDirectory);
          if (generated.error) return generated.error;
          script = std::move(generated.script);
        }
        return writeScript(scriptPath, script);
      });
  const std::optional<std::string> writeFailure = co_await writing;
  if (writeFailure) co_return *writeFailure;

  QCoro::Task<std::optional<std::string>> starting = startUpdater(updaterPath, scriptPath, applicationPath);
  const std::optional<std::string> startFailure = co_await starting;
  if (startFailure) co_return *startFailure;
  endProcess();
  co_return std::string();
}

}  // namespace dorvel
