/*
 * Moves the main window from page to page and turns the store's state into text. Each move changes
 * the page, its arguments and the back stack inside one named action, so whoever reacts to the
 * page finds all three in step. switchToPage saves the current arguments and back restores them,
 * while switchTo drops the saved ones.
 */
#include "dorvel/view/main_view/mobx/main_page_store.h"

#include <google/protobuf/util/message_differencer.h>

namespace dorvel::main_view {

std::string toString(PageEnum page) {
  switch (page) {
    case PageEnum::mySpace: return "PageEnum.mySpace";
    // The enumerator has its underscore because `template` is a C++ keyword; the text goes without
    // it.
    case PageEnum::template_: return "PageEnum.template";
    case PageEnum::play: return "PageEnum.play";
    case PageEnum::profile: return "PageEnum.profile";
    case PageEnum::otherProfile: return "PageEnum.otherProfile";
    case PageEnum::gameDetail: return "PageEnum.gameDetail";
    case PageEnum::shareGame: return "PageEnum.shareGame";
    case PageEnum::space: return "PageEnum.space";
    case PageEnum::tutorial: return "PageEnum.tutorial";
  }
  // Reached only by a value outside the enumerators, as the switch returns for every one of them.
  return "PageEnum.unknown";
}

std::string toString(ChangeUserInfoError error) {
  switch (error) {
    case ChangeUserInfoError::None: return "ChangeUserInfoError.None";
    case ChangeUserInfoError::ToFrequently: return "ChangeUserInfoError.ToFrequently";
    case ChangeUserInfoError::Error: return "ChangeUserInfoError.Error";
  }
  return "ChangeUserInfoError.unknown";
}

// Users are compared by content, so two separately made records with equal fields count as equal.
bool PageData::operator==(const PageData& other) const {
  return page == other.page && userState == other.userState && gameId == other.gameId &&
         gameStatus == other.gameStatus && google::protobuf::util::MessageDifferencer::Equals(*user, *other.user);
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
    // The push must come before the assignment, which overwrites the arguments that back() needs.
    // Going from play to gameDetail leaves play's arguments on top of the stack.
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

std::string MainPageStore::toString() const {
  // Qualified because the member toString hides the free functions of that name.
  return "page: " + main_view::toString(page_.get()) + ",\nselectedGame: Game(" +
         selectedGame_.get().ShortDebugString() + ")" +
         ",\nstudioRunning: " + (studioRunning_.get() ? "true" : "false") +
         ",\nlauncherRunning: " + (launcherRunning_.get() ? "true" : "false") +
         ",\npublishing: " + (publishing_.get() ? "true" : "false") + ",\ncontroller: " +
         (controller_.get() ? "ChromiumController(" + std::to_string(controller_.get()->textureId()) + ")" : "null") +
         "\n    ";
}

}  // namespace dorvel::main_view
