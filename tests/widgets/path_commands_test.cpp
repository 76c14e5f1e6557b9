/*
 * Checks that path strings turn into the right QPainterPath elements and that bad strings are
 * reported. parsePathCommands() returns a variant holding either a path or a PathParseError;
 * parsed() unwraps the good case, while the error test reads the position and message. Element
 * counts depend on how a path closes: a close adds a line only if the current point is not already
 * at the start of the sub-path.
 */
#include <gtest/gtest.h>

#include "dorvel/styles/path_commands.h"

namespace {

using dorvel::styles::parsePathCommands;
using dorvel::styles::PathParseError;

QPainterPath parsed(std::string_view data) {
  auto result = parsePathCommands(data);
  EXPECT_TRUE(std::holds_alternative<QPainterPath>(result)) << data;
  // On an error an empty path is returned and the test runs on to its own checks; std::get on the
  // wrong alternative would throw.
  return std::holds_alternative<QPainterPath>(result) ? std::get<QPainterPath>(result) : QPainterPath();
}

TEST(PathCommands, AbsoluteMoveLinesAndClose) {
  const QPainterPath path = parsed("M 4.5 4.99954 L 0.499999 0.344775 L 0.5 9.6543 L 4.5 4.99954 Z");
  // One move and three lines. The last line already ends at the start, so Z adds no element.
  ASSERT_EQ(path.elementCount(), 4);
  EXPECT_EQ(path.elementAt(0).type, QPainterPath::MoveToElement);
  EXPECT_DOUBLE_EQ(path.elementAt(0).x, 4.5);
  EXPECT_DOUBLE_EQ(path.elementAt(1).y, 0.344775);
  EXPECT_DOUBLE_EQ(path.elementAt(2).y, 9.6543);
  EXPECT_NEAR(path.boundingRect().width(), 4.000001, 1e-6);
}

TEST(PathCommands, RelativeLinesAddToTheCurrentPoint) {
  const QPainterPath path = parsed("M 40 32 l -37.238 -32 l 74.476 0 l -37.238 32 Z");
  ASSERT_EQ(path.elementCount(), 4);
  // The offsets add up from x = 40: 40 - 37.238 = 2.762, then + 74.476 = 77.238, then - 37.238 =
  // 40, the start again.
  EXPECT_NEAR(path.elementAt(1).x, 2.762, 1e-9);
  EXPECT_NEAR(path.elementAt(2).x, 77.238, 1e-9);
  EXPECT_NEAR(path.elementAt(3).x, 40, 1e-9);
  EXPECT_NEAR(path.elementAt(3).y, 32, 1e-9);
}

TEST(PathCommands, RelativeCubicsMakeTheEllipseDisc) {
  const QPainterPath path = parsed(
      "M 32 16 c 0 8.837 -7.163 16 -16 16 c -8.837 0 -16 -7.163 -16 -16 c 0 -8.837 7.163 -16 16 -16 "
      "c 8.837 0 16 7.163 16 16 Z");
  // One move, then three elements for each cubic: two control points and the end point.
  EXPECT_EQ(path.elementCount(), 1 + 4 * 3);
  const QRectF bounds = path.boundingRect();
  EXPECT_NEAR(bounds.left(), 0, 1e-9);
  EXPECT_NEAR(bounds.top(), 0, 1e-9);
  EXPECT_NEAR(bounds.width(), 32, 1e-9);
  EXPECT_TRUE(path.contains(QPointF(16, 16)));
  EXPECT_FALSE(path.contains(QPointF(1, 1)));
}

TEST(PathCommands, CommasRepeatedGroupsAndCloseReturnToStart) {
  // Extra pairs after a move are lines; after close a relative move starts from the sub-path's start.
  const QPainterPath path = parsed("M1,1 2,1 2,2Z m 10,0 L 12 12 C 13 13,14 14,15 15 z");
  ASSERT_EQ(path.elementCount(), 3 + 1 + 1 + 3 + 1 /* closing lines */ + 1);
  EXPECT_EQ(path.elementAt(1).type, QPainterPath::LineToElement);
  // Elements 0 to 2 are the first move and its two lines, and 3 is the closing line, so the second
  // move is element 4. Counted from the start (1, 1) it lands on (11, 1); counted from (2, 2) it
  // would be (12, 2).
  const QPainterPath::Element secondStart = path.elementAt(4);
  EXPECT_EQ(secondStart.type, QPainterPath::MoveToElement);
  EXPECT_DOUBLE_EQ(secondStart.x, 11);
  EXPECT_DOUBLE_EQ(secondStart.y, 1);
}

TEST(PathCommands, FillRuleIsKept) {
  auto result = parsePathCommands("M 0 0 L 1 0 L 1 1 Z", Qt::OddEvenFill);
  ASSERT_TRUE(std::holds_alternative<QPainterPath>(result));
  EXPECT_EQ(std::get<QPainterPath>(result).fillRule(), Qt::OddEvenFill);
}

TEST(PathCommands, BadDataIsAnErrorWithItsPosition) {
  struct Case {
    std::string_view data;
    std::size_t position;
  };
  // Positions are zero-based offsets. A missing number is reported at the end of the string, and
  // "1e" at the e, not at the digit before it.
  const Case cases[] = {
      {"M 0 0 Q 1 1 2 2", 6},       // unknown command
      {"M 0 0 L 1", 9},             // missing number
      {"M 0 0 C 1 2 3 4 5 x", 18},  // bad number
      {"L 1 1", 0},                 // drawing without a current point
      {"Z", 0},                     // close without a current point
      {"M 0 0 L 1e 2", 9},          // a number that does not parse
  };
  for (const Case& c : cases) {
    auto result = parsePathCommands(c.data);
    ASSERT_TRUE(std::holds_alternative<PathParseError>(result)) << c.data;
    EXPECT_EQ(std::get<PathParseError>(result).position, c.position) << c.data;
    EXPECT_FALSE(std::get<PathParseError>(result).message.empty());
  }
}

// Blank data gives a path without elements, whereas a lone Z is an error.
TEST(PathCommands, EmptyDataIsAnEmptyPath) { EXPECT_TRUE(parsed("  ").isEmpty()); }

TEST(PathCommands, BuiltInDataThatDoesNotParseIsAProgrammingError) {
  // Unlike parsePathCommands(), this call throws on bad data and returns no error value.
  EXPECT_THROW(dorvel::styles::pathFromCommands("M 0 0 X"), std::logic_error);
}

}  // namespace
