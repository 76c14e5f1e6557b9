#pragma once

// Presences as the screens read and change them: the signed-in user's own (read and changed by the
// profile pages, read by the main store) and another user's. The chat store answers all of them in
// the running application (MurmelStorePresence); without the chat (OfflinePresence), the own
// presence reads offline and cannot be changed, and no other user's is known.
//
//   services.mainPageStore().setUserPresence(std::make_shared<MurmelStorePresence>(murmelStore));
//   UserPresence& own = stores.ownPresence;         // a page's, from the page table
//   engine::store::observe(label, [label, &own] { label->setText(statusText(own.ownState())); });
//
// UI loop only.

#include "murmel/src/model/relationship.pb.h"

#include <QCoro/QCoroTask>

#include <memory>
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

// A presence that answers through a source that can be swapped, offline until one is set. The
// application object's own presence is one, so a page can keep a reference to it while the chat
// set-up puts the chat store's behind it.
class SwappablePresence final : public UserPresence {
 public:
  SwappablePresence() : source_(std::make_shared<OfflinePresence>()) {}

  // Null puts the offline one back.
  void setSource(std::shared_ptr<UserPresence> source) {
    source_ = source ? std::move(source) : std::make_shared<OfflinePresence>();
  }

  Murmel::UserStateType ownState() const override { return source_->ownState(); }
  QCoro::Task<bool> updateOwnState(Murmel::UserStateType type) override {
    const std::shared_ptr<UserPresence> source = source_;  // kept while the request runs
    co_return co_await source->updateOwnState(type);
  }
  QCoro::Task<std::optional<Murmel::UserStateType>> otherUserState(std::string userId) override {
    const std::shared_ptr<UserPresence> source = source_;
    co_return co_await source->otherUserState(std::move(userId));
  }

 private:
  std::shared_ptr<UserPresence> source_;
};

}  // namespace dorvel::main_view
