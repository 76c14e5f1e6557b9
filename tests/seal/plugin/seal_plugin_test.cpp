/*
 * Builds a plugin registry on the plugin end of a messenger link, registers the plugin and calls
 * its "seal" channel from the application end of the same link. Calls have to come back as not
 * implemented, whatever the method name or argument, even after the registry is destroyed. A
 * separate check looks for libseal.so in the running process.
 */
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <QCoro/QCoroTask>
#include <QWidget>

#include <cstdint>
#include <string>

#include "engine/channels/method_channel.h"
#include "engine/plugins/plugin_registrar.h"
#include "seal/plugin/seal_plugin.h"
#include "tests/support/test_support.h"

namespace {

class SealPluginTest : public ::testing::Test {
 protected:
  engine::MethodResult call(const std::string& method, const engine::EncodableValue& arguments = {}) {
    return vellix::test::await(engine::MethodChannel("seal", link_.application()).invokeMethod(method, arguments));
  }

  engine::MessengerLink link_;
  engine::TextureRegistry textures_;
  QWidget window_;
};

TEST_F(SealPluginTest, LibsealIsLoadedWithThePlugin) {
  // RTLD_NOLOAD never loads anything: it yields a handle only if the library is already in the
  // process. That handle counts as a reference, which dlclose gives back.
  void* loaded = ::dlopen("libseal.so", RTLD_NOW | RTLD_NOLOAD);
  ASSERT_NE(loaded, nullptr) << "libseal.so is not a dependency of the plugin's program";
  ::dlclose(loaded);
}

TEST_F(SealPluginTest, AnswersEveryCallAsNotImplemented) {
  engine::PluginRegistry registry(link_.plugins(), textures_, &window_);
  registry.registerPlugin<SealPlugin>("SealPlugin");
  EXPECT_EQ(registry.registeredKeys(), std::vector<std::string>{"SealPlugin"});

  const engine::EncodableValue argumentsCases[] = {
      {}, engine::EncodableValue(int64_t{7}), engine::EncodableValue(std::string("seal.json"))};
  for (const char* method : {"seal_verify", "verify", "", "getPlatformVersion"}) {
    for (const auto& arguments : argumentsCases) {
      const engine::MethodResult result = call(method, arguments);
      EXPECT_TRUE(result.isNotImplemented()) << method;
    }
  }
}

// The plugin takes its handler away when it goes, so a late call finds no dangling instance.
TEST_F(SealPluginTest, CallsAfterTheRegistryIsGoneStillGetAnAnswer) {
  {
    // The registry dies with this block while link_ lives on in the fixture, so the second call
    // travels over a working link.
    engine::PluginRegistry registry(link_.plugins(), textures_, &window_);
    registry.registerPlugin<SealPlugin>("SealPlugin");
    EXPECT_TRUE(call("anything").isNotImplemented());
  }
  EXPECT_TRUE(call("anything").isNotImplemented());
}

}  // namespace
