#include "tools/devbackend/chat/chat_backend.h"

#include <google/protobuf/util/time_util.h>
#include <grpcpp/grpcpp.h>

#include <algorithm>
#include <chrono>
#include <deque>
#include <map>
#include <mutex>

#include "murmel/src/model/contacts_checksum.h"
#include "murmel/src/model/errors.pb.h"
#include "murmel/src/model/murmel.grpc.pb.h"

namespace vellix::devbackend {
namespace {

using Murmel::Request;
using Murmel::Response;

google::protobuf::Timestamp now() { return google::protobuf::util::TimeUtil::GetCurrentTime(); }

std::string metadataValue(const grpc::CallbackServerContext& context, const std::string& key) {
  const auto& metadata = context.client_metadata();
  const auto found = metadata.find(key);
  if (found == metadata.end()) return {};
  return std::string(found->second.data(), found->second.size());
}

// The checksum the clients compute over the friends they hold.
std::string checksumOf(const std::vector<Murmel::Contact>& contacts) {
  std::vector<std::string> userIds;
  for (const auto& contact : contacts) userIds.push_back(contact.userid());
  return murmel::contactsChecksum(std::move(userIds));
}

}  // namespace

class ChatStream;

struct ChatBackend::Impl : public Murmel::Murmel::CallbackService {
  ChatOptions options;
  std::unique_ptr<grpc::Server> server;
  int port = 0;

  mutable std::mutex mutex;
  std::uint64_t nextId = 0;
  bool answering = true;
  bool holding = false;
  std::vector<std::pair<ChatStream*, Request>> held;
  std::map<Request::BodyCase, Murmel::MurmelError> failing;
  bool stopping = false;
  std::multimap<std::string, ChatStream*> streams;
  std::vector<ChatConnection> connections;
  std::map<std::string, std::vector<Request>> received;
  std::map<std::string, std::vector<std::string>> acks;

  std::map<std::string, Murmel::Channel> channels;
  std::map<std::string, std::vector<Murmel::Message>> messages;
  std::map<std::string, std::vector<Murmel::Contact>> contacts;
  std::map<std::string, Murmel::FriendRequest> friendRequests;
  std::map<std::string, Murmel::UserStateType> presence;
  std::map<std::string, std::vector<std::string>> blocks;

  grpc::ServerBidiReactor<Request, Response>* Chat(grpc::CallbackServerContext* context) override;

  // All below run with `mutex` held.
  std::string newId(const std::string& prefix) { return prefix + std::to_string(++nextId); }
  void pushLocked(const std::string& userId, Response response);
  void handleLocked(const std::string& userId, ChatStream& stream, const Request& request);
  void answerLocked(const std::string& userId, ChatStream& stream, const Request& request);
  bool areFriends(const std::string& a, const std::string& b) const;
  void addFriendsLocked(const std::string& a, const std::string& b);
  std::string directChannelLocked(const std::string& a, const std::string& b);
  const Murmel::ChannelMember* memberOf(const Murmel::Channel& channel, const std::string& userId) const;
  Murmel::UserState stateOf(const std::string& userId) const;
  void pushPresenceLocked(const std::string& userId);
  void pushNoticeLocked(const std::string& toUser, const std::string& channelId, Murmel::NoticeType type,
                        const std::string& source, const std::string& target);
};

class ChatStream : public grpc::ServerBidiReactor<Request, Response> {
 public:
  ChatStream(ChatBackend::Impl& backend, grpc::CallbackServerContext* context) : backend_(backend) {
    const auto token = metadataValue(*context, "authorization");
    const auto user = backend_.options.userForToken ? backend_.options.userForToken(token) : std::nullopt;
    std::lock_guard lock(backend_.mutex);
    if (!user || backend_.stopping) {
      finish(grpc::Status(grpc::StatusCode::UNAUTHENTICATED, "000003: AuthorizationFailed"));
      return;
    }
    userId_ = *user;
    // A sign-in elsewhere (a stream without a session id to resume) moves the account there.
    if (metadataValue(*context, "sessionid").empty() && backend_.streams.count(userId_) != 0) {
      backend_.pushNoticeLocked(userId_, "system", Murmel::kSystemSingleSignOn, userId_, userId_);
    }
    Response greeting;
    greeting.set_id(backend_.newId("push-"));
    *greeting.mutable_timestamp() = now();
    greeting.mutable_version()->set_version("vellix-dev-chat 1");
    greeting.mutable_version()->set_basesessionid(backend_.newId("session-"));
    backend_.connections.push_back(ChatConnection{userId_, metadataValue(*context, "sessionid"),
                                                  metadataValue(*context, "platform"),
                                                  greeting.version().basesessionid()});
    backend_.streams.emplace(userId_, this);
    registered_ = true;
    send(std::move(greeting));
    if (backend_.presence[userId_] != Murmel::UserStateTypeInvisible) {
      backend_.presence[userId_] = Murmel::UserStateTypeOnline;
      backend_.pushPresenceLocked(userId_);
    }
    StartRead(&request_);
  }

