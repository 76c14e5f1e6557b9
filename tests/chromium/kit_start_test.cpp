/*
 * Checks the start-up rules of the kit: which command-line arguments survive into the settings,
 * when the sandbox is off, where the backend library is looked for and how a failed load is
 * reported. The switch rules run as a table, one test for each row, against settingsForProcess. No
 * kit is started; the loader tests call loadBackend with libraries that it must refuse.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "chromium/kit/kit_start.h"

namespace chromium::kit {
namespace {

struct SwitchCase {
  const char* name;
  std::string argument;
  bool reachesKit;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// SwitchCase.
void PrintTo(const SwitchCase& row, std::ostream* out) { *out << row.name; }

class KitSwitches : public ::testing::TestWithParam<SwitchCase> {};

TEST_P(KitSwitches, OnlyKnownSwitchesWithPlainValuesReachTheKit) {
  const Settings settings = settingsForProcess({"/opt/Vellix/bin/Vellix", GetParam().argument}, false);
  // An accepted argument sits between the program name and the password store switch, which is
  // appended in both outcomes.
  const std::vector<std::string> expected =
      GetParam().reachesKit
          ? std::vector<std::string>{"/opt/Vellix/bin/Vellix", GetParam().argument, kPasswordStoreSwitch}
          : std::vector<std::string>{"/opt/Vellix/bin/Vellix", kPasswordStoreSwitch};
  EXPECT_EQ(settings.arguments, expected);
}

// Row names become test names, so they must be unique and hold only letters, digits or
// underscores. A known switch is still refused when its form is wrong: --disable-gpu takes no
// value, --lang needs one, and 33 letters are too many.
INSTANTIATE_TEST_SUITE_P(Table, KitSwitches,
                         ::testing::Values(SwitchCase{"flag", "--disable-gpu", true},
                                           SwitchCase{"scale", "--force-device-scale-factor=1.5", true},
                                           SwitchCase{"language", "--lang=fr-CA", true},
                                           SwitchCase{"flagWithValue", "--disable-gpu=1", false},
                                           SwitchCase{"valueMissing", "--lang", false},
                                           SwitchCase{"valueEmpty", "--lang=", false},
                                           SwitchCase{"valueWithShellCharacters", "--lang=fr;rm -rf", false},
                                           SwitchCase{"valueTooLong", "--lang=" + std::string(33, 'a'), false},
                                           SwitchCase{"rendererPrefix", "--renderer-cmd-prefix=/bin/sh", false},
                                           SwitchCase{"gpuLauncher", "--gpu-launcher=xterm", false},
                                           SwitchCase{"noSandbox", "--no-sandbox", false},
                                           SwitchCase{"remoteDebugging", "--remote-debugging-port=9222", false},
                                           SwitchCase{"singleDash", "-disable-gpu", false},
                                           SwitchCase{"deepLink", "vellix://space/123", false},
                                           SwitchCase{"empty", "", false}),
                         [](const ::testing::TestParamInfo<SwitchCase>& info) { return std::string(info.param.name); });

TEST(KitSettings, TheSandboxIsOffOnlyForRoot) {
  EXPECT_TRUE(settingsForProcess({"Vellix"}, false).sandbox);
  EXPECT_FALSE(settingsForProcess({"Vellix"}, true).sandbox);
}

TEST(KitSettings, NoProgramNameStillGivesOne) {
  EXPECT_EQ(settingsForProcess({}, false).arguments, (std::vector<std::string>{"Vellix", kPasswordStoreSwitch}));
}

TEST(KitLoader, TheBackendLivesBesideTheExecutable) {
  const auto path = backendLibraryPath("libkit.so");
  EXPECT_EQ(path.filename(), "libkit.so");
  EXPECT_EQ(path.parent_path().filename(), "lib");
  // The path is expected unnormalised, ending in ../lib/libkit.so; folding the dots away would
  // break this check.
  EXPECT_EQ(path.parent_path().parent_path().filename(), "..");
}

TEST(KitLoader, AMissingLibraryIsAnErrorNotACrash) {
  std::string error;
  EXPECT_EQ(loadBackend("/nonexistent/libvellix_kit_missing.so", error), nullptr);
  EXPECT_FALSE(error.empty());
}

TEST(KitLoader, ALibraryWithoutTheEntryIsRefused) {
  std::string error;
  // The C library itself loads, so the refusal comes from the lookup of the entry symbol, which
  // the message has to name.
  EXPECT_EQ(loadBackend("libc.so.6", error), nullptr);
  EXPECT_NE(error.find("vellix_kit_create_backend"), std::string::npos);
}

}  // namespace
}  // namespace chromium::kit
