// Every changing action of the main store against each way a call can end: accepted, refused by
// the service, the service unreachable, and no answer within the bound. Each answers a value, logs
// its exact line, and sends its analytics event whatever the outcome.
#include "dorvel/view/main_view/mobx/main_page_store.h"
#include "korvan/src/gateway.pb.h"
#include "tests/view/main_view/mobx/store_backend.h"

#include <grpcpp/support/status.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <tuple>

namespace {

using dorvel::main_view::MainPageStore;
using vellix::devbackend::ReceivedCall;
using vellix::devbackend::Script;
using vellix::test::accepting;
using vellix::test::await;

// A refusal carrying every text field the reply has: code X1, message M, detail D.
template <typename Reply>
std::string refusing() {
  Reply reply;
  if constexpr (requires { reply.set_code("X1"); }) reply.set_code("X1");
  if constexpr (requires { reply.set_message("M"); }) reply.set_message("M");
  if constexpr (requires { reply.set_detail("D"); }) reply.set_detail("D");
  return reply.SerializeAsString();
}

struct ChangingAction {
  const char* name;
  const char* method;
  const char* event;  // "" when the action sends none
  const char* logText;
  std::string accepted;
  std::string refused;
  const char* refusalLogged;  // what follows the log text for the refusal
  std::function<QCoro::Task<bool>(MainPageStore&)> run;
  std::function<void(const ReceivedCall&)> checkRequest;
};

// The case's name in test names, which stay the same from run to run.
void PrintTo(const ChangingAction& each, std::ostream* out) { *out << each.name; }

enum class Outcome { ok, refused, unavailable, timeout };

const char* nameOf(Outcome outcome) {
  switch (outcome) {
    case Outcome::ok: return "ok";
    case Outcome::refused: return "refused";
    case Outcome::unavailable: return "unavailable";
    case Outcome::timeout: return "timeout";
  }
  return "unknown";
}

void PrintTo(Outcome outcome, std::ostream* out) { *out << nameOf(outcome); }

std::vector<ChangingAction> changingActions() {
  const auto gameIdIs = [](auto field) { return [field](const ReceivedCall& call) { EXPECT_EQ(field(call), "g-1"); }; };
  return {
      {"publishGame", "PublishDraftGame", "publish_space_version",
       "publish draft game failed: code=", accepting<PublishDraftGameReply>(), refusing<PublishDraftGameReply>(),
       "X1, message=M, detail=D", [](MainPageStore& store) { return store.publishGame("g-1"); },
       gameIdIs([](const ReceivedCall& call) { return call.requestAs<PublishDraftGameArgs>().gameid(); })},
      {"grantAsset", "GrantGameAssets", "", "Grant game asset failed: code=", accepting<GrantGameAssetsReply>(),
       refusing<GrantGameAssetsReply>(), "X1, message=M",
       [](MainPageStore& store) {
         GameAssetItem boat, lantern;
         boat.set_id("item-boat");
         lantern.set_id("item-lantern");
         return store.grantAsset({boat, lantern});
       },
       [](const ReceivedCall& call) {
         const auto args = call.requestAs<GrantGameAssetsArgs>();
         EXPECT_EQ(std::vector<std::string>(args.itemid().begin(), args.itemid().end()),
                   (std::vector<std::string>{"item-boat", "item-lantern"}));
         EXPECT_EQ(args.userid(), "u-ann");
       }},
      {"backupToDraft", "BackupToDraftGame", "backup_space_to_draft",
       "backup to draft game failed: code=", accepting<BackupToDraftGameReply>(), refusing<BackupToDraftGameReply>(),
       "X1, message=M, detail=D", [](MainPageStore& store) { return store.backupToDraft("g-1"); },
       gameIdIs([](const ReceivedCall& call) { return call.requestAs<BackupToDraftGameArgs>().gameid(); })},
      {"deleteDraftGame", "DeleteDraftGame", "delete_space_version",
       "delete draft game failed: code=", accepting<DeleteDraftGameReply>(), refusing<DeleteDraftGameReply>(),
       "X1, message=M, detail=D", [](MainPageStore& store) { return store.deleteDraftGame("g-1"); },
       gameIdIs([](const ReceivedCall& call) { return call.requestAs<DeleteDraftGameArgs>().id(); })},
      {"deleteGame", "DeleteGame", "delete_space", "delete game failed: code=", accepting<DeleteGameReply>(),
       refusing<DeleteGameReply>(), "X1, message=M, detail=D",
       [](MainPageStore& store) { return store.deleteGame("g-1"); },
       gameIdIs([](const ReceivedCall& call) { return call.requestAs<DeleteGameArgs>().id(); })},
      {"deprecatePublishGame", "DeprecatePublishGame", "remove_space_version",
       "deprecate game failed: code=", accepting<DeprecatePublishGameReply>(), refusing<DeprecatePublishGameReply>(),
       "X1, message=M, detail=D", [](MainPageStore& store) { return store.deprecatePublishGame("g-1"); },
       gameIdIs([](const ReceivedCall& call) { return call.requestAs<DeprecatePublishGameArgs>().gameid(); })},
      {"saveDraftGameInfo", "UpdateGameInfo", "", "change game failed: code=", accepting<UpdateGameInfoReply>(),
       refusing<UpdateGameInfoReply>(), "X1, message=M, detail=D",
       [](MainPageStore& store) {
         return store.saveDraftGameInfo("g-1", "Forest", "Green", {"https://d/1"}, {"https://k/1"}, {"https://m/1"},
                                        12);
       },
       [](const ReceivedCall& call) {
         const auto args = call.requestAs<UpdateGameInfoArgs>();
         EXPECT_EQ(args.id(), "g-1");
         EXPECT_EQ(args.name(), "Forest");
         EXPECT_EQ(args.description(), "Green");
         ASSERT_EQ(args.defaulturl_size(), 1);
         EXPECT_EQ(args.defaulturl(0), "https://d/1");
         ASSERT_EQ(args.desktopurl_size(), 1);
         EXPECT_EQ(args.desktopurl(0), "https://k/1");
         ASSERT_EQ(args.mobileurl_size(), 1);
         EXPECT_EQ(args.mobileurl(0), "https://m/1");
         EXPECT_EQ(args.maxplayer(), 12);
         EXPECT_EQ(args.tag_size(), 0);
       }},
      {"refreshGuid", "RefreshGuid", "", "Refresh guid failed: code=", accepting<RefreshGuidReply>(),
       refusing<RefreshGuidReply>(), "X1, message=M",
       [](MainPageStore& store) -> QCoro::Task<bool> {
         Game game;
         game.set_id("g-1");
         co_return co_await store.refreshGuid(game);
       },
       gameIdIs([](const ReceivedCall& call) { return call.requestAs<RefreshGuidArgs>().gameid(); })},
      {"batchDeleteEmptyGame", "BatchDeleteGame", "",
       "batch delete game failed: code=", accepting<BatchDeleteGameReply>(), refusing<BatchDeleteGameReply>(), "",
       [](MainPageStore& store) {
         return store.batchDeleteEmptyGame({"g-1", "g-2"});
       },
       [](const ReceivedCall& call) {
         const auto args = call.requestAs<BatchDeleteGameArgs>();
         EXPECT_EQ(std::vector<std::string>(args.gameids().begin(), args.gameids().end()),
                   (std::vector<std::string>{"g-1", "g-2"}));
       }},
      {"feedback", "Feedback", "", "feedback failed: code=", accepting<FeedbackReply>(), refusing<FeedbackReply>(),
       "X1, message=M",
       [](MainPageStore& store) { return store.feedback("BUG", "It broke.", {"https://media/a.png"}); },
       [](const ReceivedCall& call) {
         const auto args = call.requestAs<FeedbackArgs>();
         EXPECT_EQ(args.category(), "BUG");
         EXPECT_EQ(args.message(), "It broke.");
         EXPECT_EQ(args.email(), "ann@example.test");
         EXPECT_EQ(args.type(), "DESKTOP");
         ASSERT_EQ(args.screenshots_size(), 1);
         EXPECT_EQ(args.screenshots(0), "https://media/a.png");
       }},
  };
}

class ChangingActionTest : public vellix::test::StoreBackendTest,
                           public ::testing::WithParamInterface<std::tuple<ChangingAction, Outcome>> {};

TEST_P(ChangingActionTest, AnswersLogsAndSendsItsEvent) {
  const auto& [action, outcome] = GetParam();
  switch (outcome) {
    case Outcome::ok: gateway_->script(action.method, Script{std::nullopt, action.accepted}); break;
    case Outcome::refused: gateway_->script(action.method, Script{std::nullopt, action.refused}); break;
    case Outcome::unavailable:
      gateway_->script(action.method, Script{grpc::Status(grpc::StatusCode::UNAVAILABLE, "down")});
      break;
    case Outcome::timeout:
      gateway_->script(action.method, Script{std::nullopt, std::nullopt, {}, true});
      boundGatewayCallsShort();
      break;
  }
  MainPageStore store(app().globalStore(), app().userSession().scope());
  const bool answer = await(action.run(store), std::chrono::seconds(10));

  EXPECT_EQ(answer, outcome == Outcome::ok);
  const auto calls = gateway_->calls(action.method);
  ASSERT_EQ(calls.size(), 1u);
  action.checkRequest(calls[0]);

  std::string expectedLine;
  if (outcome == Outcome::refused) expectedLine = std::string(action.logText) + action.refusalLogged;
  if (outcome == Outcome::unavailable) expectedLine = std::string(action.logText) + "__network__error__";
  if (outcome == Outcome::timeout) expectedLine = std::string(action.logText) + "__timeout__";
  const auto logged = newLogLinesStartingWith(action.logText);
  EXPECT_EQ(logged, expectedLine.empty() ? std::vector<std::string>{} : std::vector<std::string>{expectedLine});
  if (*action.event != '\0') {
    const auto event = collectedEvent(action.event);
    ASSERT_TRUE(event) << action.event;
    EXPECT_NE(event->find("&ep.user_id=u-ann"), std::string::npos) << *event;
  }
}

INSTANTIATE_TEST_SUITE_P(Table, ChangingActionTest,
                         ::testing::Combine(::testing::ValuesIn(changingActions()),
                                            ::testing::Values(Outcome::ok, Outcome::refused, Outcome::unavailable,
                                                              Outcome::timeout)),
                         [](const ::testing::TestParamInfo<std::tuple<ChangingAction, Outcome>>& info) {
                           return std::string(std::get<0>(info.param).name) + "_" + nameOf(std::get<1>(info.param));
                         });

}  // namespace
