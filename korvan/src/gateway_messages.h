#pragma once

// The gateway's requests and replies, declared only: a header that names them stays free of
// protobuf. A source that builds or reads one includes korvan/src/gateway.pb.h.

#include <string>

namespace korvan {

// The largest reply the gateway client takes in.
inline constexpr int kMaxReplyBytes = 64 * 1024 * 1024;

// A reply kept in its wire form, for a reply whose reader takes it in piece by piece instead of as
// one message: the desktop version's manifest lists every installed file, and parsed whole it
// takes several times the memory of its bytes.
template <typename Reply>
struct Encoded {
  std::string bytes;
};

}  // namespace korvan

class SignInArgs;
class SignInReply;
class CheckTokenArgs;
class CheckTokenReply;
class GetUserArgs;
class GetUserReply;
class RequestTokenArgs;
class RequestTokenReply;
class ChangeUsernameArgs;
class ChangeUsernameReply;
class ChangeUserInfoArgs;
class ChangeUserInfoReply;
class GetProfileArgs;
class GetProfileReply;
class FeedbackArgs;
class FeedbackReply;
class GetMediaPresignedUrlArgs;
class GetMediaPresignedUrlReply;
class GetDesktopVersionArgs;
class GetDesktopVersionReply;
class GetGamesArgs;
class GetGamesReply;
class GetGameByIdArgs;
class GetGameByIdReply;
class GetGameByUuidArgs;
class GetGameByUuidReply;
class SearchGameByIdArgs;
class SearchGameByIdReply;
class ExploreGamesArgs;
class ExploreGamesReply;
class IncreaseGameViewCountArgs;
class IncreaseGameViewCountReply;
class CreateDraftGameArgs;
class CreateDraftGameReply;
class UpdateGameInfoArgs;
class UpdateGameInfoReply;
class PublishDraftGameArgs;
class PublishDraftGameReply;
class DeleteDraftGameArgs;
class DeleteDraftGameReply;
class BackupToDraftGameArgs;
class BackupToDraftGameReply;
class DeprecatePublishGameArgs;
class DeprecatePublishGameReply;
class DeleteGameArgs;
class DeleteGameReply;
class BatchDeleteGameArgs;
class BatchDeleteGameReply;
class RefreshGuidArgs;
class RefreshGuidReply;
class GetGameItemsArgs;
class GetGameItemsReply;
class GrantGameAssetsArgs;
class GrantGameAssetsReply;
class GetTemplateArgs;
class GetTemplateReply;
