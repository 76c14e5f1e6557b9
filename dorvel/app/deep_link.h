#pragma once

// Deep links: one listening loop on "dorvel/concomitance" hands each link the host passes on to
// the registered handlers; the application's handler, parseUrl, opens the share landing page of a
// published space or a draft for the signed-in user.
//
//   "vellix://dorvel/game/<id>"   -> shareGame, status "PUBLISHED"
//   "vellix://dorvel/draft/<id>"  -> shareGame, status "DRAFT"
//
// A link while nobody is signed in is dropped (not kept for a later sign-in). An id must be plain
// text of letters, digits, "-" and "_": any other id (empty, holding "/", "?", "%", "." or control
// characters) does not parse and the link is ignored, so an id from outside can never change the
// meaning of a gateway call or of a link built from it. The log shows the link without its user
// part, query or fragment.
// UI loop only.

#include "engine/channels/binary_messenger.h"

#include <functional>
#include <string>
#include <string_view>

namespace dorvel {
class GlobalStore;
namespace main_view {
class MainPageStore;
}  // namespace main_view
}  // namespace dorvel

namespace dorvel::deeplink {

using DeeplinkHandler = std::function<void(const std::string& url)>;

// Adds `handler` and starts the listening loop on `messenger` if it is not running yet; answers a
// function that removes this handler again. The loop ends for good when the host answers a call
// with an error or not at all; the failure goes to the uncaught-error handler.
std::function<void()> listenDeeplink(const engine::BinaryMessenger& messenger, DeeplinkHandler handler);

// Registers parseUrl over the two stores, which outlive the loop, and logs "Deep link been
// initialized.".
void initDeepLink(const engine::BinaryMessenger& messenger, const GlobalStore& global,
                  main_view::MainPageStore& mainPage);

// Whether anybody is signed in is read from `global`; the landing page is pushed on `mainPage`.
void parseUrl(const GlobalStore& global, main_view::MainPageStore& mainPage, const std::string& url);

// Push the share landing page of a published space or a draft over the current page.
void sharePublishGame(main_view::MainPageStore& mainPage, std::string gameId);
void shareDraftGame(main_view::MainPageStore& mainPage, std::string gameId);

// Letters, digits, "-" and "_" only, 1 to 128 characters.
bool isPlainGameId(std::string_view gameId);

}  // namespace dorvel::deeplink
