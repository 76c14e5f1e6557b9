#include "platform/updater/script_host.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdlib>
#include <lua.hpp>
#include <memory>
#include <string_view>
#include <utility>

#include "platform/posix/descriptor.h"

namespace vellix::updater {
namespace {

namespace fs = std::filesystem;
using posix::Descriptor;

// The error object lua_exit raises: a unique address, told apart from real errors after the run.
char exitMarker;

ScriptHost& hostOf(lua_State* state) { return *static_cast<ScriptHost*>(lua_touserdata(state, lua_upvalueindex(1))); }

// The string arguments 1..count, or nothing when one of them is not a string. Numbers are not
// taken for strings: the script passes paths only as literals.
template <std::size_t count>
std::optional<std::array<std::string, count>> stringArguments(lua_State* state) {
  std::array<std::string, count> values;
  for (std::size_t index = 0; index < count; ++index) {
    if (lua_type(state, static_cast<int>(index) + 1) != LUA_TSTRING) return std::nullopt;
    std::size_t length = 0;
    const char* text = lua_tolstring(state, static_cast<int>(index) + 1, &length);
    values[index].assign(text, length);
  }
  return values;
}

// Each function leaves its C++ values before returning to Lua, so no Lua error jumps over them.
int deleteFile(lua_State* state) {
  bool done = false;
  if (auto arguments = stringArguments<1>(state)) done = hostOf(state).deleteFile((*arguments)[0]);
  lua_pushboolean(state, done);
  return 1;
}

int createDirectory(lua_State* state) {
  bool done = false;
  if (auto arguments = stringArguments<1>(state)) done = hostOf(state).createDirectory((*arguments)[0]);
  lua_pushboolean(state, done);
  return 1;
}

int copyFile(lua_State* state) {
  bool done = false;
  if (auto arguments = stringArguments<2>(state)) done = hostOf(state).copyFile((*arguments)[0], (*arguments)[1]);
  lua_pushboolean(state, done);
  return 1;
}

int changeMode(lua_State* state) {
  bool done = false;
  if (lua_type(state, 1) == LUA_TSTRING && lua_isinteger(state, 2)) {
    std::size_t length = 0;
    const char* path = lua_tolstring(state, 1, &length);
    done = hostOf(state).changeMode(std::string(path, length), lua_tointeger(state, 2));
  }
  lua_pushboolean(state, done);
  return 1;
}

int createSymbol(lua_State* state) {
  bool done = false;
  if (auto arguments = stringArguments<3>(state)) {
    done = hostOf(state).createSymbol((*arguments)[0], (*arguments)[1], (*arguments)[2]);
  }
  lua_pushboolean(state, done);
  return 1;
}

int debugPrint(lua_State* state) {
  if (auto arguments = stringArguments<1>(state)) hostOf(state).debugPrint((*arguments)[0]);
  return 0;
}

int markNeedsElevate(lua_State* state) {
  hostOf(state).markNeedsElevate();
  return 0;
}

int luaExit(lua_State* state) {
  lua_pushlightuserdata(state, &exitMarker);
  return lua_error(state);
}

struct StateCloser {
  void operator()(lua_State* state) const { lua_close(state); }
};

// What the run may still use; the Lua state's allocator user data.
struct Budget {
  std::size_t memoryCap;
  std::size_t memoryUsed = 0;
  bool memoryExhausted = false;
  std::uint64_t instructionsLeft;
  bool instructionsExhausted = false;
};

// Counts every block against the cap and refuses growth beyond it; Lua then raises a memory error.
void* allocateWithinBudget(void* data, void* block, std::size_t oldSize, std::size_t newSize) {
  Budget& budget = *static_cast<Budget*>(data);
  if (block == nullptr) oldSize = 0;  // then it names the kind of object, not a size
  if (newSize == 0) {
    std::free(block);
    budget.memoryUsed -= oldSize;
    return nullptr;
  }
  if (newSize > oldSize && newSize - oldSize > budget.memoryCap - budget.memoryUsed) {
    budget.memoryExhausted = true;
    return nullptr;
  }
  void* resized = std::realloc(block, newSize);
  if (resized != nullptr) budget.memoryUsed = budget.memoryUsed - oldSize + newSize;
  return resized;
}

constexpr int kInstructionsPerHook = 10'000;

void countInstructions(lua_State* state, lua_Debug*) {
  void* data = nullptr;
  lua_getallocf(state, &data);
  Budget& budget = *static_cast<Budget*>(data);
  if (budget.instructionsLeft < kInstructionsPerHook) {
    budget.instructionsExhausted = true;
    luaL_error(state, "instruction budget spent");
  }
  budget.instructionsLeft -= kInstructionsPerHook;
}

// The globals the script sees; run under protection with the host as its argument, so that
// running out of memory here is reported like any other failure.
int installGlobals(lua_State* state) {
  ScriptHost& host = *static_cast<ScriptHost*>(lua_touserdata(state, 1));
  // tostring is taken from the base library, which is then dropped with the rest of its globals.
  luaL_requiref(state, LUA_GNAME, luaopen_base, 0);
  lua_getfield(state, -1, "tostring");
  lua_newtable(state);
  lua_insert(state, -2);
  lua_setfield(state, -2, "tostring");
  const std::pair<const char*, lua_CFunction> functions[] = {
      {"delete_file", deleteFile},
      {"create_directory", createDirectory},
      {"copy_file", copyFile},
      {"change_mode", changeMode},
      {"create_symbol", createSymbol},
      {"debug_print", debugPrint},
      {"mark_needs_elevate", markNeedsElevate},
      {"lua_exit", luaExit},
  };
  for (const auto& [name, function] : functions) {
    lua_pushlightuserdata(state, &host);
    lua_pushcclosure(state, function, 1);
    lua_setfield(state, -2, name);
  }
  lua_rawseti(state, LUA_REGISTRYINDEX, LUA_RIDX_GLOBALS);
  return 0;
}

// Opens `relative` from `root` with every step resolved beneath `root`: links are followed while
// they stay there, and anything that would lead out (an absolute link, ".." above the root, a
// /proc link) fails with EXDEV or ELOOP.
int openBeneath(int root, const fs::path& relative, std::uint64_t flags) {
  open_how how{};
  how.flags = flags | O_CLOEXEC;
  how.resolve = RESOLVE_BENEATH | RESOLVE_NO_MAGICLINKS;
  const char* text = relative.empty() ? "." : relative.c_str();
  return static_cast<int>(::syscall(SYS_openat2, root, text, &how, sizeof how));
}

bool leadsOutside(int error) { return error == EXDEV || error == ELOOP; }

bool copyContents(int input, int output) {
  std::array<char, 256 * 1024> block;
  for (;;) {
    const ssize_t count = ::read(input, block.data(), block.size());
    if (count < 0 && errno == EINTR) continue;
    if (count <= 0) return count == 0;
    for (ssize_t written = 0; written < count;) {
      const ssize_t step = ::write(output, block.data() + written, static_cast<std::size_t>(count - written));
      if (step < 0 && errno == EINTR) continue;
      if (step <= 0) return false;
      written += step;
    }
  }
}

bool hasParentComponent(const fs::path& path) {
  for (const auto& component : path) {
    if (component == "..") return true;
  }
  return false;
}

// Deeper than any install's folders; a planted tree deeper than this is left as it is.
constexpr int kDeepestFolder = 64;

// Removes the folder `name` of `parent` when it holds nothing but folders: a release that turns a
// folder into a file leaves such a tree in the file's way once the folder's files are deleted.
// Nothing but empty folders is removed, and no link is followed.
bool removeFolderOfFolders(int parent, const char* name, int depth) {
  if (depth > kDeepestFolder) return false;
  const int descriptor = ::openat(parent, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (descriptor < 0) return false;
  DIR* listing = ::fdopendir(descriptor);
  if (listing == nullptr) {
    ::close(descriptor);
    return false;
  }
  bool onlyFolders = true;
  while (onlyFolders) {
    const dirent* entry = ::readdir(listing);
    if (entry == nullptr) break;
    const std::string_view child = entry->d_name;
    if (child == "." || child == "..") continue;
    struct stat status {};
    onlyFolders = ::fstatat(::dirfd(listing), entry->d_name, &status, AT_SYMLINK_NOFOLLOW) == 0 &&
                  S_ISDIR(status.st_mode) && removeFolderOfFolders(::dirfd(listing), entry->d_name, depth + 1);
  }
  ::closedir(listing);
  return onlyFolders && ::unlinkat(parent, name, AT_REMOVEDIR) == 0;
}

}  // namespace

ScriptLimits ScriptLimits::forScript(const std::string& script) {
  return {.instructions = 20'000'000 + 16 * static_cast<std::uint64_t>(script.size()),
          .memoryBytes = (std::size_t{64} << 20) + 8 * script.size()};
}

std::optional<std::string> runScript(const std::string& script, ScriptHost& host) {
  return runScript(script, host, ScriptLimits::forScript(script));
}

std::optional<std::string> runScript(const std::string& script, ScriptHost& host, ScriptLimits limits) {
  Budget budget{.memoryCap = limits.memoryBytes, .instructionsLeft = limits.instructions};
  std::unique_ptr<lua_State, StateCloser> owner(lua_newstate(allocateWithinBudget, &budget));
  if (!owner) return "Cannot create a Lua state";
  lua_State* state = owner.get();
  lua_sethook(state, countInstructions, LUA_MASKCOUNT, kInstructionsPerHook);

  lua_pushcfunction(state, installGlobals);
  lua_pushlightuserdata(state, &host);
  int status = lua_pcall(state, 1, 0, 0);
  if (status == LUA_OK) {
    status = luaL_loadbufferx(state, script.data(), script.size(), "=update_script.lua", "t");
    if (status == LUA_OK) status = lua_pcall(state, 0, 0, 0);
  }
  if (status == LUA_OK) return std::nullopt;
  if (budget.instructionsExhausted) {
    return "the script ran past its budget of " + std::to_string(limits.instructions) + " instructions";
  }
  if (status == LUA_ERRMEM && budget.memoryExhausted) {
    return "the script needed more than its " + std::to_string(limits.memoryBytes) + " bytes of memory";
  }
  if (lua_touserdata(state, -1) == &exitMarker) return std::nullopt;
  const char* message = lua_tostring(state, -1);
  return message != nullptr ? std::string(message) : std::string("Lua error without a message");
}

FileSystemHost::FileSystemHost(const fs::path& installDirectory, std::function<void(const std::string&)> log)
    : givenDirectory_(installDirectory.lexically_normal()), log_(std::move(log)) {
  std::error_code error;
  resolvedDirectory_ = fs::canonical(installDirectory, error);
  directory_ = Descriptor(::open(installDirectory.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  if (!directory_.valid()) log_("cannot open the install folder " + installDirectory.string());
}

std::optional<fs::path> FileSystemHost::relativeInside(const std::string& path, const char* operation) {
  const fs::path given(path);
  bool accepted = given.is_absolute() && given.has_filename() && path.find('\0') == std::string::npos;
  for (const auto& component : given) accepted = accepted && component != ".." && component != ".";
  if (accepted) {
    for (const fs::path* base : {&resolvedDirectory_, &givenDirectory_}) {
      if (base->empty()) continue;
      fs::path relative = given.lexically_relative(*base);
      if (!relative.empty() && relative != "." && *relative.begin() != "..") return relative;
    }
  }
  log_(std::string(operation) + " refused outside the install folder: " + path);
  return std::nullopt;
}

int FileSystemHost::openFolderOf(const fs::path& relative, const char* operation) {
  const int folder = openBeneath(directory_.get(), relative.parent_path(), O_PATH | O_DIRECTORY);
  if (folder < 0 && leadsOutside(errno)) {
    const int error = errno;
    log_(std::string(operation) + " refused a folder that leads outside the install folder: " + relative.string());
    errno = error;
  }
  return folder;
}

bool FileSystemHost::createFolders(const fs::path& relative, const char* operation) {
  fs::path made;
  for (const auto& component : relative) {
    const Descriptor parent(openBeneath(directory_.get(), made, O_PATH | O_DIRECTORY));
    if (!parent.valid()) {
      if (leadsOutside(errno)) log_(std::string(operation) + " refused a folder that leads outside: " + made.string());
      return false;
    }
    if (::mkdirat(parent.get(), component.c_str(), 0755) != 0 && errno != EEXIST) return false;
    made /= component;
  }
  const Descriptor last(openBeneath(directory_.get(), made, O_PATH | O_DIRECTORY));
  if (!last.valid() && leadsOutside(errno)) {
    log_(std::string(operation) + " refused a folder that leads outside: " + made.string());
  }
  return last.valid();
}

bool FileSystemHost::deleteFile(const std::string& path) {
  auto relative = relativeInside(path, "delete_file");
  if (!relative) return false;
  const Descriptor folder(openFolderOf(*relative, "delete_file"));
  // A folder that is not there holds nothing to delete.
  if (!folder.valid()) return errno == ENOENT || errno == ENOTDIR;
  const std::string name = relative->filename().string();
  if (::unlinkat(folder.get(), name.c_str(), 0) != 0 && errno == EISDIR) {
    removeFolderOfFolders(folder.get(), name.c_str(), 0);
  }
  struct stat status {};
  return ::fstatat(folder.get(), name.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0 && errno == ENOENT;
}

bool FileSystemHost::createDirectory(const std::string& path) {
  auto relative = relativeInside(path, "create_directory");
  if (!relative || !createFolders(*relative, "create_directory")) return false;
  const Descriptor folder(openFolderOf(*relative, "create_directory"));
  struct stat status {};
  return folder.valid() && ::fstatat(folder.get(), relative->filename().c_str(), &status, AT_SYMLINK_NOFOLLOW) == 0 &&
         S_ISDIR(status.st_mode);
}

bool FileSystemHost::copyFile(const std::string& source, const std::string& destination) {
  auto relative = relativeInside(destination, "copy_file");
  if (!relative) return false;
  const Descriptor input(::open(source.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
  struct stat status {};
  if (!input.valid() || ::fstat(input.get(), &status) != 0 || !S_ISREG(status.st_mode)) return false;
  const Descriptor folder(openFolderOf(*relative, "copy_file"));
  if (!folder.valid()) return false;
  // A part file beside the destination, renamed over it: a program being replaced keeps running
  // from its old file, and a failed copy leaves the old file whole. Whatever stands at the part's
  // name (a planted link included) is removed, and the part is made new, so nothing is written
  // through a link.
  const std::string name = relative->filename().string();
  const std::string part = name + ".vellix-part";
  if (::unlinkat(folder.get(), part.c_str(), 0) != 0 && errno != ENOENT) return false;
  bool copied = false;
  {
    const Descriptor output(
        ::openat(folder.get(), part.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    copied =
        output.valid() && copyContents(input.get(), output.get()) && ::fchmod(output.get(), status.st_mode & 0755) == 0;
  }
  if (!copied || ::renameat(folder.get(), part.c_str(), folder.get(), name.c_str()) != 0) {
    ::unlinkat(folder.get(), part.c_str(), 0);
    return false;
  }
  return true;
}

bool FileSystemHost::changeMode(const std::string& path, std::int64_t mode) {
  auto relative = relativeInside(path, "change_mode");
  if (!relative || mode < 0 || mode > 07777) return false;
  const Descriptor folder(openFolderOf(*relative, "change_mode"));
  if (!folder.valid()) return false;
  if (::fchmodat(folder.get(), relative->filename().c_str(), static_cast<mode_t>(mode) & 0755, AT_SYMLINK_NOFOLLOW) ==
      0) {
    return true;
  }
  if (errno == EOPNOTSUPP) log_("change_mode refused on a link: " + path);
  return false;
}

bool FileSystemHost::createSymbol(const std::string& folder, const std::string& target, const std::string& name) {
  if (name.empty() || name == "." || name == ".." || name.find('/') != std::string::npos) return false;
  auto link = relativeInside(folder + "/" + name, "create_symbol");
  if (!link) return false;
  // First by its text: read from the link's folder, the target must not climb out by whole
  // components.
  const fs::path targetPath(target);
  const fs::path fromInstall = (link->parent_path() / targetPath).lexically_normal();
  const bool textStaysInside = !target.empty() && !targetPath.is_absolute() && target.find('\0') == std::string::npos &&
                               !fromInstall.empty() && *fromInstall.begin() != "..";
  if (!textStaysInside) {
    log_("create_symbol refused a target outside the install folder: " + target);
    return false;
  }
  if (!createFolders(link->parent_path(), "create_symbol")) return false;
  const Descriptor linkFolder(openFolderOf(*link, "create_symbol"));
  if (!linkFolder.valid()) return false;
  const std::string part = name + ".vellix-part";
  if (::unlinkat(linkFolder.get(), part.c_str(), 0) != 0 && errno != ENOENT) return false;
  if (::symlinkat(target.c_str(), linkFolder.get(), part.c_str()) != 0) return false;
  // Then on the file system: text that stays inside can still lead out through the links it
  // passes. A target that is not there yet is taken only without "..", so that what is made there
  // later cannot turn it outward.
  const Descriptor resolved(openBeneath(directory_.get(), link->parent_path() / part, O_PATH));
  const int error = resolved.valid() ? 0 : errno;
  const bool absentTarget = error == ENOENT || error == ENOTDIR;
  if ((error != 0 && !absentTarget) || (absentTarget && hasParentComponent(targetPath))) {
    log_("create_symbol refused a target that resolves outside the install folder: " + target);
    ::unlinkat(linkFolder.get(), part.c_str(), 0);
    return false;
  }
  if (::renameat(linkFolder.get(), part.c_str(), linkFolder.get(), name.c_str()) != 0) {
    ::unlinkat(linkFolder.get(), part.c_str(), 0);
    return false;
  }
  return true;
}

void FileSystemHost::debugPrint(const std::string& text) { log_("script: " + text); }

void FileSystemHost::markNeedsElevate() {
  needsElevate_ = true;
  log_("the script asks for elevated rights");
}

}  // namespace vellix::updater
