/*
 * Turns each method of the gateway service into an RpcCall that holds the request and a function
 * that starts it on a shared channel. One constant GatewayConnection bundles the channel, its
 * stubs and the token, and the client and its calls own it together. An interceptor on the channel
 * times each unary call and queues an analytics report when the status arrives. The call's
 * completion callback then hands the result on first and posts the queued reports to the UI loop
 * second.
 */
#include "korvan/src/gateway_client.h"

#include <grpcpp/channel.h>
#include <grpcpp/client_context.h>
#include <grpcpp/create_channel.h>
#include <grpcpp/generic/generic_stub.h>
#include <grpcpp/security/credentials.h>
#include <grpcpp/support/client_interceptor.h>

#include <chrono>
#include <mutex>
#include <vector>

#include "dorvel/utils/analytics.h"
#include "dorvel/utils/configuration.h"
#include "dorvel/utils/log.h"
#include "dorvel/utils/metadata_text.h"
#include "engine/async/ui_loop.h"
#include "korvan/src/gateway.grpc.pb.h"

namespace korvan {

namespace {

// 300 * 1000 is 300,000 ms, or five minutes. A channel without calls for that long drops its
// connection, and the next call connects again.
constexpr int kIdleTimeoutMs = 300 * 1000;
// Counted in bytes of the whole text, the fixed wording included, not only the status message.
constexpr std::size_t kMaxErrorAttributeLength = 100;

// The code and message of a failed status, short enough for an analytics parameter.
std::string errorAttribute(const grpc::Status& status) {
  // Code 14 with the message "down" gives "gRPC Error (code: 14, message: down)". The code comes
  // first, so it survives the cut below however long the message is.
  std::string text = "gRPC Error (code: " + std::to_string(static_cast<int>(status.error_code())) +
                     ", message: " + status.error_message() + ")";
  if (text.size() > kMaxErrorAttributeLength) text.resize(kMaxErrorAttributeLength);
  return text;
}

// Analytics reports of ended calls. They are handed to the UI loop only after the call's own
// completion was, so that waking the UI loop for a report never delays the caller's resumption.
class PendingReports {
 public:
  // One queue for all clients, so a report survives the replacement of the client whose call made
  // it. The interceptors and completion callbacks that use it run on gRPC's threads, hence the
  // mutex.
  static PendingReports& instance() {
    static PendingReports reports;
    return reports;
  }

  void add(dorvel::GAEvent::Attributes attributes, bool failed) {
    std::lock_guard lock(mutex_);
    reports_.push_back({std::move(attributes), failed});
  }

  // Hands the waiting reports to the UI loop, where analytics events are built.
  void post() {
    // The swap empties the shared list under the lock, and posting happens after the lock is
    // released, so a call ending on another thread does not wait for the UI loop's queue. One
    // batch may carry the reports of several calls; the post() of the others then finds nothing
    // and returns.
    std::vector<Report> reports;
    {
      std::lock_guard lock(mutex_);
      if (reports_.empty()) return;
      reports.swap(reports_);
    }
    // The lambda is mutable because the loop moves the attributes out of the captured vector.
    engine::postToUiLoop([reports = std::move(reports)]() mutable {
      for (Report& report : reports) {
        dorvel::GAEvent::custom(report.failed ? "korvan_grpc_fail" : "korvan_grpc_latency",
                                std::move(report.attributes))
            .send();
      }
    });
  }

 private:
  struct Report {
    dorvel::GAEvent::Attributes attributes;
    // Chooses the event name in post(): "korvan_grpc_fail" when true, otherwise
    // "korvan_grpc_latency".
    bool failed;
  };

  std::mutex mutex_;
  // Guarded by mutex_. Holds reports from add() until the next post() takes them all.
  std::vector<Report> reports_;
};

// Measures one unary call from its creation to its status and logs the duration, before the caller
// can see the outcome; its analytics report waits in PendingReports. The caller's own result is
// untouched.
class LogInterceptor : public grpc::experimental::Interceptor {
 public:
  // The clock starts when gRPC creates the interceptor for the call, so time spent waiting for a
  // connection is part of the duration. The steady clock keeps a change of the system time out of
  // it.
  explicit LogInterceptor(std::string path) : path_(std::move(path)), start_(std::chrono::steady_clock::now()) {}

