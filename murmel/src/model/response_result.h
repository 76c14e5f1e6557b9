#pragma once

#include <string_view>

#include "murmel/src/model/errors.pb.h"
#include "murmel/src/model/murmel.pb.h"

namespace murmel {

// The result case a `Response` holds; `notSet` when it holds none or a case this schema does not know.
enum class Response_Result {
  notSet,
  pong,
  error,
  empty,
  blunt,
  version,
  thirdPartyAppId,
  friendRequest,
  contacts,
  friendRequests,
  contactUpdate,
  updatedContacts,
  strangerRequest,
  userStates,
  friendRequestsWithdraw,
  blocked,
  contactsAnyone,
  channels,
  channelMembers,
  channel,
  joiningEvents,
  messageCreated,
  updatedMessages,
  zone,
  subZone,
  subZoneMessageCreated,
  periodToken,
  tempGroup,
  tempGroupMessageCreated,
  tempGroups,
  thirdPartyToken,
};

Response_Result whichResult(const Murmel::Response& response);
bool hasError(const Murmel::Response& response);

// "Response_Result.<case>", for example "Response_Result.messageCreated".
std::string_view toString(Response_Result result);

}  // namespace murmel
