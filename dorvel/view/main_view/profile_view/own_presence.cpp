#include "dorvel/view/main_view/profile_view/own_presence.h"

#include "dorvel/global/murmel/murmel_store.h"

namespace dorvel::main_view {

namespace {

class OfflinePresence final : public OwnPresence {
 public:
  Murmel::UserStateType state() const override { return Murmel::UserStateTypeOffLine; }
  QCoro::Task<bool> update(Murmel::UserStateType) override { co_return false; }
};

std::shared_ptr<OwnPresence>& current() {
  static std::shared_ptr<OwnPresence> presence = std::make_shared<OfflinePresence>();
  return presence;
}

}  // namespace

Murmel::UserStateType MurmelOwnPresence::state() const { return store_.userStateType(); }

QCoro::Task<bool> MurmelOwnPresence::update(Murmel::UserStateType type) { return store_.updateUserState(type); }

OwnPresence& ownPresence() { return *current(); }

// Drops the holder's share of the previous object, so a reference obtained earlier from
// ownPresence() may dangle; fetch it anew after a change.
void setOwnPresence(std::shared_ptr<OwnPresence> presence) {
  current() = presence ? std::move(presence) : std::make_shared<OfflinePresence>();
}

}  // namespace dorvel::main_view
