#pragma once

#include <gtest/gtest.h>

#include <QWidget>

#include <memory>
#include <optional>
#include <string>

#include "chromium/kit/fake_backend.h"
#include "chromium/plugin/chromium_plugin.h"
#include "chromium/plugin/kit_lifecycle.h"
#include "engine/channels/method_channel.h"
#include "engine/plugins/plugin_registrar.h"
#include "tests/support/test_support.h"

namespace chromium::test {

inline engine::EncodableValue key(const char* name) { return engine::EncodableValue(name); }

// The plugin as the host sets it up, on the fake kit, reached by the application over the real
// channels.
class BrowserPluginTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(startKit(fake, {"Vellix"}), 0);
    ASSERT_EQ(kitState(), KitState::running);
    registry.registerPlugin<ChromiumPlugin>("ChromiumPlugin");
  }

  // The full quit path with no pause between drain passes, to keep the tests quick.
  void TearDown() override { stopKit(std::chrono::milliseconds(0)); }

  engine::MethodResult call(const std::string& channel, const std::string& method,
                            engine::EncodableValue arguments = {}) {
    return vellix::test::await(
        engine::MethodChannel(channel, link.application()).invokeMethod(method, std::move(arguments)));
  }

  engine::MethodResult callPlugin(const std::string& method, engine::EncodableValue arguments = {}) {
    return call(ChromiumPlugin::kChannelName, method, std::move(arguments));
  }

  static engine::EncodableMap viewArguments(const std::string& url, int32_t width = 640, int32_t height = 480) {
    return {{key("url"), engine::EncodableValue(url)},         {key("width"), engine::EncodableValue(width)},
            {key("height"), engine::EncodableValue(height)},   {key("left"), engine::EncodableValue(int32_t{20})},
            {key("top"), engine::EncodableValue(int32_t{40})}, {key("dpr"), engine::EncodableValue(2.0)}};
  }

  // Creates a view and runs the slice in which the kit makes its browser.
  int64_t createView(const std::string& url = "https://tutorial.example.test/start") {
    const auto result = callPlugin("chromium_view", viewArguments(url));
    EXPECT_TRUE(result.isSuccess());
    const auto id = result.value.asInt64();
    EXPECT_TRUE(id.has_value());
    fake->doMessageLoopWork();
    return id.value_or(0);
  }

  std::shared_ptr<kit::FakeBackend> fake = std::make_shared<kit::FakeBackend>();
  engine::MessengerLink link;
  engine::TextureRegistry textures;
  // The host's main window (never shown here).
  QWidget window;
  engine::PluginRegistry registry{link.plugins(), textures, &window};
};

}  // namespace chromium::test
