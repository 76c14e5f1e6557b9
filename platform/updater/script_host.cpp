#include "platform/updater/script_host.h"

#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <lua.hpp>
#include <memory>
#include <utility>

namespace vellix::updater {
namespace {

namespace fs = std::filesystem;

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

}  // namespace

std::optional<std::string> runScript(const std::string& script, ScriptHost& host) {
  std::unique_ptr<lua_State, StateCloser> owner(luaL_newstate());
  if (!owner) return "Cannot create a Lua state";
  lua_State* state = owner.get();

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
  lua_pop(state, 1);  // the base library's table

  if (luaL_loadbufferx(state, script.data(), script.size(), "=update_script.lua", "t") != LUA_OK) {
    return std::string(lua_tostring(state, -1));
  }
  if (lua_pcall(state, 0, 0, 0) != LUA_OK) {
    if (lua_touserdata(state, -1) == &exitMarker) return std::nullopt;
    const char* message = lua_tostring(state, -1);
    return message != nullptr ? std::string(message) : std::string("Lua error without a message");
  }
  return std::nullopt;
}

FileSystemHost::FileSystemHost(fs::path installDirectory, std::function<void(const std::string&)> log)
    : installDirectory_(fs::weakly_canonical(installDirectory)), log_(std::move(log)) {}

std::optional<fs::path> FileSystemHost::inside(const std::string& path, const char* operation) {
  const fs::path given(path);
  std::error_code error;
  bool accepted = given.is_absolute() && path.find('\0') == std::string::npos && given.has_filename();
  for (const auto& component : given) accepted = accepted && component != ".." && component != ".";
  if (accepted) {
    // The folder's links are resolved, so a link inside the install folder cannot lead out of it.
    const fs::path folder = fs::weakly_canonical(given.parent_path(), error);
    const fs::path relative = folder.lexically_relative(installDirectory_);
    accepted = !error && !relative.empty() && *relative.begin() != "..";
  }
  if (!accepted) {
    log_(std::string(operation) + " refused outside the install folder: " + path);
    return std::nullopt;
  }
  return given;
}

bool FileSystemHost::deleteFile(const std::string& path) {
  auto target = inside(path, "delete_file");
  if (!target) return false;
  std::error_code error;
  fs::remove(*target, error);
  return !fs::exists(fs::symlink_status(*target, error));
}

bool FileSystemHost::createDirectory(const std::string& path) {
  auto target = inside(path, "create_directory");
  if (!target) return false;
  std::error_code error;
  fs::create_directories(*target, error);
  return fs::is_directory(fs::symlink_status(*target, error));
}

bool FileSystemHost::copyFile(const std::string& source, const std::string& destination) {
  auto target = inside(destination, "copy_file");
  if (!target) return false;
  std::error_code error;
  if (!fs::is_regular_file(fs::status(source, error))) return false;
  // A part file beside the destination, renamed over it: a program being replaced keeps running
  // from its old file, and a failed copy leaves the old file whole.
  const fs::path part = target->string() + ".vellix-part";
  fs::copy_file(source, part, fs::copy_options::overwrite_existing, error);
  if (error) {
    fs::remove(part, error);
    return false;
  }
  if (::rename(part.c_str(), target->c_str()) != 0) {
    fs::remove(part, error);
    return false;
  }
  return true;
}

bool FileSystemHost::changeMode(const std::string& path, std::int64_t mode) {
  auto target = inside(path, "change_mode");
  if (!target || mode < 0 || mode > 07777) return false;
  return ::chmod(target->c_str(), static_cast<mode_t>(mode) & 0755) == 0;
}

bool FileSystemHost::createSymbol(const std::string& folder, const std::string& target, const std::string& name) {
  if (name.empty() || name == "." || name == ".." || name.find('/') != std::string::npos) return false;
  auto link = inside(folder + "/" + name, "create_symbol");
  if (!link) return false;
  // The target is read from the link's folder; by whole components it must not climb out of the
  // install folder.
  const fs::path targetPath(target);
  const fs::path fromInstall =
      (fs::weakly_canonical(link->parent_path()).lexically_relative(installDirectory_) / targetPath).lexically_normal();
  const bool staysInside = !target.empty() && !targetPath.is_absolute() && target.find('\0') == std::string::npos &&
                           !fromInstall.empty() && *fromInstall.begin() != "..";
  if (!staysInside) {
    log_("create_symbol refused a target outside the install folder: " + target);
    return false;
  }
  std::error_code error;
  fs::create_directories(link->parent_path(), error);
  const fs::path part = link->string() + ".vellix-part";
  fs::remove(part, error);
  if (::symlink(target.c_str(), part.c_str()) != 0) return false;
  if (::rename(part.c_str(), link->c_str()) != 0) {
    fs::remove(part, error);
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
