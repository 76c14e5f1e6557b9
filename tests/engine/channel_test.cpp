/*
 * Exercises the message link between the application and the plugins, and the method calls built
 * on it. Bytes sent at one end go through the event loop to the handler registered under that
 * channel name at the other end, and the reply comes back the same way. MethodChannel encodes a
 * call into such a message and decodes the reply into a success, an error or not implemented.
 * Nothing arrives until the loop runs, so the tests wait with waitUntil or await before they look
 * at results.
 */
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QCoro/QCoroTask>

#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "engine/channels/binary_messenger.h"
#include "engine/channels/method_channel.h"
#include "tests/support/test_support.h"

namespace engine {
namespace {

using vellix::test::waitUntil;

class EngineChannels : public ::testing::Test {
 protected:
  // Runs the call as the application would, in a coroutine on the UI loop, and waits for it.
  MethodResult invoke(const MethodChannel& channel, std::string method, EncodableValue arguments = {}) {
    return vellix::test::await(channel.invokeMethod(std::move(method), std::move(arguments)));
  }

  MessengerLink link;
};

TEST_F(EngineChannels, MessageWithoutHandlerGetsTheEmptyReply) {
  // The optional tells an empty reply, which is expected here, from no reply at all.
  std::optional<Bytes> reply;
  link.application().send("nobody", {0x01}, [&](const Bytes& bytes) { reply = bytes; });
  ASSERT_TRUE(waitUntil([&] { return reply.has_value(); }));
  EXPECT_TRUE(reply->empty());
}

TEST_F(EngineChannels, DeliveryAndReplyAreQueuedNeverReentrant) {
  std::vector<std::string> events;
  link.plugins().setMessageHandler("echo", [&](const Bytes& message, BinaryReply reply) {
    events.push_back("handler");
    reply(message);
    events.push_back("after reply");
  });
  std::optional<Bytes> answer;
  link.application().send("echo", {0x07}, [&](const Bytes& bytes) {
    events.push_back("reply");
    answer = bytes;
  });
  events.push_back("after send");
  ASSERT_TRUE(waitUntil([&] { return answer.has_value(); }));
  // Direct delivery would put "handler" before "after send", and a direct reply would put "reply"
  // before "after reply". Callers can therefore finish their own work after send before a callback
  // runs.
  EXPECT_EQ(events, (std::vector<std::string>{"after send", "handler", "after reply", "reply"}));
  EXPECT_EQ(*answer, Bytes{0x07});
}

TEST_F(EngineChannels, MessagesArriveInTheOrderSent) {
  std::vector<uint8_t> received;
  link.plugins().setMessageHandler("order", [&](const Bytes& message, BinaryReply reply) {
    received.push_back(message.at(0));
    reply({});
  });
  for (uint8_t i = 0; i < 10; ++i) link.application().send("order", {i});
  ASSERT_TRUE(waitUntil([&] { return received.size() == 10; }));
  EXPECT_EQ(received, (std::vector<uint8_t>{0, 1, 2, 3, 4, 5, 6, 7, 8, 9}));
}

TEST_F(EngineChannels, EachSideHasItsOwnHandlersForTheSameChannelName) {
  std::vector<std::string> seen;
  link.plugins().setMessageHandler("both", [&](const Bytes&, BinaryReply reply) {
    seen.push_back("plugins");
    reply({0x01});
  });
  link.application().setMessageHandler("both", [&](const Bytes&, BinaryReply reply) {
    seen.push_back("application");
    reply({0x02});
  });
  std::vector<Bytes> replies;
  link.application().send("both", {}, [&](const Bytes& bytes) { replies.push_back(bytes); });
  link.plugins().send("both", {}, [&](const Bytes& bytes) { replies.push_back(bytes); });
  ASSERT_TRUE(waitUntil([&] { return replies.size() == 2; }));
  // The application's message reaches the plugins' handler and the other way round, so a handler
  // does not see what its own side sends.
  EXPECT_EQ(seen, (std::vector<std::string>{"plugins", "application"}));
  EXPECT_EQ(replies, (std::vector<Bytes>{{0x01}, {0x02}}));
}

TEST_F(EngineChannels, RemovedHandlerNoLongerAnswers) {
  link.plugins().setMessageHandler("gone", [](const Bytes&, BinaryReply reply) { reply({0x01}); });
  link.plugins().setMessageHandler("gone", {});
  std::optional<Bytes> reply;
  link.application().send("gone", {}, [&](const Bytes& bytes) { reply = bytes; });
  ASSERT_TRUE(waitUntil([&] { return reply.has_value(); }));
  EXPECT_TRUE(reply->empty());
}

TEST_F(EngineChannels, MethodCallRoundTripsValues) {
  MethodChannel plugin("vellix/test", link.plugins());
  std::optional<MethodCall> received;
  plugin.setMethodCallHandler([&](const MethodCall& call, std::unique_ptr<MethodReply> reply) {
    received = call;
    // 1 << 33 is 8589934592, too large for 32 bits, so the id shows that the wider integer type
    // survives the encoding.
    reply->success(EncodableMap{{"id", int64_t{1} << 33}, {"echo", call.arguments}});
  });
  MethodChannel app("vellix/test", link.application());
  const EncodableValue arguments = EncodableMap{{"url", "https://example.com/ü"}, {"dpr", 2.0}, {"width", 640}};
  const MethodResult result = invoke(app, "chromium_view", arguments);

  ASSERT_TRUE(received.has_value());
  EXPECT_EQ(received->method, "chromium_view");
  EXPECT_EQ(received->arguments, arguments);
  ASSERT_TRUE(result.isSuccess());
  const auto& map = result.value.get<EncodableMap>();
  EXPECT_EQ(map.at("id"), EncodableValue(int64_t{1} << 33));
  EXPECT_EQ(map.at("echo"), arguments);
}

TEST_F(EngineChannels, MethodCallAnswersErrorNotImplementedAndNoHandler) {
  MethodChannel plugin("vellix/test", link.plugins());
  plugin.setMethodCallHandler([](const MethodCall& call, std::unique_ptr<MethodReply> reply) {
    if (call.method == "fail") {
      reply->error("bad_thing", "it went wrong", EncodableList{int32_t{3}});
    } else if (call.method == "fail quietly") {
      // With just a code given, the message must arrive as absent and not as an empty string, and
      // the details as null.
      reply->error("quiet");
    } else {
      reply->notImplemented();
    }
  });
  MethodChannel app("vellix/test", link.application());

  const MethodResult error = invoke(app, "fail");
  ASSERT_TRUE(error.isError());
  EXPECT_EQ(error.error.code, "bad_thing");
  EXPECT_EQ(error.error.message, "it went wrong");
  EXPECT_EQ(error.error.details, EncodableValue(EncodableList{int32_t{3}}));

  const MethodResult quiet = invoke(app, "fail quietly");
  ASSERT_TRUE(quiet.isError());
  EXPECT_EQ(quiet.error.message, std::nullopt);
  EXPECT_TRUE(quiet.error.details.isNull());

  EXPECT_TRUE(invoke(app, "unknown").isNotImplemented());
  // Nothing is registered on this channel, so the messenger gives the empty reply and the method
  // channel reports that as not implemented.
  EXPECT_TRUE(invoke(MethodChannel("vellix/nobody", link.application()), "anything").isNotImplemented());
}

TEST_F(EngineChannels, LateAnswerArrivesWhenGiven) {
  MethodChannel plugin("dorvel/concomitance", link.plugins());
  // Keeping the reply lets the handler return without answering; the call stays open until the
  // reply is used or destroyed.
  std::unique_ptr<MethodReply> parked;
  plugin.setMethodCallHandler(
      [&](const MethodCall&, std::unique_ptr<MethodReply> reply) { parked = std::move(reply); });

  MethodChannel app("dorvel/concomitance", link.application());
  std::optional<MethodResult> result;
  app.invokeMethod("listen_next_deeplink", {}, [&](MethodResult r) { result = std::move(r); });
  ASSERT_TRUE(waitUntil([&] { return parked != nullptr; }));
  // Gives the loop a turn, so that an answer sent too early would show up in the next check.
  QCoreApplication::processEvents();
  EXPECT_FALSE(result.has_value());

  parked->success("vellix://dorvel/game/abc");
  // answered() is true at once, while the result still has to come back through the loop.
  EXPECT_TRUE(parked->answered());
  ASSERT_TRUE(waitUntil([&] { return result.has_value(); }));
  ASSERT_TRUE(result->isSuccess());
  EXPECT_EQ(result->value, EncodableValue("vellix://dorvel/game/abc"));
}

TEST_F(EngineChannels, AwaitedCallResumesOnALateAnswer) {
  MethodChannel plugin("vellix/late", link.plugins());
  std::unique_ptr<MethodReply> parked;
  plugin.setMethodCallHandler(
      [&](const MethodCall&, std::unique_ptr<MethodReply> reply) { parked = std::move(reply); });
  MethodChannel app("vellix/late", link.application());

  std::optional<MethodResult> result;
  // The channel is taken by value so that it lives in the coroutine's frame across the suspension;
  // out is a reference and must outlive the call.
  auto waiter = [](MethodChannel channel, std::optional<MethodResult>& out) -> QCoro::Task<> {
    out = co_await channel.invokeMethod("next_call");
  };
  // QCoro tasks start at once, so the call is already sent when this returns.
  auto task = waiter(app, result);
  ASSERT_TRUE(waitUntil([&] { return parked != nullptr; }));
  EXPECT_FALSE(result.has_value());
  parked->success(int32_t{5});
  ASSERT_TRUE(waitUntil([&] { return result.has_value(); }));
  EXPECT_EQ(result->value, EncodableValue(int32_t{5}));
}

TEST_F(EngineChannels, DroppedReplyAnswersNotImplemented) {
  MethodChannel plugin("vellix/drop", link.plugins());
  std::unique_ptr<MethodReply> parked;
  plugin.setMethodCallHandler([&](const MethodCall&, std::unique_ptr<MethodReply> reply) {
    // A newer call replaces the parked one, which is released unanswered.
    parked = std::move(reply);
  });
  MethodChannel app("vellix/drop", link.application());
  std::optional<MethodResult> first;
  app.invokeMethod("listen", {}, [&](MethodResult r) { first = std::move(r); });
  ASSERT_TRUE(waitUntil([&] { return parked != nullptr; }));
  // Storing the second reply destroys the first, and that answers the first call as not
  // implemented. Without it, the first caller would wait for ever.
  app.invokeMethod("listen", {}, [](MethodResult) {});
  ASSERT_TRUE(waitUntil([&] { return first.has_value(); }));
  EXPECT_TRUE(first->isNotImplemented());
}

TEST_F(EngineChannels, AnsweringTwiceIsAProgrammingError) {
  MethodChannel plugin("vellix/twice", link.plugins());
  bool threw = false;
  plugin.setMethodCallHandler([&](const MethodCall&, std::unique_ptr<MethodReply> reply) {
    reply->success();
    // The second answer throws, and the first stands. The exception is caught inside the handler
    // so that it does not leave through the messenger.
    try {
      reply->notImplemented();
    } catch (const std::logic_error&) {
      threw = true;
    }
  });
  const MethodResult result = invoke(MethodChannel("vellix/twice", link.application()), "once");
  EXPECT_TRUE(threw);
  EXPECT_TRUE(result.isSuccess());
}

TEST_F(EngineChannels, MalformedCallAndReplyBytesBecomeErrors) {
  MethodChannel plugin("vellix/raw", link.plugins());
  bool handlerRan = false;
  plugin.setMethodCallHandler([&](const MethodCall&, std::unique_ptr<MethodReply> reply) {
    handlerRan = true;
    reply->success();
  });
  std::optional<Bytes> reply;
  // Goes past the method channel's encoder to deliver bytes that do not decode as a call. The
  // caller still gets an answer, an error envelope decoded by hand below, instead of waiting for
  // one.
  link.application().send("vellix/raw", {0x03, 0x01}, [&](const Bytes& bytes) { reply = bytes; });
  ASSERT_TRUE(waitUntil([&] { return reply.has_value(); }));
  EXPECT_FALSE(handlerRan);
  const MethodResult decoded = StandardMethodCodec::instance().decodeEnvelope(*reply);
  ASSERT_TRUE(decoded.isError());
  EXPECT_EQ(decoded.error.code, "malformed_call");

  // The opposite case: the call is well formed and the reply is not, so the error is made on the
  // calling side.
  link.plugins().setMessageHandler("vellix/garbage", [](const Bytes&, BinaryReply answer) { answer({0x09}); });
  const MethodResult garbage = invoke(MethodChannel("vellix/garbage", link.application()), "x");
  ASSERT_TRUE(garbage.isError());
  EXPECT_EQ(garbage.error.code, kMalformedReplyCode);
}

TEST(EngineMessengerLink, MessagesInFlightWhenTheLinkGoesAwayGetTheEmptyReply) {
  // Declared outside the block because the reply callback writes here after the link has been
  // destroyed.
  std::optional<Bytes> reply;
  bool handled = false;
  {
    MessengerLink link;
    link.plugins().setMessageHandler("late", [&](const Bytes&, BinaryReply answer) {
      handled = true;
      answer({0x01});
    });
    // The loop does not run before the block ends, so the message is still queued when the link is
    // destroyed. The handler must be skipped, yet the sender is answered so that it does not wait
    // for ever.
    link.application().send("late", {}, [&](const Bytes& bytes) { reply = bytes; });
  }
  ASSERT_TRUE(waitUntil([&] { return reply.has_value(); }));
  EXPECT_FALSE(handled);
  EXPECT_TRUE(reply->empty());
}

}  // namespace
}  // namespace engine
