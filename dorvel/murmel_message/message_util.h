#pragma once

#include <string>

#include "murmel/src/model/message.pb.h"

namespace dorvel {

// An outgoing chat message in its two forms: the request body for the chat service and the local
// record the chat store shows until the service's copy, matched by nonce, replaces it.
struct MessageUnion {
  Murmel::PostMessage postBody;
  Murmel::Message localMessage;
};

class MessageUtil {
 public:
  // `memberId` is the signed-in user's id; the nonce is the caller's.
  static MessageUnion createPlainMessage(const std::string& channelId, const std::string& memberId,
                                         const std::string& nonce, const std::string& text);
  // The nonce is a fresh random UUID.
  static MessageUnion createMediaMessage(const std::string& channelId, const std::string& memberId,
                                         const Murmel::MessageMeta& meta);
};

}  // namespace dorvel