  void Intercept(grpc::experimental::InterceptorBatchMethods* methods) override {
    // gRPC runs Intercept at several stages of a call. The status can be read only at this one,
    // after it was received.
    if (methods->QueryInterceptionHookPoint(grpc::experimental::InterceptionHookPoints::POST_RECV_STATUS)) {
      report(*methods->GetRecvStatus());
    }
    // Needed at every stage, also those not handled above: without it gRPC would hold the call
    // here and it would never complete.
    methods->Proceed();
  }

 private:
  void report(const grpc::Status& status) const {
    const auto elapsed = std::chrono::steady_clock::now() - start_;
    // Integer division drops the fraction: 12,345 microseconds become "12", and a call under one
    // millisecond becomes "0".
    std::string milliseconds =
        std::to_string(std::chrono::duration_cast<std::chrono::microseconds>(elapsed).count() / 1000);
    if (status.ok()) {
      dorvel::log("Rpc method " + path_ + " spend " + milliseconds + " ms.");
      // The log line above has to come first, because `milliseconds` is moved away here. `path_`
      // is copied.
      PendingReports::instance().add({{"api_name", path_}, {"latency", std::move(milliseconds)}}, false);
    } else {
      dorvel::log("Rpc method " + path_ + " failed, spend " + milliseconds + " ms.");
      PendingReports::instance().add(
          {{"api_name", path_}, {"latency", std::move(milliseconds)}, {"error", errorAttribute(status)}}, true);
    }
  }

