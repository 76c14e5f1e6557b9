#pragma once

// The signed-in user's presence as the profile pages read and change it. The application hands in
// the chat store's (MurmelOwnPresence) once the chat domain is part of the program; until then the
// presence reads as offline and cannot be changed.
//
//   setOwnPresence(std::make_shared<MurmelOwnPresence>(store));
//   engine::store::observe(label, [label] { label->setText(statusText(ownPresence().state())); });
//
// UI loop only.

#include "murmel/src/model/relationship.pb.h"

#include <QCoro/QCoroTask>

#include <memory>

namespace dorvel {
class MurmelStore;
}

namespace dorvel::main_view {

class OwnPresence {
 public:
  virtual ~OwnPresence() = default;
  // A tracked read: observers of it follow its changes.
  virtual Murmel::UserStateType state() const = 0;
  // Asks the chat service for a new presence; true once it is set.
  virtual QCoro::Task<bool> update(Murmel::UserStateType type) = 0;
};

// The chat store's presence. The store must outlive this object.
class MurmelOwnPresence final : public OwnPresence {
 public:
  explicit MurmelOwnPresence(MurmelStore& store) : store_(store) {}
  Murmel::UserStateType state() const override;
  QCoro::Task<bool> update(Murmel::UserStateType type) override;

 private:
  MurmelStore& store_;
};

// The presence in use: the one last set, else one that reads offline and changes nothing.
OwnPresence& ownPresence();
// Replaces it; null puts the offline one back.
void setOwnPresence(std::shared_ptr<OwnPresence> presence);

}  // namespace dorvel::main_view
