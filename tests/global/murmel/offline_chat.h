#pragma once

// A chat client for the chat store's tests and benches that never reaches a service: connecting
// succeeds at once, and every request fails as on a closed stream.

#include <QCoro/QCoroTask>

#include <optional>
#include <string>

#include "murmel/src/client/chat_service.h"

namespace vellix::test {

class OfflineChat : public murmel::ChatConnection, public murmel::ChatRequests {
 public:
  QCoro::Task<bool> initializeMurmel(std::string, std::string) override { co_return true; }
  void closeStream() override {}
  murmel::ReplyFuture send(Murmel::Request) override {
    engine::async::Completer<murmel::SendResult> completer;
    completer.complete({std::nullopt, std::string(murmel::kConnectionClosed)});
    return completer.future();
  }
  void processKickedOut() override {}
};

}  // namespace vellix::test
