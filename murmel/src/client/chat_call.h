#pragma once

// One bidirectional chat call over gRPC's callback API. Its reactions run on gRPC threads and only
// post their events to the UI loop; writes may come from any thread.

#include <grpcpp/grpcpp.h>

#include <QPointer>
#include <deque>
#include <memory>
#include <mutex>
#include <string>

#include "murmel/src/client/murmel_client.h"
#include "murmel/src/model/murmel.grpc.pb.h"

namespace murmel {

struct CallMetadata {
  std::string authorization;
  std::string sessionId;
};

std::shared_ptr<grpc::Channel> makeChatChannel(const ChatEndpoint& endpoint);

class ChatCall : public grpc::ClientBidiReactor<Murmel::Request, Murmel::Response> {
 public:
  static std::shared_ptr<ChatCall> start(std::shared_ptr<grpc::Channel> channel, const CallMetadata& metadata,
                                         QPointer<MurmelClient> owner, std::uint64_t serial);

  // Queues a request; false once the call has ended or its request side is closed.
  bool write(Murmel::Request request);
  // Closes the request side after what is queued.
  void closeWrites();
  // Ends the call.
  void cancel();

  void OnReadDone(bool ok) override;
  void OnWriteDone(bool ok) override;
  void OnWritesDoneDone(bool ok) override;
  void OnDone(const grpc::Status& status) override;

 private:
  ChatCall(std::shared_ptr<grpc::Channel> channel, QPointer<MurmelClient> owner, std::uint64_t serial);
  void startNextWriteLocked();
  void releaseHoldLocked();

  std::shared_ptr<grpc::Channel> channel_;
  std::unique_ptr<Murmel::Murmel::Stub> stub_;
  grpc::ClientContext context_;
  QPointer<MurmelClient> owner_;
  const std::uint64_t serial_;
  Murmel::Response incoming_;

  std::mutex mutex_;
  std::deque<Murmel::Request> queue_;
  Murmel::Request writing_;
  bool writeInFlight_ = false;
  bool writesClosing_ = false;
  bool writesDoneSent_ = false;
  bool ended_ = false;
  bool holdReleased_ = false;
  std::shared_ptr<ChatCall> self_;  // keeps the reactor alive until OnDone
};

}  // namespace murmel
