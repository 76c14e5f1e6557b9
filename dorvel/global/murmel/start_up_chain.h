#pragma once

// A tree of start-up steps that fill the chat store: the steps of one level run side by side, and
// a step's followers start once it has succeeded (never after a failure). The local start-up load
// runs one; the synchronisation on connect declares its own.
//
//   std::vector<StartUpNode> chain{{loadChannels, {{loadMessages, {}}}}, {loadContacts, {}}};
//   StepFailure failure = co_await runStartUpChain(chain, context);
//
// UI loop only.

#include <QCoro/QCoroTask>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "dorvel/global/session/session_scope.h"

namespace murmel {
class ChatRequests;
}

namespace dorvel {

class MurmelStore;

// What a step works on. A step that waited writes nothing unless isLive() still holds.
struct StartUpContext {
  MurmelStore& store;
  const SessionScope& session;
  SessionTicket ticket;  // taken when the run started
  std::string userId;
  // What the synchronisation on connect asks; none for the local load.
  murmel::ChatRequests* chat = nullptr;

  // The run's session is still the open one, with its boxes.
  bool isLive() const { return ticket.isCurrent() && session.isOpen(); }
};

// Why a step failed; nullopt when it succeeded.
using StepFailure = std::optional<std::string>;
using StartUpStep = std::function<QCoro::Task<StepFailure>(StartUpContext)>;

struct StartUpNode {
  StartUpStep step;
  std::vector<StartUpNode> followers;
};

// Starts every step of `chain` at once, each followed by its followers, and waits for all of them.
// Answers the first failure in the chain's order once everything has finished; a step that throws
// fails with the exception's text.
QCoro::Task<StepFailure> runStartUpChain(std::vector<StartUpNode> chain, StartUpContext context);

}  // namespace dorvel
