#pragma once

// One bidirectional chat call over TLS. Its reactions run on gRPC threads and only post their
// events (each response, then the end with its status) to the client on the UI loop; writes may
// come from any thread. gRPC stays behind this interface, in the implementation.

#include <QPointer>
#include <cstdint>
#include <memory>
#include <string>

#include "murmel/src/client/murmel_client.h"
#include "murmel/src/model/murmel.pb.h"

namespace murmel {

struct CallMetadata {
  std::string authorization;
  std::string sessionId;
};

class ChatCall {
 public:
  virtual ~ChatCall() = default;

  // Queues a request; false once the call has ended or its request side is closed.
  virtual bool write(Murmel::Request request) = 0;
  // Closes the request side after what is queued.
  virtual void closeWrites() = 0;
  // Ends the call.
  virtual void cancel() = 0;
};

// Opens a call on a connection of its own to `endpoint`, trusting only its certificates. Its
// events reach `owner` tagged with `serial`, and none after `owner` is gone.
std::shared_ptr<ChatCall> startChatCall(const ChatEndpoint& endpoint, const CallMetadata& metadata,
                                        QPointer<MurmelClient> owner, std::uint64_t serial);

}  // namespace murmel
