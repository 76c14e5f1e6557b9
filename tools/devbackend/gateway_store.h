#pragma once

#include <grpcpp/support/status.h>

#include <chrono>
#include <deque>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "korvan/src/gateway.pb.h"

namespace vellix::devbackend {

// The development gateway's data and the rules of every method. Thread-safe: each method runs under
// one lock. Methods that need a signed-in user take the caller's user id (already authenticated).
class GatewayStore {
 public:
  using Clock = std::function<std::chrono::system_clock::time_point()>;
  struct Limits {
    std::size_t uploadMaxBytes;
    std::size_t mediaMaxBytes;
  };

  // Throws std::runtime_error (or a JSON error) on a fixture or sessions file it cannot use; the
  // caller turns that into a start failure. `filesBaseUrl` is the file server's origin
  // ("https://127.0.0.1:1234"). With a `sessionsFile`, the issued tokens outlive the store: they are
  // read from it at start and written to it (mode 0600, digests only) whenever one is issued.
  GatewayStore(const nlohmann::json& fixture, const std::string& filesBaseUrl, const std::filesystem::path& releaseRoot,
               Limits limits, Clock clock, std::filesystem::path sessionsFile = {});

  std::optional<std::string> userForToken(const std::string& token) const;

  grpc::Status signIn(const SignInArgs& request, SignInReply* reply);
  grpc::Status checkToken(const CheckTokenArgs& request, CheckTokenReply* reply);
  grpc::Status getUser(const GetUserArgs& request, GetUserReply* reply);
  grpc::Status requestToken(const std::string& caller, const RequestTokenArgs& request, RequestTokenReply* reply);
  grpc::Status changeUsername(const std::string& caller, const ChangeUsernameArgs& request, ChangeUsernameReply* reply);
  grpc::Status changeUserInfo(const std::string& caller, const ChangeUserInfoArgs& request, ChangeUserInfoReply* reply);
  grpc::Status getProfile(const GetProfileArgs& request, GetProfileReply* reply);
  grpc::Status feedback(const std::string& caller, const FeedbackArgs& request, FeedbackReply* reply);
  grpc::Status getMediaPresignedUrl(const GetMediaPresignedUrlArgs& request, GetMediaPresignedUrlReply* reply);
  grpc::Status getDesktopVersion(const GetDesktopVersionArgs& request, GetDesktopVersionReply* reply);
  grpc::Status getGames(const std::string& caller, const GetGamesArgs& request, GetGamesReply* reply);
  grpc::Status getGameById(const GetGameByIdArgs& request, GetGameByIdReply* reply);
  grpc::Status getGameByUuid(const GetGameByUuidArgs& request, GetGameByUuidReply* reply);
  grpc::Status searchGameById(const SearchGameByIdArgs& request, SearchGameByIdReply* reply);
  grpc::Status exploreGames(const ExploreGamesArgs& request, ExploreGamesReply* reply);
  grpc::Status increaseGameViewCount(const IncreaseGameViewCountArgs& request, IncreaseGameViewCountReply* reply);
  grpc::Status createDraftGame(const std::string& caller, const CreateDraftGameArgs& request,
                               CreateDraftGameReply* reply);
  grpc::Status updateGameInfo(const std::string& caller, const UpdateGameInfoArgs& request, UpdateGameInfoReply* reply);
  grpc::Status publishDraftGame(const std::string& caller, const PublishDraftGameArgs& request,
                                PublishDraftGameReply* reply);
  grpc::Status deleteDraftGame(const std::string& caller, const DeleteDraftGameArgs& request,
                               DeleteDraftGameReply* reply);
  grpc::Status backupToDraftGame(const std::string& caller, const BackupToDraftGameArgs& request,
                                 BackupToDraftGameReply* reply);
  grpc::Status deprecatePublishGame(const std::string& caller, const DeprecatePublishGameArgs& request,
                                    DeprecatePublishGameReply* reply);
  grpc::Status deleteGame(const std::string& caller, const DeleteGameArgs& request, DeleteGameReply* reply);
  grpc::Status batchDeleteGame(const std::string& caller, const BatchDeleteGameArgs& request,
                               BatchDeleteGameReply* reply);
  grpc::Status refreshGuid(const std::string& caller, const RefreshGuidArgs& request, RefreshGuidReply* reply);
  grpc::Status getGameItems(const GetGameItemsArgs& request, GetGameItemsReply* reply);
  grpc::Status grantGameAssets(const std::string& caller, const GrantGameAssetsArgs& request,
                               GrantGameAssetsReply* reply);
  grpc::Status getTemplates(const GetTemplateArgs& request, GetTemplateReply* reply);

  // File server side. An upload is accepted once, with the signature its presigned address carries,
  // while it and all media together stay within the limits.
  enum class Upload { accepted, refused, tooLarge };
  Upload acceptUpload(const std::string& fileName, const std::string& signature, std::string bytes);
  std::optional<std::string> media(const std::string& fileName) const;
  std::vector<FeedbackArgs> feedbackReceived() const;
  // A release file by its path below "/releases/".
  std::optional<std::string> releaseFile(const std::string& path) const;

 private:
  struct Account {
    User user;
    std::string password;
    std::optional<std::chrono::system_clock::time_point> usernameChanged;
  };
  // One space: its versions, in the order they were made.
  struct Space {
    std::vector<Game> versions;
    std::vector<GameAssetItem> items;
  };

  Account* findAccount(const std::string& userId);
  Space* findSpace(const std::string& gameId);
  // The caller's space, or a refusal written into `code`.
  Space* ownedSpace(const std::string& caller, const std::string& gameId, std::string& code);
  std::string issueToken(const std::string& userId);
  void loadSessions();
  void saveSessions() const;
  void loadManifest(const nlohmann::json& manifest, const std::filesystem::path& releaseRoot);
  void generateSpaces(const nlohmann::json& generated);
  google::protobuf::Timestamp now() const;

  mutable std::mutex mutex_;
  std::string filesBaseUrl_;
  Limits limits_;
  Clock clock_;
  std::vector<Account> accounts_;
  std::filesystem::path sessionsFile_;
  std::map<std::string, std::string> tokens_;                  // SHA-256 of the token (hex) -> user id
  std::vector<std::pair<std::string, Space>> spaces_;          // space id -> space, in fixture order
  std::vector<std::pair<int, Template>> templates_;            // priority, template
  std::map<std::string, std::set<std::string>> grantedItems_;  // user id -> item ids
  std::vector<FeedbackArgs> feedback_;
  GetDesktopVersionReply linuxManifest_;
  std::map<std::string, std::string> releaseFiles_;      // "<component>/<version>/<path>" -> bytes
  std::map<std::string, std::string> uploadSignatures_;  // file name -> signature
  std::deque<std::string> pendingUploads_;               // file names with a signature, oldest first
  std::map<std::string, std::string> media_;             // file name -> bytes
  std::size_t mediaBytes_ = 0;
};

}  // namespace vellix::devbackend