  std::string path_;
  std::chrono::steady_clock::time_point start_;
};

class LogInterceptorFactory : public grpc::experimental::ClientInterceptorFactoryInterface {
 public:
  // gRPC asks once per call. A null answer means that the call gets no interceptor from this
  // factory.
  grpc::experimental::Interceptor* CreateClientInterceptor(grpc::experimental::ClientRpcInfo* info) override {
    // Streaming calls pass through unchanged.
    if (info->type() != grpc::experimental::ClientRpcInfo::Type::UNARY) return nullptr;
    // gRPC takes ownership and deletes the interceptor with its call, so the per-call path and
    // start time can be plain members.
    return new LogInterceptor(info->method());
  }
};

}  // namespace

// Calls whose reply stays in its wire form go through the generic stub on the same channel, so they
// share its connection, its limits and its interceptors.
using EncodedReplyStub = grpc::TemplatedGenericStub<GetDesktopVersionArgs, grpc::ByteBuffer>;

// What a running call needs, apart from the client object. It is shared as const and not changed
// after create(), so calls on different threads read it without a lock, and a new token means a
// new connection object.
struct GatewayConnection {
  std::shared_ptr<grpc::Channel> channel;
  std::shared_ptr<Gateway::Stub> stub;
  std::shared_ptr<EncodedReplyStub> encodedReplyStub;
  // Empty when signed out; prepare() then adds no "authorization" entry.
  std::optional<std::string> accessToken;
};

// Both checks come before any gRPC object is made, so a refusal leaves nothing to undo. A refusal
// is the string alternative of the result, a success the client pointer.
GatewayClientBuild GatewayClient::create(const ConnectionSettings& settings, std::optional<std::string> accessToken) {
  if (settings.certPem.empty()) return std::string("no trusted certificates for the gateway");
  // Only a token that is present is checked; building without one is the normal signed-out case.
  if (accessToken && !dorvel::canTravelAsMetadata(*accessToken))
    return std::string("the access token is not printable text");

  grpc::SslCredentialsOptions tls;
  tls.pem_root_certs = settings.certPem;
  grpc::ChannelArguments arguments;
  arguments.SetInt(GRPC_ARG_CLIENT_IDLE_TIMEOUT_MS, kIdleTimeoutMs);
  // A reply above this limit is not delivered: gRPC ends its call with an error status.
  arguments.SetMaxReceiveMessageSize(kMaxReplyBytes);
  std::vector<std::unique_ptr<grpc::experimental::ClientInterceptorFactoryInterface>> interceptors;
  interceptors.push_back(std::make_unique<LogInterceptorFactory>());
  // Interceptor factories are given to the channel at its creation, not to a stub, so the list has
  // to be complete by now. The channel takes ownership of the factories.
  auto channel = grpc::experimental::CreateCustomChannelWithInterceptors(
      dorvel::hostInAddress(settings.host) + ":" + std::to_string(settings.port), grpc::SslCredentials(tls), arguments,
      std::move(interceptors));
  // Plain `new`, because the constructor is private and std::make_shared could not reach it. Both
  // stubs get the same channel, and the token is moved only here, after its check.
  return std::shared_ptr<const GatewayClient>(new GatewayClient(std::make_shared<const GatewayConnection>(
      GatewayConnection{channel, std::make_shared<Gateway::Stub>(channel), std::make_shared<EncodedReplyStub>(channel),
                        std::move(accessToken)})));
}

GatewayClient::GatewayClient(std::shared_ptr<const GatewayConnection> connection)
    : connection_(std::move(connection)) {}

namespace {

using AsyncStub = Gateway::StubInterface::async_interface;
// The generated stub overloads each method name, once with a status callback and once with a
// reactor. This pointer type selects the callback form when, say, &AsyncStub::SignIn is passed to
// call().
template <typename Request, typename Reply>
using AsyncMethod = void (AsyncStub::*)(grpc::ClientContext*, const Request*, Reply*,
                                        std::function<void(grpc::Status)>);

// Every call carries the token. A call made while the channel is connecting or waiting out its
// reconnect back-off waits for the connection until its bound cancels it (withTimeout) instead of
// failing at once, and one made during the back-off has the channel try again now: a back-off grown
// during a long outage would otherwise outlast the bound. On an idle or connected channel a
// connection that fails fails the call at once.
void prepare(grpc::ClientContext& context, const GatewayConnection& connection) {
  // Metadata has to be in the context before the call starts; gRPC sends it with the call's
  // opening headers.
  if (connection.accessToken) context.AddMetadata("authorization", *connection.accessToken);
  // `false` only reads the state and does not ask an idle channel to connect; the call that
  // follows does that.
  const grpc_connectivity_state state = connection.channel->GetState(false);
  if (state == GRPC_CHANNEL_TRANSIENT_FAILURE)
    grpc::experimental::ChannelResetConnectionBackoff(connection.channel.get());
  // Uses the state read before the back-off was reset, so a channel that was in failure still gets
  // the waiting behaviour even if the reset has already moved it on to connecting.
  if (state == GRPC_CHANNEL_CONNECTING || state == GRPC_CHANNEL_TRANSIENT_FAILURE) context.set_wait_for_ready(true);
}

// Builds the RpcCall behind all the typed methods below. Request and Reply are deduced from the
// arguments, and nothing is sent yet: the lambda runs when the RpcCall is started and receives the
// context, the stored request and the place for the reply.
template <typename Request, typename Reply>
dorvel::RpcCall<Reply> call(std::shared_ptr<const GatewayConnection> connection, Request request,
                            AsyncMethod<Request, Reply> method) {
  // The lambda owns a share of the connection, not a pointer to the client. Channel, stub and
  // token therefore stay alive for as long as the call may need them.
  return dorvel::RpcCall<Reply>(std::move(request), [connection = std::move(connection), method](
                                                        grpc::ClientContext* context, const Request* request,
                                                        Reply* reply, std::function<void(grpc::Status)> done) {
    // Runs at the start of the call, not when the RpcCall is made, so the decision to wait rests
    // on the channel's state at that moment.
    prepare(*context, *connection);
    (connection->stub->async()->*method)(context, request, reply, [done = std::move(done)](grpc::Status status) {
      // After `done` has run, the context, the request and the reply may be gone, so nothing after
      // it may use them.
      done(std::move(status));
      // This call's report is already queued, because the status passes the interceptor before
      // gRPC runs this callback.
      PendingReports::instance().post();
    });
  });
}

// The bytes of a received message, back to back.
grpc::Status copyBytes(const grpc::ByteBuffer& received, std::string& bytes) {
  // A received message may arrive in several slices, which is why it cannot be read as one block.
  std::vector<grpc::Slice> slices;
  // An unreadable buffer turns a successful call into a failed one, so the caller never takes
  // missing bytes for an empty reply.
  if (!received.Dump(&slices).ok()) return grpc::Status(grpc::StatusCode::INTERNAL, "the reply cannot be read");
  // Length() is the sum of all slices: with slices of 8,000 and 500 bytes, 8,500 are reserved at
  // once and the appends need no further allocation.
  bytes.reserve(received.Length());
  for (const grpc::Slice& slice : slices) bytes.append(reinterpret_cast<const char*>(slice.begin()), slice.size());
  return grpc::Status::OK;
}

}  // namespace

// The pattern of the typed methods: the connection is copied, the request moved, and the stub
// method fixes the reply type. Pairing a request with another message's stub method does not
// compile.
dorvel::RpcCall<SignInReply> GatewayClient::signIn(SignInArgs request) const {
  return call(connection_, std::move(request), &AsyncStub::SignIn);
}
dorvel::RpcCall<CheckTokenReply> GatewayClient::checkToken(CheckTokenArgs request) const {
  return call(connection_, std::move(request), &AsyncStub::CheckToken);
}
dorvel::RpcCall<GetUserReply> GatewayClient::getUser(GetUserArgs request) const {
  return call(connection_, std::move(request), &AsyncStub::GetUser);
}
dorvel::RpcCall<RequestTokenReply> GatewayClient::requestToken(RequestTokenArgs request) const {
  return call(connection_, std::move(request), &AsyncStub::RequestToken);
}
dorvel::RpcCall<ChangeUsernameReply> GatewayClient::changeUsername(ChangeUsernameArgs request) const {
  return call(connection_, std::move(request), &AsyncStub::ChangeUsername);
}
dorvel::RpcCall<ChangeUserInfoReply> GatewayClient::changeUserInfo(ChangeUserInfoArgs request) const {
  return call(connection_, std::move(request), &AsyncStub::ChangeUserInfo);
}
dorvel::RpcCall<GetProfileReply> GatewayClient::getProfile(GetProfileArgs request) const {
  return call(connection_, std::move(request), &AsyncStub::GetProfile);
}
dorvel::RpcCall<FeedbackReply> GatewayClient::feedback(FeedbackArgs request) const {
  return call(connection_, std::move(request), &AsyncStub::Feedback);
}
dorvel::RpcCall<GetMediaPresignedUrlReply> GatewayClient::getMediaPresignedUrl(GetMediaPresignedUrlArgs request) const {
  return call(connection_, std::move(request), &AsyncStub::GetMediaPresignedUrl);
}
// Here gRPC parses the reply into the message before the callback runs; getDesktopVersionEncoded
// leaves that step to its caller.
dorvel::RpcCall<GetDesktopVersionReply> GatewayClient::getDesktopVersion(GetDesktopVersionArgs request) const {
  return call(connection_, std::move(request), &AsyncStub::GetDesktopVersion);
}
// Cannot go through call(), since the generated stub yields only parsed messages. The generic stub
// receives a raw buffer instead, whose bytes are copied into the reply before completion is
// signalled. Preparation and the order of completion and reports match call(), and a change to
// either belongs in both places.
dorvel::RpcCall<Encoded<GetDesktopVersionReply>> GatewayClient::getDesktopVersionEncoded(
    GetDesktopVersionArgs request) const {
  using Reply = Encoded<GetDesktopVersionReply>;
  return dorvel::RpcCall<Reply>(
      std::move(request), [connection = connection_](grpc::ClientContext* context, const GetDesktopVersionArgs* request,
                                                     Reply* reply, std::function<void(grpc::Status)> done) {
        prepare(*context, *connection);
        // Shared with the callback, because this function returns before the reply arrives and
        // gRPC writes into the buffer later.
        auto received = std::make_shared<grpc::ByteBuffer>();
        // The generic stub knows no method names, so the path is written out and must match the
        // service definition. It is also the name LogInterceptor reports, so both forms of this
        // call share one "api_name".
        connection->encodedReplyStub->UnaryCall(context, "/Gateway/GetDesktopVersion", grpc::StubOptions(), request,
                                                received.get(),
                                                [received, reply, done = std::move(done)](grpc::Status status) {
                                                  // The call's state, which holds `reply`, lives until `done` has run.
                                                  if (status.ok()) status = copyBytes(*received, reply->bytes);
                                                  received->Clear();  // now, not whenever gRPC lets go of this callback
                                                  // Comes after the copy, since the caller may read
                                                  // the bytes as soon as it resumes.
                                                  done(std::move(status));
                                                  PendingReports::instance().post();
                                                });
      });
}
// Calls may overlap: each invocation makes its own RpcCall, and they share only the constant
// connection.
dorvel::RpcCall<GetGamesReply> GatewayClient::getGames(GetGamesArgs request) const {
  return call(connection_, std::move(request), &AsyncStub::GetGames);
}
dorvel::RpcCall<GetGameByIdReply> GatewayClient::getGameById(GetGameByIdArgs request) const {
  return call(connection_, std::move(request), &AsyncStub::GetGameById);
}
dorvel::RpcCall<GetGameByUuidReply> GatewayClient::getGameByUuid(GetGameByUuidArgs request) const {
  return call(connection_, std::move(request), &AsyncStub::GetGameByUuid);
}
dorvel::RpcCall<SearchGameByIdReply> GatewayClient::searchGameById(SearchGameByIdArgs request) const {
  return call(connection_, std::move(request), &AsyncStub::SearchGameById);
}
dorvel::RpcCall<ExploreGamesReply> GatewayClient::exploreGames(ExploreGamesArgs request) const {
  return call(connection_, std::move(request), &AsyncStub::ExploreGames);
}
dorvel::RpcCall<IncreaseGameViewCountReply> GatewayClient::increaseGameViewCount(
    IncreaseGameViewCountArgs request) const {
  return call(connection_, std::move(request), &AsyncStub::IncreaseGameViewCount);
}
// The client keeps no order between calls. A caller that needs the draft to exist before
// updateGameInfo or publishDraftGame has to await this reply first.
dorvel::RpcCall<CreateDraftGameReply> GatewayClient::createDraftGame(CreateDraftGameArgs request) const {
  return call(connection_, std::move(request), &AsyncStub::CreateDraftGame);
}
dorvel::RpcCall<UpdateGameInfoReply> GatewayClient::updateGameInfo(UpdateGameInfoArgs request) const {
  return call(connection_, std::move(request), &AsyncStub::UpdateGameInfo);
}
dorvel::RpcCall<PublishDraftGameReply> GatewayClient::publishDraftGame(PublishDraftGameArgs request) const {
  return call(connection_, std::move(request), &AsyncStub::PublishDraftGame);
}
dorvel::RpcCall<DeleteDraftGameReply> GatewayClient::deleteDraftGame(DeleteDraftGameArgs request) const {
  return call(connection_, std::move(request), &AsyncStub::DeleteDraftGame);
}
dorvel::RpcCall<BackupToDraftGameReply> GatewayClient::backupToDraftGame(BackupToDraftGameArgs request) const {
  return call(connection_, std::move(request), &AsyncStub::BackupToDraftGame);
}
dorvel::RpcCall<DeprecatePublishGameReply> GatewayClient::deprecatePublishGame(DeprecatePublishGameArgs request) const {
  return call(connection_, std::move(request), &AsyncStub::DeprecatePublishGame);
}
dorvel::RpcCall<DeleteGameReply> GatewayClient::deleteGame(DeleteGameArgs request) const {
  return call(connection_, std::move(request), &AsyncStub::DeleteGame);
}
// A single unary call, so the whole batch gives one log line and one analytics report.
dorvel::RpcCall<BatchDeleteGameReply> GatewayClient::batchDeleteGame(BatchDeleteGameArgs request) const {
  return call(connection_, std::move(request), &AsyncStub::BatchDeleteGame);
}
dorvel::RpcCall<RefreshGuidReply> GatewayClient::refreshGuid(RefreshGuidArgs request) const {
  return call(connection_, std::move(request), &AsyncStub::RefreshGuid);
}
dorvel::RpcCall<GetGameItemsReply> GatewayClient::getGameItems(GetGameItemsArgs request) const {
  return call(connection_, std::move(request), &AsyncStub::GetGameItems);
}
dorvel::RpcCall<GrantGameAssetsReply> GatewayClient::grantGameAssets(GrantGameAssetsArgs request) const {
  return call(connection_, std::move(request), &AsyncStub::GrantGameAssets);
}
// The messages are named in the singular and the remote method in the plural: GetTemplateArgs goes
// to GetTemplates.
dorvel::RpcCall<GetTemplateReply> GatewayClient::getTemplates(GetTemplateArgs request) const {
  return call(connection_, std::move(request), &AsyncStub::GetTemplates);
}

}  // namespace korvan
