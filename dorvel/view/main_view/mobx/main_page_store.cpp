#include "dorvel/view/main_view/mobx/main_page_store.h"

#include "dorvel/utils/log.h"
#include "korvan/src/backend_client.h"

#include <google/protobuf/util/message_differencer.h>

namespace dorvel::main_view {

std::string toString(PageEnum page) {
  switch (page) {
    case PageEnum::mySpace: return "PageEnum.mySpace";
    case PageEnum::template_: return "PageEnum.template";
    case PageEnum::play: return "PageEnum.play";
    case PageEnum::profile: return "PageEnum.profile";
    case PageEnum::otherProfile: return "PageEnum.otherProfile";
    case PageEnum::gameDetail: return "PageEnum.gameDetail";
    case PageEnum::shareGame: return "PageEnum.shareGame";
    case PageEnum::space: return "PageEnum.space";
    case PageEnum::tutorial: return "PageEnum.tutorial";
  }
  return "PageEnum.unknown";
}

bool PageData::operator==(const PageData& other) const {
  return page == other.page && userState == other.userState && gameId == other.gameId &&
         gameStatus == other.gameStatus && google::protobuf::util::MessageDifferencer::Equals(user, other.user);
}

void MainPageStore::switchTo(PageEnum page) {
  actions_.run("_MainPageStore.switchTo", [&] {
    setPage(page);
    pageData_ = PageData::defaultOf(page);
    pageStack_.clear();
  });
}

void MainPageStore::switchToPage(PageData data) {
  actions_.run("_MainPageStore.switchToPage", [&] {
    pageStack_.push(pageData_);
    pageData_ = std::move(data);
    setPage(pageData_.page);
  });
}

void MainPageStore::back() {
  actions_.run("_MainPageStore.back", [&] {
    PageData previous = pageStack_.pop();  // throws on an empty history before anything changes
    setPage(previous.page);
    pageData_ = std::move(previous);
  });
}

namespace {

engine::store::ActionTask<std::optional<GetDesktopVersionReply>> queryDesktopVersion() {
  GetDesktopVersionArgs args;
  args.set_platform(GetDesktopVersionArgs::kLinux);
  const Wrapper<GetDesktopVersionReply> reply = co_await korvan::backendClient()
                                                    ->getDesktopVersion(std::move(args))
                                                    .withTimeout(korvan::gatewayCallBound())
                                                    .withError();
  if (reply.error) {
    log("Get version info failed: code=" + escapeForLog(*reply.error, 200));
    co_return std::nullopt;
  }
  co_return *reply.value;
}

}  // namespace

QCoro::Task<std::optional<GetDesktopVersionReply>> MainPageStore::loadUpdatingInfo() {
  return loadUpdatingInfo_.run(queryDesktopVersion());
}

std::string MainPageStore::toString() const {
  return "page: " + main_view::toString(page_.get()) + ",\nselectedGame: Game(" +
         selectedGame_.get().ShortDebugString() + ")" + ",\nstudioRunning: " + (studioRunning_.get() ? "true" : "false") +
         ",\nlauncherRunning: " + (launcherRunning_.get() ? "true" : "false") +
         ",\npublishing: " + (publishing_.get() ? "true" : "false") + "\n    ";
}

MainPageStore& mainPageStore() {
  static MainPageStore* store = new MainPageStore;  // never freed: views may read it until exit
  return *store;
}

}  // namespace dorvel::main_view
