#pragma once

// What the main store needs to know of presences: the signed-in user's own and another user's.
// The chat store answers both in the running application (MurmelStorePresence); without one,
// nobody is known to be online.
//
//   mainPageStore().setUserPresence(std::make_shared<MurmelStorePresence>(murmelStore));
//
// UI loop only.

#include "murmel/src/model/relationship.pb.h"

#include <QCoro/QCoroTask>

#include <optional>
#include <string>

namespace dorvel {
class MurmelStore;
}

namespace dorvel::main_view {

class UserPresence {
 public:
  virtual ~UserPresence() = default;

  // The presence the signed-in user chose.
  virtual Murmel::UserStateType ownState() const = 0;
  // Another user's presence; nullopt when the chat service gave none.
  virtual QCoro::Task<std::optional<Murmel::UserStateType>> otherUserState(std::string userId) = 0;
};

// The presences the chat store knows. The store must outlive this object.
class MurmelStorePresence final : public UserPresence {
 public:
  explicit MurmelStorePresence(MurmelStore& store) : store_(store) {}

  Murmel::UserStateType ownState() const override;
  QCoro::Task<std::optional<Murmel::UserStateType>> otherUserState(std::string userId) override;

 private:
  MurmelStore& store_;
};

}  // namespace dorvel::main_view
