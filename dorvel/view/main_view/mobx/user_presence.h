#pragma once

// Presences as the screens read and change them: the signed-in user's own (read and changed by the
// profile pages, read by the main store) and another user's. The chat store answers all of them in
// the running application (MurmelStorePresence); without the chat (OfflinePresence), the own
// presence reads offline and cannot be changed, and no other user's is known.
//
//   mainPageStore().setUserPresence(std::make_shared<MurmelStorePresence>(murmelStore));
//   engine::store::observe(label, [label] { label->setText(statusText(ownPresence().ownState())); });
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

  // The presence the signed-in user chose; a tracked read: observers of it follow its changes.
  virtual Murmel::UserStateType ownState() const = 0;
  // Asks the chat service for a new own presence; true once it is set.
  virtual QCoro::Task<bool> updateOwnState(Murmel::UserStateType type) = 0;
  // Another user's presence; nullopt when the chat service gave none.
  virtual QCoro::Task<std::optional<Murmel::UserStateType>> otherUserState(std::string userId) = 0;
};

// The presences the chat store knows. The store must outlive this object.
class MurmelStorePresence final : public UserPresence {
 public:
  explicit MurmelStorePresence(MurmelStore& store) : store_(store) {}

  Murmel::UserStateType ownState() const override;
  QCoro::Task<bool> updateOwnState(Murmel::UserStateType type) override;
  QCoro::Task<std::optional<Murmel::UserStateType>> otherUserState(std::string userId) override;

 private:
  MurmelStore& store_;
};

// No chat: offline, unchangeable, nobody else known.
class OfflinePresence final : public UserPresence {
 public:
  Murmel::UserStateType ownState() const override { return Murmel::UserStateTypeOffLine; }
  QCoro::Task<bool> updateOwnState(Murmel::UserStateType) override { co_return false; }
  QCoro::Task<std::optional<Murmel::UserStateType>> otherUserState(std::string) override { co_return std::nullopt; }
};

// The own presence the profile pages read and change: the application object's (AppServices).
UserPresence& ownPresence();

}  // namespace dorvel::main_view
