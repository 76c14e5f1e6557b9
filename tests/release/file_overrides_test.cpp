// The variables that move the configuration and trust files: honoured in a development build,
// ignored in a release build. The same cases run in both builds of the rule.

#include "platform/release/file_overrides.h"
#include "tests/support/test_support.h"

#include <gtest/gtest.h>

#include <string>

namespace {

#ifdef VELLIX_RELEASE_BUILD
constexpr bool kRelease = true;
#else
constexpr bool kRelease = false;
#endif

struct OverrideCase {
  const char* name;
  const char* variable;
};
void PrintTo(const OverrideCase& each, std::ostream* out) { *out << each.name; }

class FileOverrideTest : public ::testing::TestWithParam<OverrideCase> {};

TEST_P(FileOverrideTest, ASetVariableMovesTheFileOnlyOutsideARelease) {
  EXPECT_EQ(vellix::release::isReleaseBuild(), kRelease);
  vellix::test::ScopedVariable moved(GetParam().variable, "/tmp/elsewhere");
  const auto overridden = vellix::release::fileOverride(GetParam().variable);
  if (kRelease) {
    EXPECT_EQ(overridden, std::nullopt);
  } else {
    EXPECT_EQ(overridden, "/tmp/elsewhere");
  }
}

TEST_P(FileOverrideTest, AnEmptyVariableMovesNothing) {
  vellix::test::ScopedVariable empty(GetParam().variable, "");
  EXPECT_EQ(vellix::release::fileOverride(GetParam().variable), std::nullopt);
}

INSTANTIATE_TEST_SUITE_P(Variables, FileOverrideTest,
                         testing::Values(OverrideCase{"SealFile", "VELLIX_SEAL_FILE"},
                                         OverrideCase{"AssetsFolder", "VELLIX_ASSETS_DIR"},
                                         OverrideCase{"TrustRoots", "VELLIX_CA_FILE"}),
                         vellix::test::CaseName());

}  // namespace