  void send(Response response) {
    std::lock_guard lock(mutex_);
    if (finishing_) return;
    queue_.push_back(std::move(response));
    if (!writeInFlight_) startNextWriteLocked();
  }

  void finish(grpc::Status status) {
    std::lock_guard lock(mutex_);
    if (finishing_) return;
    finishing_ = true;
    queue_.clear();
    if (!writeInFlight_) {
      Finish(std::move(status));
    } else {
      pendingStatus_ = std::move(status);
    }
  }

  void OnReadDone(bool ok) override {
    if (!ok) {
      finish(grpc::Status::OK);
      return;
    }
    {
      std::lock_guard lock(backend_.mutex);
      backend_.handleLocked(userId_, *this, request_);
    }
    StartRead(&request_);
  }

  void OnWriteDone(bool ok) override {
    std::lock_guard lock(mutex_);
    writeInFlight_ = false;
    if (finishing_) {
      if (pendingStatus_) Finish(std::move(*pendingStatus_));
      pendingStatus_.reset();
      return;
    }
    if (!ok) return;
    startNextWriteLocked();
  }

  void OnDone() override {
    {
      std::lock_guard lock(backend_.mutex);
      if (registered_) {
        for (auto it = backend_.streams.begin(); it != backend_.streams.end(); ++it) {
          if (it->second == this) {
            backend_.streams.erase(it);
            break;
          }
        }
        if (backend_.streams.count(userId_) == 0 && !backend_.stopping &&
            backend_.presence[userId_] == Murmel::UserStateTypeOnline) {
          backend_.presence[userId_] = Murmel::UserStateTypeOffLine;
          backend_.pushPresenceLocked(userId_);
        }
      }
    }
    delete this;
  }

 private:
  void startNextWriteLocked() {
    if (queue_.empty()) return;
    writing_ = std::move(queue_.front());
    queue_.pop_front();
    writeInFlight_ = true;
    StartWrite(&writing_);
  }

