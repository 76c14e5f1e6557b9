/*
 * Checks that a plugin registry runs each registration entry at once and in the order given, hands
 * it the host's window, textures and messenger, and keeps plugin instances alive until the
 * registry goes away. The test plugins write to a shared log and EchoPlugin counts its live
 * instances, so order and lifetime can be read afterwards. Calls travel over a MessengerLink:
 * handlers sit on its plugins() end, and the test invokes them from application().
 */
#include <gtest/gtest.h>

#include <QCoro/QCoroTask>
#include <QWidget>

#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "engine/channels/method_channel.h"
#include "engine/plugins/plugin_registrar.h"
#include "tests/support/test_support.h"

namespace engine {
namespace {

// Created on first use and shared by all tests in the process, which is why the fixture clears it
// before each one.
std::vector<std::string>& registrationLog() {
  static std::vector<std::string> log;
  return log;
}

// Plugins as a host registers them: an entry that makes a channel and keeps an instance.
class EchoPlugin : public Plugin {
 public:
  static void registerWithRegistrar(PluginRegistrar& registrar) {
    registrationLog().push_back("EchoPlugin:" + registrar.key());
    auto plugin = std::make_unique<EchoPlugin>();
    plugin->window = registrar.window();
    plugin->textures = &registrar.textures();
    // The channel is a temporary that is gone after this statement, so the handler has to live on
    // in the messenger; the echo call in the first test relies on that.
    MethodChannel("test/echo", registrar.messenger())
        .setMethodCallHandler(
            [](const MethodCall& call, std::unique_ptr<MethodReply> reply) { reply->success(call.arguments); });
    ++instances;
    // Ownership moves to the registrar here, so the plugin pointer must not be used afterwards.
    registrar.addPlugin(std::move(plugin));
  }

  ~EchoPlugin() override {
    --instances;
    registrationLog().push_back("~EchoPlugin");
  }

  static int instances;
  QWidget* window = nullptr;
  TextureRegistry* textures = nullptr;
};
int EchoPlugin::instances = 0;

// Has the registration entry but no instance and no Plugin base, showing that the registry needs
// only the static function.
class StatelessPlugin {
 public:
  static void registerWithRegistrar(PluginRegistrar& registrar) {
    registrationLog().push_back("StatelessPlugin:" + registrar.key());
  }
};

class EnginePlugins : public ::testing::Test {
 protected:
  void SetUp() override { registrationLog().clear(); }

  // Fixture members outlive the registry that a test creates in its body, so what the registry
  // hands out stays valid.
  MessengerLink link;
  TextureRegistry textures;
  QWidget window;
};

TEST_F(EnginePlugins, RegistersInTheOrderGivenAndHandsOutTheHostsParts) {
  {
    // The inner scope destroys the registry before the final checks, which look at what its
    // destruction did.
    PluginRegistry registry(link.plugins(), textures, &window);
    registry.registerPlugin<StatelessPlugin>("ChromiumPlugin");
    registry.registerPlugin<EchoPlugin>("SealPlugin");
    registry.registerPlugin<StatelessPlugin>("ZynPlugin");

    EXPECT_EQ(registry.registeredKeys(), (std::vector<std::string>{"ChromiumPlugin", "SealPlugin", "ZynPlugin"}));
    EXPECT_EQ(registrationLog(), (std::vector<std::string>{"StatelessPlugin:ChromiumPlugin", "EchoPlugin:SealPlugin",
                                                           "StatelessPlugin:ZynPlugin"}));
    EXPECT_TRUE(registry.hasPlugin("SealPlugin"));
    EXPECT_FALSE(registry.hasPlugin("DorvelConcomitancePlugin"));
    EXPECT_EQ(EchoPlugin::instances, 1);

    // The plugin's channel answers the application.
    const MethodResult result =
        vellix::test::await(MethodChannel("test/echo", link.application()).invokeMethod("echo", int64_t{77}));
    ASSERT_TRUE(result.isSuccess());
    EXPECT_EQ(result.value, EncodableValue(int64_t{77}));
  }
  // The registry kept the instance alive until it went away.
  EXPECT_EQ(EchoPlugin::instances, 0);
  EXPECT_EQ(registrationLog().back(), "~EchoPlugin");
}

TEST_F(EnginePlugins, RegistrarGivesTheWindowAndTextures) {
  PluginRegistry registry(link.plugins(), textures, &window);
  PluginRegistrar& registrar = registry.registrarForPlugin("DorvelConcomitancePlugin");
  EXPECT_EQ(registrar.key(), "DorvelConcomitancePlugin");
  EXPECT_EQ(registrar.window(), &window);
  // Compares addresses: the registrar must hand out the host's own objects and not copies.
  EXPECT_EQ(&registrar.textures(), &textures);
  EXPECT_EQ(&registrar.messenger(), &link.plugins());
}

TEST_F(EnginePlugins, AKeyRegistersOnce) {
  PluginRegistry registry(link.plugins(), textures, &window);
  registry.registerPlugin<StatelessPlugin>("SealPlugin");
  EXPECT_THROW(registry.registerPlugin<StatelessPlugin>("SealPlugin"), std::logic_error);
  // The refused second registration must leave the first in place and add no second key.
  EXPECT_EQ(registry.registeredKeys(), std::vector<std::string>{"SealPlugin"});
}

}  // namespace
}  // namespace engine
