/*
 * Receives links over a method channel and opens the game they name on the main page. A single
 * coroutine asks for a link, waits, and passes it to the registered handlers before asking for the
 * next. The first listenDeeplink call starts it, and initDeepLink registers parseUrl, which checks
 * sign-in, prefix and id in that order. The handler list and the loop's flag sit in one registry
 * without a lock, so all calls belong on one thread.
 */
#include "dorvel/app/deep_link.h"

#include "dorvel/global/store/global_store.h"
#include "dorvel/utils/log.h"
#include "dorvel/view/main_view/mobx/main_page_store.h"
#include "engine/async/uncaught_error.h"
#include "engine/channels/method_channel.h"

#include <QUrl>

#include <list>
#include <memory>
#include <stdexcept>
#include <vector>

namespace dorvel::deeplink {

namespace {

constexpr char kChannel[] = "dorvel/concomitance";
// The closing slash belongs to the prefix, so what follows it is the bare id.
constexpr std::string_view kGamePrefix = "vellix://dorvel/game/";
constexpr std::string_view kDraftPrefix = "vellix://dorvel/draft/";
constexpr std::size_t kMaxGameIdLength = 128;

struct Registry {
  std::list<std::pair<std::uint64_t, DeeplinkHandler>> handlers;
  std::uint64_t nextId = 1;
  bool isKeepingListeningDeeplink = false;
};

Registry& registry() {
  static Registry* instance = new Registry;  // lives as long as the loop
  return *instance;
}

QCoro::Task<void> keepListeningDeeplink(const engine::BinaryMessenger& messenger) {
  // Set before the first wait, so a handler registered meanwhile joins this loop and does not
  // start a second one.
  registry().isKeepingListeningDeeplink = true;
  const engine::MethodChannel channel(kChannel, messenger);
  for (;;) {
    engine::MethodResult result = co_await channel.invokeMethod("listen_next_deeplink");
    if (!result.isSuccess()) throw std::runtime_error("listen_next_deeplink failed; no further links arrive");
    const std::string* url = result.value.getIf<std::string>();
    if (url == nullptr) continue;
    // Handlers see a snapshot, so one that (un)registers handlers cannot upset this pass.
    std::vector<DeeplinkHandler> handlers;
    for (const auto& entry : registry().handlers) handlers.push_back(entry.second);
    for (const DeeplinkHandler& handler : handlers) handler(*url);
  }
}

std::string loggableForm(const std::string& url) {
  const QUrl parsed(QString::fromStdString(url), QUrl::StrictMode);
  if (!parsed.isValid()) return "(not a URL)";
  // As it came (scheme and host in lower case), without the parts that may carry secrets.
  const QUrl shown = parsed.adjusted(QUrl::RemoveUserInfo | QUrl::RemoveQuery | QUrl::RemoveFragment);
  return escapeForLog(shown.toString().toStdString(), 300);
}

// Logging comes first because the id is moved into the page data afterwards.
void share(main_view::MainPageStore& mainPage, std::string gameId, const char* status) {
  // The id is plain (isPlainGameId), so it goes into the log as it is.
  log("Deep link opens the shared game " + gameId + " (" + status + ").");
  mainPage.switchToPage(main_view::PageData{main_view::PageEnum::shareGame, Murmel::UserStateTypeOnline,
                                            std::move(gameId), status, User{}});
}

}  // namespace

// Accepts 1 to 128 ASCII letters, digits, hyphens and underscores. A slash, question mark or
// percent sign fails, so an id followed by a query, such as abc?x=1, is refused whole and not
// trimmed.
bool isPlainGameId(std::string_view gameId) {
  if (gameId.empty() || gameId.size() > kMaxGameIdLength) return false;
  for (char c : gameId) {
    const bool plain =
        (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
    if (!plain) return false;
  }
  return true;
}

std::function<void()> listenDeeplink(const engine::BinaryMessenger& messenger, DeeplinkHandler handler) {
  Registry& state = registry();
  const std::uint64_t id = state.nextId++;
  state.handlers.emplace_back(id, std::move(handler));
  if (!state.isKeepingListeningDeeplink) engine::async::fireAndForget(keepListeningDeeplink(messenger));
  // The entry is found by its id, which is not handed out again, so calling the remover twice does
  // no harm to other handlers.
  return [id] { registry().handlers.remove_if([id](const auto& entry) { return entry.first == id; }); };
}

void initDeepLink(const engine::BinaryMessenger& messenger, const GlobalStore& global,
                  main_view::MainPageStore& mainPage) {
  // The remover is dropped, so this handler stays registered for good; global and mainPage are
  // captured by reference and must outlive it.
  listenDeeplink(messenger, [&global, &mainPage](const std::string& url) { parseUrl(global, mainPage, url); });
  log("Deep link been initialized.");
}

void parseUrl(const GlobalStore& global, main_view::MainPageStore& mainPage, const std::string& url) {
  log("Deep link received: " + loggableForm(url));
  // A link that arrives while signed out is dropped, not kept for a later sign-in.
  if (!global.accessToken()) {
    log("Deep link ignored: nobody is signed in.");
    return;
  }
  const std::string_view text(url);
  std::string_view prefix;
  if (text.starts_with(kGamePrefix)) {
    prefix = kGamePrefix;
  } else if (text.starts_with(kDraftPrefix)) {
    prefix = kDraftPrefix;
  } else {
    log("Deep link ignored: not a game or draft link.");
    return;
  }
  const std::string_view gameId = text.substr(prefix.size());
  if (!isPlainGameId(gameId)) {
    log(gameId.empty() ? "Deep link ignored: the link names no game."
                       : "Deep link ignored: the game id does not parse.");
    return;
  }
  if (prefix == kGamePrefix) {
    sharePublishGame(mainPage, std::string(gameId));
  } else {
    shareDraftGame(mainPage, std::string(gameId));
  }
}

// The id is not checked here. parseUrl has done so already, and any other caller must too, since
// share logs it unescaped.
void sharePublishGame(main_view::MainPageStore& mainPage, std::string gameId) {
  share(mainPage, std::move(gameId), "PUBLISHED");
}

void shareDraftGame(main_view::MainPageStore& mainPage, std::string gameId) {
  share(mainPage, std::move(gameId), "DRAFT");
}

}  // namespace dorvel::deeplink
