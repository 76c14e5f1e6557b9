/*
 * Starts the studio, the launcher and the updater as separate processes. The two companions get
 * their input through environment variables, among them a pipe name read from the native SDK
 * context, and come back as a CompanionProcess or the reason they did not start; the updater gets
 * plain arguments and reports only a failed start. A detached thread waits for each started
 * process. For a companion it passes the exit code to State, which the thread and the callers of
 * done() share under a mutex.
 */
#include "dorvel/companions/companions.h"

#include <unistd.h>

#include <QByteArray>
#include <chrono>
#include <mutex>
#include <thread>
#include <utility>
#include <variant>
#include <vector>

#include "dorvel/utils/log.h"
#include "dorvel/utils/paths.h"
#include "dorvel/utils/shared_preference.h"
#include "engine/async/completer.h"
#include "korvan/src/backend_client.h"
#include "korvan/src/gateway.pb.h"
#include "platform/process/process_spawn.h"
#include "zyn_vellix/src/zyn_binding.h"

namespace dorvel {

// Either `exitCode` is set and `waiters` stays empty, or the process has not been seen to end and
// each pending done() has a completer in `waiters`.
struct CompanionProcess::State {
  std::mutex mutex;
  std::optional<int> exitCode;
  std::vector<engine::async::Completer<int>> waiters;