  ChatBackend::Impl& backend_;
  std::string userId_;
  bool registered_ = false;
  Request request_;
  std::mutex mutex_;
  std::deque<Response> queue_;
  Response writing_;
  bool writeInFlight_ = false;
  bool finishing_ = false;
  std::optional<grpc::Status> pendingStatus_;
};

grpc::ServerBidiReactor<Request, Response>* ChatBackend::Impl::Chat(grpc::CallbackServerContext* context) {
  return new ChatStream(*this, context);
}

void ChatBackend::Impl::pushLocked(const std::string& userId, Response response) {
  if (response.id().empty()) response.set_id(newId("push-"));
  if (!response.has_timestamp()) *response.mutable_timestamp() = now();
  const auto [begin, end] = streams.equal_range(userId);
  for (auto it = begin; it != end; ++it) it->second->send(response);
}

bool ChatBackend::Impl::areFriends(const std::string& a, const std::string& b) const {
  const auto found = contacts.find(a);
  if (found == contacts.end()) return false;
  return std::any_of(found->second.begin(), found->second.end(),
                     [&](const Murmel::Contact& contact) { return contact.userid() == b; });
}

const Murmel::ChannelMember* ChatBackend::Impl::memberOf(const Murmel::Channel& channel,
                                                         const std::string& userId) const {
  for (const auto& [id, member] : channel.members()) {
    if (member.userid() == userId) return &member;
  }
  return nullptr;
}

std::string ChatBackend::Impl::directChannelLocked(const std::string& a, const std::string& b) {
  for (const auto& [id, channel] : channels) {
    if (channel.type() == Murmel::DIRECT && memberOf(channel, a) && memberOf(channel, b)) return id;
  }
  Murmel::Channel channel;
  channel.set_id(newId("channel-"));
  channel.set_type(Murmel::DIRECT);
  *channel.mutable_createdtime() = now();
  *channel.mutable_metaupdatedtime() = now();
  *channel.mutable_memberupdatedtime() = now();
  for (const auto& userId : {a, b}) {
    Murmel::ChannelMember member;
    member.set_id(newId("member-"));
    member.set_userid(userId);
    member.set_channelid(channel.id());
    member.set_role(Murmel::MEMBER);
    *member.mutable_jointime() = now();
    (*channel.mutable_members())[member.id()] = member;
  }
  const std::string id = channel.id();
  channels[id] = std::move(channel);
  return id;
}

void ChatBackend::Impl::addFriendsLocked(const std::string& a, const std::string& b) {
  if (areFriends(a, b)) return;
  const std::string channelId = directChannelLocked(a, b);
  for (const auto& [self, other] : {std::pair{a, b}, std::pair{b, a}}) {
    Murmel::Contact contact;
    contact.set_userid(other);
    contact.set_channelid(channelId);
    contact.set_from(a);
    contact.set_sourcetype(Murmel::CONTACT_CARD);
    contacts[self].push_back(contact);
  }
}

Murmel::UserState ChatBackend::Impl::stateOf(const std::string& userId) const {
  Murmel::UserState state;
  state.set_userid(userId);
  const auto found = presence.find(userId);
  auto type = found == presence.end() ? Murmel::UserStateTypeOffLine : found->second;
  // Others see an invisible user as offline.
  if (type == Murmel::UserStateTypeInvisible) type = Murmel::UserStateTypeOffLine;
  state.set_type(type);
  *state.mutable_createdtime() = now();
  return state;
}

void ChatBackend::Impl::pushPresenceLocked(const std::string& userId) {
  const auto found = contacts.find(userId);
  if (found == contacts.end()) return;
  for (const auto& contact : found->second) {
    Response push;
    *push.mutable_userstates()->add_userstates() = stateOf(userId);
    pushLocked(contact.userid(), std::move(push));
  }
}

void ChatBackend::Impl::pushNoticeLocked(const std::string& toUser, const std::string& channelId,
                                         Murmel::NoticeType type, const std::string& source,
                                         const std::string& target) {
  Response push;
  auto* message = push.mutable_messagecreated()->mutable_message();
  message->set_id(newId("message-"));
  message->set_type(Murmel::NOTICE);
  message->set_channelid(channelId);
  *message->mutable_createdtime() = now();
  message->mutable_notice()->set_type(type);
  message->mutable_notice()->set_source(source);
  message->mutable_notice()->add_targets(target);
  pushLocked(toUser, std::move(push));
}

void ChatBackend::Impl::handleLocked(const std::string& userId, ChatStream& stream, const Request& request) {
  received[userId].push_back(request);
  if (request.has_ack()) {
    acks[userId].push_back(request.ack().value());
    return;
  }
  if (!answering) return;
  if (holding) {
    held.emplace_back(&stream, request);
    return;
  }
  answerLocked(userId, stream, request);
}

void ChatBackend::Impl::answerLocked(const std::string& userId, ChatStream& stream, const Request& request) {
  Response reply;
  reply.set_id(request.id());
  *reply.mutable_timestamp() = now();
  const auto fail = [&](Murmel::MurmelError code, const std::string& reason) {
    reply.mutable_error()->set_code(code);
    reply.mutable_error()->set_reason(reason);
  };

  if (const auto failed = failing.find(request.body_case()); failed != failing.end()) {
    fail(failed->second, "failing on request");
    stream.send(std::move(reply));
    return;
  }

  switch (request.body_case()) {
    case Request::kPing: reply.mutable_pong(); break;
    case Request::kGetChannels: {
      auto* out = reply.mutable_channels()->mutable_channels();
      for (const auto& [id, channel] : channels) {
        if (memberOf(channel, userId)) (*out)[id] = channel;
      }
      break;
    }
    case Request::kGetChannel: {
      const auto found = channels.find(request.getchannel().channelid());
      if (found == channels.end()) {
        fail(Murmel::ChannelNotFound, "channel not found");
      } else if (!memberOf(found->second, userId)) {
        fail(Murmel::NotChannelMember, "not a member of the channel");
      } else {
        *reply.mutable_channel() = found->second;
        if (!request.getchannel().has_withmembers()) reply.mutable_channel()->clear_members();
      }
      break;
    }
    case Request::kGetChannelMembers: {
      const auto& ask = request.getchannelmembers();
      const auto found = channels.find(ask.channelid());
      if (found == channels.end()) {
        fail(Murmel::ChannelNotFound, "channel not found");
      } else if (!memberOf(found->second, userId)) {
        fail(Murmel::NotChannelMember, "not a member of the channel");
      } else {
        auto* out = reply.mutable_channelmembers()->mutable_members();
        for (const auto& [id, member] : found->second.members()) {
          if (!ask.includingself() && member.userid() == userId) continue;
          if (!ask.includingexit() && member.exit()) continue;
          (*out)[id] = member;
        }
      }
      break;
    }
    case Request::kPostMessage: {
      const auto& post = request.postmessage();
      const auto found = channels.find(post.channelid());
      const Murmel::ChannelMember* sender = found == channels.end() ? nullptr : memberOf(found->second, userId);
      if (found == channels.end()) {
        fail(Murmel::ChannelNotFound, "channel not found");
      } else if (sender == nullptr || sender->exit()) {
        fail(Murmel::NotChannelMember, "not a member of the channel");
      } else if (post.type() == Murmel::PLAIN && post.text().empty()) {
        fail(Murmel::ContentEmpty, "content empty");
      } else {
        Murmel::Message message;
        message.set_id(newId("message-"));
        message.set_type(post.type());
        message.set_channelid(post.channelid());
        message.set_memberid(sender->id());
        message.set_nonce(post.nonce());
        *message.mutable_createdtime() = now();
        message.set_content(post.text());
        *message.mutable_richspans() = post.richspans();
        if (post.has_meta()) *message.mutable_meta() = post.meta();
        messages[post.channelid()].push_back(message);
        *reply.mutable_messagecreated()->mutable_message() = message;
        for (const auto& [id, member] : found->second.members()) {
          if (member.userid() == userId || member.exit()) continue;
          Response push;
          *push.mutable_messagecreated()->mutable_message() = message;
          pushLocked(member.userid(), std::move(push));
        }
      }
      break;
    }
    case Request::kGetContacts: {
      const auto& list = contacts[userId];
      reply.mutable_contacts()->set_checksum(checksumOf(list));
      if (!request.getcontacts().checksumonly()) {
        for (const auto& contact : list) *reply.mutable_contacts()->add_contacts() = contact;
      }
      break;
    }
    case Request::kRequestFriend: {
      const auto& ask = request.requestfriend();
      const auto& blockedByTarget = blocks[ask.userid()];
      if (ask.userid() == userId) {
        fail(Murmel::CannotAddYourself, "cannot add yourself");
      } else if (areFriends(userId, ask.userid())) {
        fail(Murmel::FriendshipExists, "friendship exists");
      } else if (std::find(blockedByTarget.begin(), blockedByTarget.end(), userId) != blockedByTarget.end()) {
        fail(Murmel::BeenBlocked, "been blocked");
      } else {
        Murmel::FriendRequest friendRequest;
        friendRequest.set_id(newId("friend-request-"));
        friendRequest.set_from(userId);
        friendRequest.set_to(ask.userid());
        if (!ask.message().empty()) {
          auto* text = friendRequest.add_messages();
          text->set_author(userId);
          text->set_content(ask.message());
        }
        friendRequest.set_state(Murmel::PENDING);
        *friendRequest.mutable_updatedtime() = now();
        friendRequest.set_sourcetype(ask.sourcetype());
        friendRequests[friendRequest.id()] = friendRequest;
        *reply.mutable_friendrequest() = friendRequest;
        Response push;
        *push.mutable_friendrequest() = friendRequest;
        pushLocked(ask.userid(), std::move(push));
      }
      break;
    }
    case Request::kAcceptFriendRequest:
    case Request::kRejectFriendRequest: {
      const bool accept = request.has_acceptfriendrequest();
      const std::string& requestId =
          accept ? request.acceptfriendrequest().requestid() : request.rejectfriendrequest().requestid();
      const auto found = friendRequests.find(requestId);
      if (found == friendRequests.end() || found->second.to() != userId) {
        fail(Murmel::RequestNotFound, "request not found");
      } else if (found->second.state() != Murmel::PENDING) {
        fail(Murmel::RequestClosed, "request closed");
      } else {
        found->second.set_state(accept ? Murmel::ACCEPTED : Murmel::DENIED);
        *found->second.mutable_updatedtime() = now();
        if (accept) {
          const std::string from = found->second.from();
          addFriendsLocked(from, userId);
          for (const auto& contact : contacts[userId]) *reply.mutable_contacts()->add_contacts() = contact;
          reply.mutable_contacts()->set_checksum(checksumOf(contacts[userId]));
          pushNoticeLocked(from, directChannelLocked(from, userId), Murmel::kAcceptFriendRequest, userId, requestId);
        } else {
          reply.mutable_empty();
        }
      }
      break;
    }
    case Request::kRemoveFriend: {
      const std::string other = request.removefriend().userid();
      if (!areFriends(userId, other)) {
        fail(Murmel::FriendshipNotFound, "friendship not found");
      } else {
        std::string channelId;
        for (const auto& [self, peer] : {std::pair{userId, other}, std::pair{other, userId}}) {
          auto& list = contacts[self];
          for (const auto& contact : list) {
            if (contact.userid() == peer) channelId = contact.channelid();
          }
          std::erase_if(list, [&](const Murmel::Contact& contact) { return contact.userid() == peer; });
        }
        reply.mutable_empty();
        pushNoticeLocked(other, channelId, Murmel::kFriendRelationRemoved, userId, other);
      }
      break;
    }
    case Request::kGetFriendRequests:
    case Request::kGetUpdatedFriendRequests: {
      const bool onlyUpdated = request.has_getupdatedfriendrequests();
      const auto since = request.getupdatedfriendrequests().since();
      auto* out = reply.mutable_friendrequests();
      for (const auto& [id, friendRequest] : friendRequests) {
        if (friendRequest.from() != userId && friendRequest.to() != userId) continue;
        if (onlyUpdated && friendRequest.updatedtime() <= since) continue;
        *out->add_requests() = friendRequest;
      }
      break;
    }
    case Request::kRequestStranger:
      if (request.requeststranger().userid() == userId) {
        fail(Murmel::CannotAddYourself, "cannot talk to yourself");
      } else {
        reply.mutable_strangerrequest()->set_channelid(directChannelLocked(userId, request.requeststranger().userid()));
      }
      break;
    case Request::kGetUserState:
      for (const auto& id : request.getuserstate().userids()) {
        *reply.mutable_userstates()->add_userstates() = stateOf(id);
      }
      break;
    case Request::kPostUserState:
      presence[userId] = request.postuserstate().action() == Murmel::UserStateActionInvisible
                             ? Murmel::UserStateTypeInvisible
                             : Murmel::UserStateTypeOnline;
      reply.mutable_empty();
      pushPresenceLocked(userId);
      break;
    case Request::kGetBlocked:
      for (const auto& id : blocks[userId]) reply.mutable_blocked()->add_userids(id);
      break;
    case Request::kBlockUserRequest: {
      auto& list = blocks[userId];
      const auto& id = request.blockuserrequest().userid();
      if (std::find(list.begin(), list.end(), id) == list.end()) list.push_back(id);
      reply.mutable_empty();
      break;
    }
    case Request::kUnBlockUserRequest:
      std::erase(blocks[userId], request.unblockuserrequest().userid());
      reply.mutable_empty();
      break;
    case Request::kPostSubZoneMessage: reply.mutable_empty(); break;
    default: fail(Murmel::UnImplement, "not implemented"); break;
  }
  stream.send(std::move(reply));
}

ChatStart ChatBackend::start(ChatOptions options) {
  auto impl = std::make_unique<Impl>();
  impl->options = std::move(options);
  grpc::SslServerCredentialsOptions ssl;
  ssl.pem_key_cert_pairs.push_back({impl->options.tls.serverKeyPem, impl->options.tls.serverCertificatePem});
  grpc::ServerBuilder builder;
  // Without SO_REUSEPORT a port another backend holds is refused instead of shared.
  builder.AddChannelArgument(GRPC_ARG_ALLOW_REUSEPORT, 0);
  const std::string address = impl->options.host + ":" + std::to_string(impl->options.port);
  builder.AddListeningPort(address, grpc::SslServerCredentials(ssl), &impl->port);
  builder.RegisterService(impl.get());
  impl->server = builder.BuildAndStart();
  if (!impl->server || impl->port == 0) {
    return "cannot listen for the chat service on " + address + " (is the port in use?)";
  }
  return std::unique_ptr<ChatBackend>(new ChatBackend(std::move(impl)));
}

ChatBackend::ChatBackend(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

ChatBackend::~ChatBackend() {
  {
    std::lock_guard lock(impl_->mutex);
    impl_->stopping = true;
    for (auto& [user, stream] : impl_->streams) stream->finish(grpc::Status(grpc::StatusCode::UNAVAILABLE, "stopping"));
  }
  impl_->server->Shutdown(std::chrono::system_clock::now() + std::chrono::seconds(1));
  impl_->server->Wait();
}

int ChatBackend::port() const { return impl_->port; }

std::string ChatBackend::pushTo(const std::string& userId, Murmel::Response response) {
  std::lock_guard lock(impl_->mutex);
  if (response.id().empty()) response.set_id(impl_->newId("push-"));
  const std::string id = response.id();
  impl_->pushLocked(userId, std::move(response));
  return id;
}

void ChatBackend::dropStream(const std::string& userId, grpc::StatusCode code, const std::string& message) {
  std::lock_guard lock(impl_->mutex);
  const auto [begin, end] = impl_->streams.equal_range(userId);
  for (auto it = begin; it != end; ++it) it->second->finish(grpc::Status(code, message));
}

void ChatBackend::kick(const std::string& userId) {
  dropStream(userId, grpc::StatusCode::UNAVAILABLE, "000003: AuthorizationFailed");
}

void ChatBackend::setAnswering(bool answering) {
  std::lock_guard lock(impl_->mutex);
  impl_->answering = answering;
}

void ChatBackend::holdAnswers(bool hold) {
  std::lock_guard lock(impl_->mutex);
  impl_->holding = hold;
  if (hold) return;
  auto held = std::move(impl_->held);
  impl_->held.clear();
  for (auto& [stream, request] : held) {
    for (const auto& [userId, open] : impl_->streams) {
      if (open != stream) continue;
      impl_->answerLocked(userId, *stream, request);
      break;
    }
  }
}

void ChatBackend::failRequests(Murmel::Request::BodyCase bodyCase, std::optional<Murmel::MurmelError> code) {
  std::lock_guard lock(impl_->mutex);
  if (code) {
    impl_->failing[bodyCase] = *code;
  } else {
    impl_->failing.erase(bodyCase);
  }
}

std::vector<ChatConnection> ChatBackend::connections() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->connections;
}

std::size_t ChatBackend::openStreams(const std::string& userId) const {
  std::lock_guard lock(impl_->mutex);
  return impl_->streams.count(userId);
}

std::vector<Murmel::Request> ChatBackend::requestsFrom(const std::string& userId) const {
  std::lock_guard lock(impl_->mutex);
  const auto found = impl_->received.find(userId);
  return found == impl_->received.end() ? std::vector<Murmel::Request>{} : found->second;
}

std::vector<std::string> ChatBackend::acknowledged(const std::string& userId) const {
  std::lock_guard lock(impl_->mutex);
  const auto found = impl_->acks.find(userId);
  return found == impl_->acks.end() ? std::vector<std::string>{} : found->second;
}

std::optional<std::string> ChatBackend::seed(const nlohmann::json& fixture) {
  std::vector<Murmel::Channel> channels;
  std::vector<Murmel::Message> messages;
  std::vector<Murmel::FriendRequest> requests;
  std::vector<std::pair<std::string, std::string>> blocks;
  std::vector<std::pair<std::string, Murmel::UserStateType>> presence;
  try {
    for (const auto& entry : fixture.value("channels", nlohmann::json::array())) {
      Murmel::Channel channel;
      channel.set_id(entry.at("id").get<std::string>());
      channel.set_name(entry.value("name", ""));
      channel.set_type(Murmel::GROUP);
      for (const auto& userId : entry.at("members")) {
        Murmel::ChannelMember member;
        member.set_id(channel.id() + "-" + userId.get<std::string>());
        member.set_userid(userId.get<std::string>());
        member.set_channelid(channel.id());
        member.set_role(Murmel::MEMBER);
        (*channel.mutable_members())[member.id()] = member;
      }
      for (const auto& text : entry.value("messages", nlohmann::json::array())) {
        Murmel::Message message;
        message.set_id(text.at("id").get<std::string>());
        message.set_type(Murmel::PLAIN);
        message.set_channelid(channel.id());
        message.set_memberid(channel.id() + "-" + text.at("from").get<std::string>());
        message.set_content(text.at("text").get<std::string>());
        message.mutable_createdtime()->set_seconds(text.at("createdSeconds").get<std::int64_t>());
        messages.push_back(std::move(message));
      }
      channels.push_back(std::move(channel));
    }
    for (const auto& entry : fixture.value("friendRequests", nlohmann::json::array())) {
      Murmel::FriendRequest request;
      request.set_id(entry.at("id").get<std::string>());
      request.set_from(entry.at("from").get<std::string>());
      request.set_to(entry.at("to").get<std::string>());
      request.set_state(Murmel::PENDING);
      request.mutable_updatedtime()->set_seconds(entry.at("updatedSeconds").get<std::int64_t>());
      requests.push_back(std::move(request));
    }
    for (const auto& pair : fixture.value("blocked", nlohmann::json::array())) {
      blocks.emplace_back(pair.at(0).get<std::string>(), pair.at(1).get<std::string>());
    }
    const nlohmann::json presenceByUser = fixture.value("presence", nlohmann::json::object());
    for (const auto& [userId, name] : presenceByUser.items()) {
      Murmel::UserStateType type;
      if (!Murmel::UserStateType_Parse(name.get<std::string>(), &type)) return "unknown presence " + name.dump();
      presence.emplace_back(userId, type);
    }
  } catch (const nlohmann::json::exception& error) {
    return std::string("the chat fixture does not fit: ") + error.what();
  }
  for (const auto& channel : channels) addChannel(channel);
  for (const auto& message : messages) addMessage(message);
  for (const auto& request : requests) addFriendRequest(request);
  for (const auto& [userId, blockedUserId] : blocks) block(userId, blockedUserId);
  for (const auto& [userId, type] : presence) setPresence(userId, type);
  return std::nullopt;
}

void ChatBackend::addFriends(const std::string& userA, const std::string& userB) {
  std::lock_guard lock(impl_->mutex);
  impl_->addFriendsLocked(userA, userB);
}

void ChatBackend::addContact(const std::string& userId, const Murmel::Contact& contact) {
  std::lock_guard lock(impl_->mutex);
  impl_->contacts[userId].push_back(contact);
}

void ChatBackend::addChannel(const Murmel::Channel& channel) {
  std::lock_guard lock(impl_->mutex);
  impl_->channels[channel.id()] = channel;
}

std::optional<std::string> ChatBackend::joinChannel(const std::string& channelId, const std::string& userId) {
  std::lock_guard lock(impl_->mutex);
  const auto found = impl_->channels.find(channelId);
  if (found == impl_->channels.end() || impl_->memberOf(found->second, userId)) return std::nullopt;
  Murmel::ChannelMember member;
  member.set_id(impl_->newId("member-"));
  member.set_userid(userId);
  member.set_channelid(channelId);
  member.set_role(Murmel::MEMBER);
  *member.mutable_jointime() = now();
  (*found->second.mutable_members())[member.id()] = member;
  *found->second.mutable_memberupdatedtime() = now();
  return member.id();
}

void ChatBackend::addMessage(const Murmel::Message& message) {
  std::lock_guard lock(impl_->mutex);
  impl_->messages[message.channelid()].push_back(message);
}

void ChatBackend::addFriendRequest(const Murmel::FriendRequest& request) {
  std::lock_guard lock(impl_->mutex);
  impl_->friendRequests[request.id()] = request;
}

void ChatBackend::setPresence(const std::string& userId, Murmel::UserStateType type) {
  std::lock_guard lock(impl_->mutex);
  impl_->presence[userId] = type;
  impl_->pushPresenceLocked(userId);
}

void ChatBackend::block(const std::string& userId, const std::string& blockedUserId) {
  std::lock_guard lock(impl_->mutex);
  auto& list = impl_->blocks[userId];
  if (std::find(list.begin(), list.end(), blockedUserId) == list.end()) list.push_back(blockedUserId);
}

}  // namespace vellix::devbackend
