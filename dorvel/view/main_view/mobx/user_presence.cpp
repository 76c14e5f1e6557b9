/*
 * Forwards presence reads and changes straight to the chat store and keeps no copy, so results and
 * refusals are whatever the store answers at that moment.
 */
#include "dorvel/view/main_view/mobx/user_presence.h"

#include "dorvel/global/murmel/murmel_store.h"

namespace dorvel::main_view {

Murmel::UserStateType MurmelStorePresence::ownState() const { return store_.userStateType(); }

QCoro::Task<bool> MurmelStorePresence::updateOwnState(Murmel::UserStateType type) {
  return store_.updateUserState(type);
}

QCoro::Task<std::optional<Murmel::UserStateType>> MurmelStorePresence::otherUserState(std::string userId) {
  return store_.getOtherUserState(std::move(userId));
}

}  // namespace dorvel::main_view
