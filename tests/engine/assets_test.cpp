/*
 * Checks how an asset name becomes file contents. The folder comes from VELLIX_ASSETS_DIR or,
 * failing that, from the executable's place, and read resolves names below it, giving either the
 * bytes or an error with a message. The fixture points the variable at a temporary folder that its
 * tests fill before reading.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <QTemporaryDir>

#include "engine/assets/assets.h"
#include "tests/support/test_support.h"

namespace engine::assets {
namespace {

class EngineAssets : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(dir_.isValid());
    root_ = std::filesystem::path(dir_.path().toStdString());
    assets_.emplace("VELLIX_ASSETS_DIR", root_.string());
  }

  QTemporaryDir dir_;
  std::filesystem::path root_;
  std::optional<vellix::test::ScopedVariable> assets_;
};

TEST_F(EngineAssets, ReadsAnAssetFromTheOverriddenFolder) {
  std::filesystem::create_directories(root_ / "assets");
  // The zero byte is added as a char because a string literal would end there, and with 0xff it
  // shows that the file is read as raw bytes.
  const std::string pem = std::string("-----BEGIN CERTIFICATE-----\n") + '\0' + "\xff binary\n";
  vellix::test::writeFile(root_ / "assets" / "cacert.pem", pem);

  EXPECT_EQ(resourcesDirectory(), root_);
  const AssetBytes asset = read("assets/cacert.pem");
  ASSERT_TRUE(asset) << asset.message;
  EXPECT_EQ(*asset.bytes, pem);
  EXPECT_FALSE(asset.error.has_value());

  vellix::test::writeFile(root_ / "empty.txt", "");
  const AssetBytes empty = read("empty.txt");
  // An empty file is a success: the result tests true because bytes is set, though it holds
  // nothing.
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty.bytes->empty());
}

TEST_F(EngineAssets, MissingAssetIsAClearError) {
  // The second name exists but is a folder, which is reported the same way.
  const std::vector<std::string> missing = {"assets/none.pem", "assets"};
  std::filesystem::create_directories(root_ / "assets");
  for (const auto& name : missing) {
    const AssetBytes asset = read(name);
    EXPECT_FALSE(asset) << name;
    EXPECT_EQ(asset.error, AssetBytes::Error::notFound) << name;
    EXPECT_NE(asset.message.find(name), std::string::npos) << asset.message;
  }
}

TEST_F(EngineAssets, RefusesNamesThatLeaveTheFolder) {
  // A file outside the assets folder that each refused name would otherwise reach.
  std::filesystem::create_directories(root_ / "inside");
  assets_.emplace("VELLIX_ASSETS_DIR", (root_ / "inside").string());
  vellix::test::writeFile(root_ / "secret.txt", "secret");
  vellix::test::writeFile(root_ / "inside" / "ok.txt", "ok");

  // The second name goes down one level and up two, ending at the same secret as the first. The
  // last keeps its zero byte through the explicit length of 7; a C file call would stop at "ok".
  const std::vector<std::string> refused = {
      "../secret.txt", "assets/../../secret.txt", "..", (root_ / "secret.txt").string(), "", std::string("ok\0.txt", 7),
  };
  for (const auto& name : refused) {
    const AssetBytes asset = read(name);
    EXPECT_FALSE(asset) << name;
    EXPECT_EQ(asset.error, AssetBytes::Error::invalidName) << name;
  }
  EXPECT_TRUE(read("ok.txt"));
  EXPECT_TRUE(read("./ok.txt"));
}

TEST(EngineAssetsLocation, DefaultsToResourcesBesideTheExecutablesFolder) {
  const auto executable = std::filesystem::read_symlink("/proc/self/exe");
  {
    vellix::test::ScopedVariable unset("VELLIX_ASSETS_DIR", std::nullopt);
    // For /opt/app/bin/tool this gives /opt/app/Resources.
    EXPECT_EQ(resourcesDirectory(), executable.parent_path().parent_path() / "Resources");
  }
  // An empty value counts as not set.
  vellix::test::ScopedVariable empty("VELLIX_ASSETS_DIR", "");
  EXPECT_EQ(resourcesDirectory(), executable.parent_path().parent_path() / "Resources");
}

}  // namespace
}  // namespace engine::assets