  void finish(int code) {
    std::vector<engine::async::Completer<int>> toComplete;
    {
      // The code is stored and the list taken under one lock, so a done() running at the same time
      // either sees the code or is in the list; no waiter is missed.
      std::lock_guard lock(mutex);
      exitCode = code;
      toComplete.swap(waiters);
    }
    // Completed after the lock is released, so that code resumed by a completion can call done()
    // again without blocking on the mutex.
    for (const auto& waiter : toComplete) waiter.complete(code);
  }
};

// Each construction starts its own wait for `pid`, so make one handle for a started child and
// share that.
CompanionProcess::CompanionProcess(pid_t pid) : pid_(pid), state_(std::make_shared<State>()) {
  // The reaper owns the state with the handle, so the end is seen even when the handle is gone.
  std::thread([pid, state = state_] { state->finish(vellix::process::waitForExit(pid)); }).detach();
}

QCoro::Task<int> CompanionProcess::done() const {
  // The coroutine keeps its own reference to the state, so the handle may be destroyed while a
  // caller still waits.
  auto state = state_;
  engine::async::Completer<int> completer;
  {
    // The scope ends before the co_await: a lock held across the wait would block finish(), which
    // is what ends the wait.
    std::lock_guard lock(state->mutex);
    if (state->exitCode) co_return *state->exitCode;
    state->waiters.push_back(completer);
  }
  co_return co_await completer.future();
}

namespace {

constexpr auto kTokenTimeout = std::chrono::seconds(10);
// Context keys for pipeName, a separate one for each companion; the value found reaches the child
// as ZYN_PIPE_NAME.
constexpr char kStudioPipeKey[] = "zyn.pipes.beta.0.name";
constexpr char kLauncherPipeKey[] = "zyn.pipes.beta.1.name";

std::filesystem::path studioExecutable() { return paths::studioDirectory() / "VellixStudio"; }
std::filesystem::path launcherExecutable() { return paths::launcherDirectory() / "VellixLauncher"; }

std::string variable(const char* name, const std::string& value) { return std::string(name) + "=" + value; }

// The pipe name from the native SDK context, or the reason it cannot be read.
std::variant<std::string, std::string> pipeName(const char* key) {
  // Both alternatives are strings, so only the index tells them apart: 0 holds the name, 1 the
  // reason. Callers must test index() before they read.
  try {
    return std::variant<std::string, std::string>(std::in_place_index<0>, ::zyn::contextGet(key));
  } catch (const ::zyn::BindingError& error) {
    return std::variant<std::string, std::string>(std::in_place_index<1>, std::string("native SDK: ") + error.what());
  }
}

// Makes the executable runnable again (an update may have written it without its execute bits)
// and starts it with no arguments and `environment` added. A failed mode change is not reported:
// the start says whether the program can run.
CompanionStart startCompanion(const std::filesystem::path& executable, std::vector<std::string> environment) {
  changeAttribute(executable.string(), "755");
  auto started =
      vellix::process::spawn({.executable = executable.string(), .addedEnvironment = std::move(environment)});
  if (const auto* error = std::get_if<std::string>(&started)) return {nullptr, *error};
  // The handle's thread waits for the child even if the caller drops the result at once.
  return {std::make_shared<CompanionProcess>(std::get<pid_t>(started)), {}};
}

// The word used as the host of the launch URI only; the studio gets the environment name
// unchanged. Any name but the two tested gives "prod".
std::string environmentWord(const std::string& environment) {
  if (environment == "staging") return "staging";
  if (environment == "integration") return "int";
  return "prod";
}

// Encodes ":", "@", "/" and "?" too, so a value cannot end its part of the URI early: "a:b"
// becomes "a%3Ab".
std::string percentEncoded(const std::string& text) {
  return QByteArray::fromStdString(text).toPercentEncoding().toStdString();
}

CompanionStart launchStudioProcess(const std::string& gameId, const std::string& userId, const std::string& templateId,
                                   const std::string& sceneId, const std::string& token, const std::string& environment,
                                   const std::string& region, const std::string& desktopSession) {
  // Read first, so that without a pipe name neither the file mode is touched nor a process
  // started.
  auto pipe = pipeName(kStudioPipeKey);
  if (pipe.index() == 1) return {nullptr, std::get<1>(pipe)};
  // "pid" is this application's own process id, not the studio's.
  std::vector<std::string> added{
      variable("id", gameId),
      variable("uid", userId),
      variable("token", token),
      variable("env", environment),
      variable("region", region),
      variable("pid", std::to_string(getpid())),
      variable("ZYN_PIPE_NAME", std::get<0>(pipe)),
      variable("desktopSession", desktopSession),
  };
  // An empty template or scene id adds no variable, rather than one with an empty value.
  if (!templateId.empty()) added.push_back(variable("templateId", templateId));
  if (!sceneId.empty()) added.push_back(variable("sceneId", sceneId));
  return startCompanion(studioExecutable(), std::move(added));
}

}  // namespace

std::string launchUri(const std::string& userId, const std::string& gameId, const std::string& environment,
                      const std::string& token, bool isDraft) {
  std::string uri = "vellix://" + percentEncoded(userId) + ":" + percentEncoded(token) + "@" +
                    environmentWord(environment) + "/game/" + percentEncoded(gameId);
  if (isDraft) uri += "?status=draft";
  return uri;
}

// The parameters are taken by value because they are used after the wait for the token, when the
// caller's own strings may be gone.
QCoro::Task<CompanionStart> startStudio(std::string gameId, std::string userId, std::string templateId,
                                        std::string sceneId, std::string environment, std::string region,
                                        std::string desktopSession) {
  RequestTokenArgs args;
  args.set_client(RequestTokenArgs::kStudio);
  auto reply = co_await korvan::backendClient()->requestToken(std::move(args)).withTimeout(kTokenTimeout).withError();
  // The value is read only once the error is ruled out; without a token the studio is not started.
  if (reply.error) co_return CompanionStart{nullptr, "no studio token: " + escapeForLog(*reply.error, 200)};
  co_return launchStudioProcess(gameId, userId, templateId, sceneId, reply.value->token(), environment, region,
                                desktopSession);
}

QCoro::Task<CompanionStart> startLauncher(std::string userId, std::string gameId, std::string environment,
                                          std::string token, bool isDraft) {
  // The caller supplies the token here, so unlike startStudio this makes no gateway request and
  // has nothing to wait for.
  auto pipe = pipeName(kLauncherPipeKey);
  if (pipe.index() == 1) co_return CompanionStart{nullptr, std::get<1>(pipe)};
  co_return startCompanion(launcherExecutable(),
                           {variable("VELLIX_LAUNCH_URI", launchUri(userId, gameId, environment, token, isDraft)),
                            variable("ZYN_PIPE_NAME", std::get<0>(pipe))});
}

QCoro::Task<std::optional<std::string>> startUpdater(std::filesystem::path executable, std::filesystem::path scriptPath,
                                                     std::filesystem::path applicationPath) {
  const std::string ownPid = std::to_string(getpid());
  log("Start updater using pid=" + ownPid + ", applicationPath=" + applicationPath.string());
  // The arguments are positional, so their order matters. Unlike startCompanion this does not
  // change the file's mode, so the executable needs its execute bit already.
  auto started =
      vellix::process::spawn({.executable = executable.string(),
                              .arguments = {"false", ownPid, scriptPath.string(), applicationPath.string()}});
  if (const auto* error = std::get_if<std::string>(&started)) co_return *error;
  // The updater outlives this process; while this process runs, its end is still collected.
  std::thread([pid = std::get<pid_t>(started)] { vellix::process::waitForExit(pid); }).detach();
  // Empty means the updater was started; how it ends is not reported.
  co_return std::nullopt;
}

}  // namespace dorvel
