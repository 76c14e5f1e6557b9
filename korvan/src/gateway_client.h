#pragma once

#include <memory>
#include <optional>
#include <string>
#include <variant>

#include "dorvel/utils/wrapper.h"
#include "korvan/src/gateway_messages.h"

namespace korvan {

// The stub on a client's channel and its token; defined with the calls, so gRPC stays out of this
// header.
struct GatewayConnection;

// Where the gateway is and which certificates it must chain to.
struct ConnectionSettings {
  std::string host;
  int port = 0;
  // PEM text; the only roots trusted for the gateway's certificate.
  std::string certPem;
};

class GatewayClient;

// A built client, or why it could not be built.
using GatewayClientBuild = std::variant<std::shared_ptr<const GatewayClient>, std::string>;

// The unary client of the service `Gateway`: one method per remote method at "/Gateway/<Method>".
// Every call carries the token the client was built with as "authorization" metadata (none without
// a token) and is logged with its duration, with a "korvan_grpc_latency" or "korvan_grpc_fail"
// analytics event. A call is started by withTimeout on the UI loop:
//
//   auto user = co_await client->getUser(args).withTimeout(10s).withError();
//
// A call started while the channel is connecting or waiting out its reconnect back-off waits for the
// connection within its bound rather than failing at once; with no connection by then it fails as
// timed out.
// Each call holds the channel it started on, so it completes normally after the client was
// replaced or dropped.
class GatewayClient {
 public:
  // Refuses an empty `certPem` (no fallback to the system roots) and a token that is not printable
  // ASCII (gRPC cannot carry it as metadata). Opens no connection: the channel connects at the first
  // call.
  static GatewayClientBuild create(const ConnectionSettings& settings, std::optional<std::string> accessToken);

  dorvel::RpcCall<SignInReply> signIn(SignInArgs request) const;
  dorvel::RpcCall<CheckTokenReply> checkToken(CheckTokenArgs request) const;
  dorvel::RpcCall<GetUserReply> getUser(GetUserArgs request) const;
  dorvel::RpcCall<RequestTokenReply> requestToken(RequestTokenArgs request) const;
  dorvel::RpcCall<ChangeUsernameReply> changeUsername(ChangeUsernameArgs request) const;
  dorvel::RpcCall<ChangeUserInfoReply> changeUserInfo(ChangeUserInfoArgs request) const;
  dorvel::RpcCall<GetProfileReply> getProfile(GetProfileArgs request) const;
  dorvel::RpcCall<FeedbackReply> feedback(FeedbackArgs request) const;
  dorvel::RpcCall<GetMediaPresignedUrlReply> getMediaPresignedUrl(GetMediaPresignedUrlArgs request) const;
  dorvel::RpcCall<GetDesktopVersionReply> getDesktopVersion(GetDesktopVersionArgs request) const;
  // The same call with its reply left in its wire form (see Encoded), for the update check.
  dorvel::RpcCall<Encoded<GetDesktopVersionReply>> getDesktopVersionEncoded(GetDesktopVersionArgs request) const;
  dorvel::RpcCall<GetGamesReply> getGames(GetGamesArgs request) const;
  dorvel::RpcCall<GetGameByIdReply> getGameById(GetGameByIdArgs request) const;
  dorvel::RpcCall<GetGameByUuidReply> getGameByUuid(GetGameByUuidArgs request) const;
  dorvel::RpcCall<SearchGameByIdReply> searchGameById(SearchGameByIdArgs request) const;
  dorvel::RpcCall<ExploreGamesReply> exploreGames(ExploreGamesArgs request) const;
  dorvel::RpcCall<IncreaseGameViewCountReply> increaseGameViewCount(IncreaseGameViewCountArgs request) const;
  dorvel::RpcCall<CreateDraftGameReply> createDraftGame(CreateDraftGameArgs request) const;
  dorvel::RpcCall<UpdateGameInfoReply> updateGameInfo(UpdateGameInfoArgs request) const;
  dorvel::RpcCall<PublishDraftGameReply> publishDraftGame(PublishDraftGameArgs request) const;
  dorvel::RpcCall<DeleteDraftGameReply> deleteDraftGame(DeleteDraftGameArgs request) const;
  dorvel::RpcCall<BackupToDraftGameReply> backupToDraftGame(BackupToDraftGameArgs request) const;
  dorvel::RpcCall<DeprecatePublishGameReply> deprecatePublishGame(DeprecatePublishGameArgs request) const;
  dorvel::RpcCall<DeleteGameReply> deleteGame(DeleteGameArgs request) const;
  dorvel::RpcCall<BatchDeleteGameReply> batchDeleteGame(BatchDeleteGameArgs request) const;
  dorvel::RpcCall<RefreshGuidReply> refreshGuid(RefreshGuidArgs request) const;
  dorvel::RpcCall<GetGameItemsReply> getGameItems(GetGameItemsArgs request) const;
  dorvel::RpcCall<GrantGameAssetsReply> grantGameAssets(GrantGameAssetsArgs request) const;
  dorvel::RpcCall<GetTemplateReply> getTemplates(GetTemplateArgs request) const;

 private:
  explicit GatewayClient(std::shared_ptr<const GatewayConnection> connection);

  std::shared_ptr<const GatewayConnection> connection_;
};

}  // namespace korvan
