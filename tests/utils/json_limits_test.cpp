#include "dorvel/utils/json_limits.h"

#include <gtest/gtest.h>

#include <string>

#include "tests/support/test_support.h"

namespace {

std::string nested(int depth, char open = '[', char close = ']') {
  return std::string(depth, open) + std::string(depth, close);
}

struct NestingCase {
  const char* name;
  std::string text;
  int limit;
  bool within;
};

// Printed as its name, so the listed test names stay the same from run to run.
void PrintTo(const NestingCase& c, std::ostream* out) { *out << c.name; }

class JsonNesting : public testing::TestWithParam<NestingCase> {};

TEST_P(JsonNesting, CountsOnlyStructuralBrackets) {
  EXPECT_EQ(dorvel::jsonNestingWithin(GetParam().text, GetParam().limit), GetParam().within);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, JsonNesting,
    testing::Values(NestingCase{"Flat", R"({"a":1,"b":[1,2]})", 2, true}, NestingCase{"AtTheLimit", nested(3), 3, true},
                    NestingCase{"OneDeeper", nested(4), 3, false},
                    NestingCase{"ObjectsCountToo", R"({"a":{"b":{"c":{}}}})", 3, false},
                    NestingCase{"BracketsInStrings", R"(["[[[[[[", "{{{{{{"])", 1, true},
                    NestingCase{"EscapedQuoteKeepsString", R"(["\"[[[[", "]"])", 1, true},
                    NestingCase{"SiblingsDoNotAdd", "[[],[],[],[]]", 2, true},
                    NestingCase{"HostileDepth", nested(200000), dorvel::kMaxJsonDepth, false},
                    NestingCase{"DefaultLimitHolds", nested(dorvel::kMaxJsonDepth), dorvel::kMaxJsonDepth, true}),
    vellix::test::CaseName());

}  // namespace
