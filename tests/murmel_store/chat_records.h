#pragma once

// Chat records as the chat store tests build them.

#include <string>
#include <vector>

#include "murmel/src/model/murmel.pb.h"

namespace vellix::test {

// A member of `channelId` with the id "<channelId>-<userId>".
inline Murmel::ChannelMember member(const std::string& channelId, const std::string& userId) {
  Murmel::ChannelMember m;
  m.set_id(channelId + "-" + userId);
  m.set_userid(userId);
  m.set_channelid(channelId);
  m.set_role(Murmel::MEMBER);
  return m;
}

// The body cases of `requests`, in order.
inline std::vector<Murmel::Request::BodyCase> casesOf(const std::vector<Murmel::Request>& requests) {
  std::vector<Murmel::Request::BodyCase> cases;
  for (const auto& request : requests) cases.push_back(request.body_case());
  return cases;
}

}  // namespace vellix::test
