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

// A group channel named after its id whose members are `users` (member ids as member() makes them).
inline Murmel::Channel groupOf(const std::string& channelId, const std::vector<std::string>& users) {
  Murmel::Channel channel;
  channel.set_id(channelId);
  channel.set_type(Murmel::GROUP);
  channel.set_name(channelId);
  for (const auto& user : users) (*channel.mutable_members())[channelId + "-" + user] = member(channelId, user);
  return channel;
}

// A pending friend request.
inline Murmel::FriendRequest friendRequest(const std::string& id, const std::string& from, const std::string& to) {
  Murmel::FriendRequest request;
  request.set_id(id);
  request.set_from(from);
  request.set_to(to);
  request.set_state(Murmel::PENDING);
  return request;
}

// The body cases of `requests`, in order.
inline std::vector<Murmel::Request::BodyCase> casesOf(const std::vector<Murmel::Request>& requests) {
  std::vector<Murmel::Request::BodyCase> cases;
  for (const auto& request : requests) cases.push_back(request.body_case());
  return cases;
}

}  // namespace vellix::test
