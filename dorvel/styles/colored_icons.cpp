/*
 * Defines the multi-colour icon artwork as code: small functions compose outlines in view box
 * units from the shape helpers, and each icon pairs an ordered list of paths with a list of
 * coloured layers. The two lists are tied together by position, so the order in which a path
 * function returns its outlines is part of its contract with the icons that use it. An icon is
 * built on the first call of its accessor, kept behind a static pointer and handed out by
 * reference from then on. The table at the end calls the accessors too, so asking for it builds
 * whatever does not exist yet.
 */
#include <QtMath>

#include "dorvel/styles/icon_shapes.h"
#include "dorvel/styles/icons.h"
#include "dorvel/styles/path_commands.h"

namespace dorvel::styles {

using namespace shapes;

namespace {

// QRgb packs alpha, red, green and blue from the high byte down, so the leading FF makes these
// opaque: 0xFFFFC200 is red 255, green 194, blue 0. The layers below also use literals with a
// lower alpha, such as 0x99FFFFFF, which is white at 153/255, or 60 percent.
constexpr QRgb kAmber = 0xFFFFC200;
constexpr QRgb kGrey = 0xFF939395;
constexpr QRgb kWhite = 0xFFFFFFFF;
constexpr QRgb kBlack = 0xFF000000;
constexpr QRgb kGreen = 0xFF00E3AB;
constexpr QRgb kRed = 0xFFF64752;

// Zero degrees points right and, because y grows downwards, growing angles turn clockwise on
// screen: around (16, 16) with radius 15, 60 degrees gives about (23.5, 29), at the lower right.
// Qt's own arc functions, used further down, count the other way.
QPointF polar(QPointF centre, double radius, double degrees) {
  const double radians = qDegreesToRadians(degrees);
  return centre + QPointF(radius * std::cos(radians), radius * std::sin(radians));
}

// The logo mark around `centre`: three amber facets (left, upper right, lower right) and the white
// three-armed shape between them.
std::vector<QPainterPath> logoPaths(QPointF centre) {
  constexpr double radius = 15;
  constexpr double armAngles[] = {240, 0, 120};  // upper left, right, lower left
  // The result order is left, upper right, lower right, arms. logo_grey gives each of the four its
  // own alpha, so another order would swap the shades.
  std::vector<QPainterPath> paths;
  // Facets at 300 (upper right), 60 (lower right) and 180 (left) degrees, each between two arms.
  for (const double facet : {180.0, 300.0, 60.0}) {
    const QPointF corner = polar(centre, radius, facet);
    const QPointF from = polar(centre, radius, facet - 60);
    const QPointF to = polar(centre, radius, facet + 60);
    // Both ends move 16 percent along the hexagon's side towards the corner, which leaves 2.4
    // units (0.16 of a side of 15) free beside each arm tip. For the left facet around (16, 16),
    // `from` is about (8.5, 29) and the start lands at about (7.3, 26.9).
    const QPointF start = from + (corner - from) * 0.16;
    const QPointF end = to + (corner - to) * 0.16;
    QPainterPath path(start);
    path.lineTo(corner);
    path.lineTo(end);
    // The inner side bows towards the centre. Its middle passes about 5.4 units from the centre,
    // while the curve of the arms, pulled in by 0.72 instead of 0.5, passes about 3.5 units from
    // it, so a gap of about 2 units separates facet and arms.
    path.cubicTo(end + (centre - end) * 0.5, start + (centre - start) * 0.5, start);
    path.closeSubpath();
    paths.push_back(solid(path));
  }
  QPainterPath arms(polar(centre, radius, armAngles[0]));
  for (int i = 0; i < 3; ++i) {
    const QPointF from = polar(centre, radius, armAngles[i]);
    // The modulo leads the third curve back to the first arm tip, so the outline ends where it
    // began.
    const QPointF to = polar(centre, radius, armAngles[(i + 1) % 3]);
    arms.cubicTo(from + (centre - from) * 0.72, to + (centre - to) * 0.72, to);
  }
  arms.closeSubpath();
  paths.push_back(solid(arms));
  return paths;
}

// A thick plus sign of rounded bars: path 0 near-black body, 1 outer rim, 2 upright, 3 upright
// shade, 4 crossbar halves (passing behind the upright), 5 crossbar shade.
std::vector<QPainterPath> plusBadgePaths() {
  // The body repeats the outer bars inset by 1.3 on each side: 11 + 1.3 = 12.3 for the position
  // and 10 - 2 * 1.3 = 7.4 for the thickness. Change both lines together to keep the rim even.
  const QPainterPath outer = joined({roundedRect({11, 1, 10, 30}, 4), roundedRect({1, 11, 30, 10}, 4)});
  const QPainterPath body = joined({roundedRect({12.3, 2.3, 7.4, 27.4}, 3), roundedRect({2.3, 12.3, 27.4, 7.4}, 3)});
  // The crossbar is two separate pieces: the left one ends at x = 12.5 and the right one starts at
  // x = 20, while the upright covers 13.5 to 18.5. That leaves gaps of 1 and 1.5 units, which make
  // the bar look as if it passed behind. Both create icons address these six outlines by position.
  return {body,
          withHoles(outer, {body}),
          roundedRect({13.5, 3.5, 5, 25}, 1.5),
          polygon({{17, 3.5}, {18.5, 3.5}, {18.5, 28.5}, {17, 28.5}}),
          joined({roundedRect({3.5, 13.5, 9, 5}, 1.5), roundedRect({20, 13.5, 8.5, 5}, 1.5)}),
          joined({polygon({{4.5, 13.5}, {12.5, 13.5}, {12.5, 15}, {4.5, 15}}),
                  polygon({{20, 13.5}, {27.5, 13.5}, {27.5, 15}, {20, 15}})})};
}

// A plus whose arms narrow slightly towards their rounded ends.
QPainterPath taperedPlus() {
  // Each arm is 11.5 units long from this centre, with a half width of 2.6 in the middle and 1.9
  // at the ends; the end circles use the same 1.9 so that they meet the edges without a step. The
  // centre suits a view box 31 wide, which is why new_screen_shot, 32 wide, shifts the shape by
  // 0.5.
  const QPointF c(15.5, 16);
  return joined({polygon({{4, c.y() - 1.9},
                          {c.x(), c.y() - 2.6},
                          {27, c.y() - 1.9},
                          {27, c.y() + 1.9},
                          {c.x(), c.y() + 2.6},
                          {4, c.y() + 1.9}}),
                 polygon({{c.x() - 1.9, 4.5},
                          {c.x() + 1.9, 4.5},
                          {c.x() + 2.6, c.y()},
                          {c.x() + 1.9, 27.5},
                          {c.x() - 1.9, 27.5},
                          {c.x() - 2.6, c.y()}}),
                 circle({4, c.y()}, 1.9), circle({27, c.y()}, 1.9), circle({c.x(), 4.5}, 1.9),
                 circle({c.x(), 27.5}, 1.9)});
}

// The second bar takes its ends from the other two corners of the same box. Merging the bars with
// simplified() matters when the cross is a hole, as in `clear`: where two separate bars overlap,
// the winding would be 1 - 1 - 1 = -1, which is not zero and would be painted. The outer solid()
// is needed afterwards because simplified() returns an odd-even path without a promised direction.
QPainterPath crossOfBars(QPointF topLeft, QPointF bottomRight, double width) {
  return solid(joined({bar(topLeft, bottomRight, width),
                       bar({bottomRight.x(), topLeft.y()}, {topLeft.x(), bottomRight.y()}, width)})
                   .simplified());
}

// `at` is the top left corner of the tick's box, which measures 14.5 by 11.5 before scaling. With
// scale 1.1 at (7.2, 9.5) the tick spans x from 7.2 to 23.15 and y from 9.5 to 22.15.
QPainterPath tick(double scale, QPointF at) {
  const auto p = [&](double x, double y) { return at + QPointF(x, y) * scale; };
  return polygon({p(0, 6), p(2.5, 3.5), p(5.5, 6.5), p(12, 0), p(14.5, 2.5), p(5.5, 11.5)});
}

// The dot hangs below the bar at a distance that follows the width: its centre lies 1.2 widths
// down and its radius is 0.62 widths, leaving a gap of 0.58 widths. For top 8.5, height 10 and
// width 2.6 the bar ends at 18.5 and the dot is centred at 21.62, reaching down to about 23.2.
QPainterPath exclamation(double x, double top, double barHeight, double width) {
  return joined({roundedRect({x - width / 2, top, width, barHeight}, width / 2),
                 circle({x, top + barHeight + width * 1.2}, width * 0.62)});
}

// The game controller body, shrunk by `inset` from its outer rim, `dy` lower in the view box.
QPainterPath controllerBody(double inset, double dy) {
  // The corner radius shrinks by the same amount as the edges move in, so l + round stays 9 and
  // the corners of all insets share their centres. With inset 3 and dy 0 the body runs from 4 to
  // 28 across and from 11 to 26 down, with radius 5. The tab above it is 7 - 2 * inset wide, so an
  // inset must stay below 3.5 or its sides would cross.
  const double l = 1 + inset, r = 31 - inset, t = 8 + inset + dy, b = 29 - inset + dy;
  const double round = 8 - inset;
  const double tabTop = 4.5 + inset + dy;
  const double notchDepth = 3.6;
  QPainterPath path(QPointF(l + round, t));
  path.lineTo(12.5 + inset, t);
  path.lineTo(12.5 + inset, tabTop);
  path.lineTo(19.5 - inset, tabTop);
  path.lineTo(19.5 - inset, t);
  path.lineTo(r - round, t);
  // Control points 0.55 of the radius from the start of the curve, and so 0.45 from the corner,
  // bring a cubic close to a quarter circle; the other three corners use the same factors.
  path.cubicTo(r - round * 0.45, t, r, t + round * 0.55, r, t + round);
  path.lineTo(r, b - round);
  path.cubicTo(r, b - round * 0.45, r - round * 0.45, b, r - round, b);
  path.lineTo(20 - inset * 0.4, b);
  // The notch keeps its depth of 3.6 for any inset, but its foot narrows by 0.4 of the inset on
  // each side: 12 to 20 for inset 0, 13.2 to 18.8 for inset 3.
  path.lineTo(16, b - notchDepth);
  path.lineTo(12 + inset * 0.4, b);
  path.lineTo(l + round, b);
  path.cubicTo(l + round * 0.45, b, l, b - round * 0.45, l, b - round);
  path.lineTo(l, t + round);
  path.cubicTo(l, t + round * 0.55, l + round * 0.45, t, l + round, t);
  path.closeSubpath();
  return solid(path);
}

// Six controller paths: 0, 2, 4 the body with the pad and the ring as holes (even-odd), 1 the rim,
// 3 the outline with the pad and the ring, 5 the sliver inside the top and right edges.
std::vector<QPainterPath> controllerPaths(double dy) {
  // Both centres carry `dy` like the body does, so the controls stay in place on it when the whole
  // drawing is lowered.
  const QPointF pad(10, 18.5 + dy), ring(22, 18.5 + dy);
  const QPainterPath plus = polygon({{pad.x() - 1.3, pad.y() - 4},
                                     {pad.x() + 1.3, pad.y() - 4},
                                     {pad.x() + 1.3, pad.y() - 1.3},
                                     {pad.x() + 4, pad.y() - 1.3},
                                     {pad.x() + 4, pad.y() + 1.3},
                                     {pad.x() + 1.3, pad.y() + 1.3},
                                     {pad.x() + 1.3, pad.y() + 4},
                                     {pad.x() - 1.3, pad.y() + 4},
                                     {pad.x() - 1.3, pad.y() + 1.3},
                                     {pad.x() - 4, pad.y() + 1.3},
                                     {pad.x() - 4, pad.y() - 1.3},
                                     {pad.x() - 1.3, pad.y() - 1.3}});
  const QPainterPath ringOuter = circle(ring, 3.6);
  const QPainterPath ringInner = circle(ring, 1.6);
  // The nested outlines are told apart by counting: the body counts 1 and is filled, the pad and
  // the ring count 2 and stay open, and the ring's centre counts 3 and is filled again. All of
  // them turn clockwise, so under the winding rule they would merge into one solid body; the fill
  // rule set below is essential.
  QPainterPath evenOdd = controllerBody(3, dy);
  evenOdd.addPath(plus);
  evenOdd.addPath(ringOuter);
  evenOdd.addPath(ringInner);
  evenOdd.setFillRule(Qt::OddEvenFill);
  const QPainterPath rim = withHoles(controllerBody(0, dy), {controllerBody(1.2, dy)});
  QPainterPath outline = withHoles(controllerBody(1.2, dy), {controllerBody(3, dy)});
  outline.addPath(plus);
  // Added with addPath rather than joined(), since joined() turns every sub-path clockwise and
  // would fill the ring's centre.
  outline.addPath(withHoles(ringOuter, {ringInner}));
  // Subtracting a copy moved 1.1 left and 1.1 down leaves what the copy no longer covers, which is
  // a thin strip along the edges facing up and right.
  QPainterPath sliver = solid(controllerBody(3, dy).subtracted(controllerBody(3, dy).translated(-1.1, 1.1)));
  sliver.setFillRule(Qt::OddEvenFill);
  // The same outline fills three positions so that the layers can give it a different colour each
  // time it comes up.
  return {evenOdd, rim, evenOdd, outline, evenOdd, sliver};
}

// The question-mark badge: 0 outer disc, 1 inner disc, 2 question mark, 3 crescent highlight.
std::vector<QPainterPath> questionBadgePaths() {
  QPainterPath hook;
  // arcMoveTo places the pen on the arc's first point; without it, arcTo would draw a line to the
  // arc from the path's origin.
  hook.arcMoveTo(QRectF(12.2, 8.2, 7.6, 7.6), 180);
  // Qt measures arc angles counter-clockwise from the right, so the negative sweep runs clockwise:
  // from the left point (12.2, 12) over the top and 250 degrees round to about (17.3, 15.6), where
  // the stem begins.
  hook.arcTo(QRectF(12.2, 8.2, 7.6, 7.6), 180, -250);
  hook.lineTo(16, 17.8);
  const QPainterPath mark = joined({stroked(hook, 2.6), circle({16, 22.2}, 1.6)});
  // The same shifted subtraction as for the controller's sliver, here leaving a crescent at the
  // upper right. Its radius of 11.4 keeps it within the inner disc of 12.6.
  const QPainterPath crescent = solid(circle({16, 16}, 11.4).subtracted(circle({14.9, 17.1}, 11.4)));
  return {circle({16, 16}, 15), circle({16, 16}, 12.6), mark, crescent};
}

}  // namespace

// Takes both lists by value and moves them into the new icon. The caller receives the pointer and
// with it the ownership.
struct ColoredIconsFactory {
  static const ColoredIcons* make(std::vector<QPainterPath> paths, std::vector<ColorInfo> layers, QSizeF viewBox) {
    return new ColoredIcons(std::move(paths), std::move(layers), viewBox);
  }
};

// Defines one accessor. The static local is initialised once, even when several threads make the
// first call, and the icon is never deleted, so references and pointers to it stay valid until the
// process ends.
#define VELLIX_COLORED_ICON(name, paths, layers, ...)                                              \
  const ColoredIcons& ColoredIcons::name() {                                                       \
    static const ColoredIcons* const icon = ColoredIconsFactory::make(paths, layers, __VA_ARGS__); \
    return *icon;                                                                                  \
  }

// The preprocessor splits arguments at commas outside parentheses and does not count braces, so a
// bare braced list would fall apart into several arguments. Wrapped in this call, and likewise in
// LAYERS, it reaches the icon macro as one.
#define PATHS(...) \
  std::vector<QPainterPath> { __VA_ARGS__ }
#define LAYERS(...) \
  std::vector<ColorInfo> { __VA_ARGS__ }

// In the definitions from here on, the second number of a layer is the position of its path in the
// list, counted from 0: here 0 is the tick and 1 the frame. Several layers may name the same path,
// as in `fail`. Adding or reordering paths means renumbering the layers.
VELLIX_COLORED_ICON(checked, PATHS(tick(1.1, {7.2, 9.5}), roundedRect({2.6, 3.6, 24.8, 24.8}, 4)),
                    LAYERS({kAmber, 0, 1}, {kAmber, 1, 0, 3.2, 4}), QSizeF(30, 32))

VELLIX_COLORED_ICON(circle_half, PATHS([] {
                      QPainterPath arc;
                      arc.arcMoveTo(QRectF(2.2, 2.7, 13.6, 13.6), 90);
                      // A clockwise sweep of 270 degrees from the top (9, 2.7) past the right and
                      // the bottom to the left (2.2, 9.5), which leaves the upper left quarter
                      // open.
                      arc.arcTo(QRectF(2.2, 2.7, 13.6, 13.6), 90, -270);
                      return stroked(arc, 3);
                    }()),
                    LAYERS({kAmber, 0, 1}), QSizeF(18, 19))

VELLIX_COLORED_ICON(clear, PATHS(withHoles(circle({16, 16}, 16), {crossOfBars({10.5, 10.5}, {21.5, 21.5}, 3)})),
                    LAYERS({kWhite, 0, 1}), QSizeF(32, 32))

VELLIX_COLORED_ICON(create, plusBadgePaths(),
                    LAYERS({0xFF000311, 0, 1}, {kAmber, 1, 1}, {kWhite, 2, 1}, {kAmber, 3, 1}, {kWhite, 4, 1},
                           {kAmber, 5, 1}),
                    QSizeF(32, 32))

VELLIX_COLORED_ICON(create_unselected, plusBadgePaths(),
                    LAYERS({0xFF000311, 0, 1}, {kGrey, 1, 1}, {kWhite, 2, 1}, {kGrey, 3, 1}, {kWhite, 4, 1},
                           {kGrey, 5, 1}),
                    QSizeF(32, 32))

VELLIX_COLORED_ICON(creator_tag,
                    PATHS(roundedRect({1, 2, 28, 28}, 6), roundedRect({2.6, 3.6, 24.8, 24.8}, 4.8),
                          joined({circle({15, 12.5}, 4.2), pathFromCommands("M 7.5 25.5 C 7.5 20.5 11 18.5 15 18.5 "
                                                                            "C 19 18.5 22.5 20.5 22.5 25.5 Z")})),
                    LAYERS({0x28FFFFFF, 0, 1}, {0xCCFFFFFF, 1, 0, 1.101, 4}, {0xCCFFFFFF, 2, 1}), QSizeF(30, 32))

VELLIX_COLORED_ICON(delete_game,
                    PATHS(polygon({{13, 2}, {21, 2}, {21, 5}, {30, 5}, {30, 8}, {4, 8}, {4, 5}, {13, 5}}),
                          withHoles(polygon({{6, 10}, {28, 10}, {25.5, 30}, {8.5, 30}}),
                                    {roundedRect({12, 14, 2.6, 12}, 1.3), roundedRect({19.4, 14, 2.6, 12}, 1.3)})),
                    LAYERS({0x99FFFFFF, 0, 1}, {0x99FFFFFF, 1, 1}), QSizeF(34, 32))

VELLIX_COLORED_ICON(delete_screent_shot, PATHS(circle({16, 16}, 15), crossOfBars({11.5, 11.5}, {20.5, 20.5}, 2.4)),
                    LAYERS({0xFFCACACA, 0, 1}, {0xFF141517, 1, 1}), QSizeF(32, 32))

VELLIX_COLORED_ICON(delete_warning, PATHS(circle({16, 16}, 13.5), exclamation(16, 8.5, 10, 2.6)),
                    LAYERS({0xFFFF8A00, 0, 0, 2.6667, 4}, {0xFFFF8A00, 1, 1}), QSizeF(32, 32))

VELLIX_COLORED_ICON(draft, PATHS(roundedRect({2, 3, 26, 26}, 5), pencil({8.5, 23.5}, {21.5, 10.5}, 1.9)),
                    LAYERS({kAmber, 0, 1}, {kBlack, 1, 1}), QSizeF(30, 32))

VELLIX_COLORED_ICON(draft_game, PATHS(pencil({4, 28}, {26, 6}, 2.8)), LAYERS({kAmber, 0, 1}), QSizeF(30, 32))

VELLIX_COLORED_ICON(edit_profile, PATHS(pencil({5, 27}, {27, 5}, 2.8)), LAYERS({kAmber, 0, 1}), QSizeF(32, 32))

VELLIX_COLORED_ICON(fail, PATHS(crossOfBars({8.5, 8.5}, {23.5, 23.5}, 4)),
                    LAYERS({kRed, 0, 0, 0.7619, 4}, {kRed, 0, 1}), QSizeF(32, 32))

VELLIX_COLORED_ICON(hide,
                    PATHS(joined({pathFromCommands("M 5 8 C 20 26.5 52 26.5 67 8 C 52 21 20 21 5 8 Z"),
                                  bar({17, 17.5}, {14, 25.5}, 3), bar({30, 20.2}, {29, 28.5}, 3),
                                  bar({42, 20.2}, {43, 28.5}, 3), bar({55, 17.5}, {58, 25.5}, 3)})),
                    LAYERS({0x99FFFFFF, 0, 1}), QSizeF(72, 32))

VELLIX_COLORED_ICON(logo_colored, logoPaths({16, 16}),
                    LAYERS({kAmber, 0, 1}, {kAmber, 1, 1}, {kAmber, 2, 1}, {kWhite, 3, 1}), QSizeF(32, 32))

VELLIX_COLORED_ICON(logo_grey, logoPaths({16, 16}),
                    LAYERS({0x7FFFFFFF, 0, 1}, {0x66FFFFFF, 1, 1}, {0x99FFFFFF, 2, 1}, {0xB2FFFFFF, 3, 1}),
                    QSizeF(32, 32))

VELLIX_COLORED_ICON(logo_menu, logoPaths({16.5, 16}),
                    LAYERS({kAmber, 0, 1}, {kAmber, 1, 1}, {kAmber, 2, 1}, {kWhite, 3, 1}), QSizeF(33, 32))

VELLIX_COLORED_ICON(logout,
                    PATHS(joined({pathFromCommands("M 18 4 L 8 4 C 5.8 4 4 5.8 4 8 L 4 24 C 4 26.2 5.8 28 8 28 "
                                                   "L 18 28 L 18 25 L 8.5 25 C 7.7 25 7 24.3 7 23.5 L 7 8.5 "
                                                   "C 7 7.7 7.7 7 8.5 7 L 18 7 Z"),
                                  pathFromCommands("M 12 14.5 L 22 14.5 L 22 10 L 28.5 16 L 22 22 L 22 17.5 "
                                                   "L 12 17.5 Z")})),
                    LAYERS({0xDDFFFFFF, 0, 1}), QSizeF(32, 32))

VELLIX_COLORED_ICON(new_project, PATHS(taperedPlus()), LAYERS({kAmber, 0, 1}), QSizeF(31, 32))

VELLIX_COLORED_ICON(new_screen_shot, PATHS(taperedPlus().translated(0.5, 0)), LAYERS({0x60FFFFFF, 0, 1}),
                    QSizeF(32, 32))

VELLIX_COLORED_ICON(play_active, controllerPaths(0.5),
                    LAYERS({kWhite, 0, 1}, {kAmber, 1, 1}, {kBlack, 2, 1}, {kBlack, 3, 1}, {kWhite, 4, 1},
                           {kAmber, 5, 1}),
                    QSizeF(32, 33))

VELLIX_COLORED_ICON(play_default, controllerPaths(0),
                    LAYERS({kWhite, 0, 1}, {kGrey, 1, 1}, {kBlack, 2, 1}, {kBlack, 3, 1}, {kWhite, 4, 1},
                           {kGrey, 5, 1}),
                    QSizeF(32, 32))

VELLIX_COLORED_ICON(publish_game, PATHS(polygon({{4, 17}, {8.5, 12.5}, {16, 20}, {32.5, 3.5}, {37, 8}, {16, 29}})),
                    LAYERS({kGreen, 0, 0, 1.2041, 4}, {kGreen, 0, 1}), QSizeF(41, 32))

VELLIX_COLORED_ICON(published, PATHS(roundedRect({2, 3, 26, 26}, 5), tick(1.05, {7.6, 10})),
                    LAYERS({kGreen, 0, 1}, {0xFF141517, 1, 0, 0.6614, 4}, {kBlack, 1, 1}), QSizeF(30, 32))

VELLIX_COLORED_ICON(reject_hint, PATHS(withHoles(circle({16, 16}, 14), {exclamation(16, 7.5, 11, 3)})),
                    LAYERS({kWhite, 0, 1}), QSizeF(32, 32))

VELLIX_COLORED_ICON(rejected,
                    PATHS(roundedRect({2, 3, 26, 26}, 5), exclamation(15, 8.5, 10, 2.8),
                          withHoles(stroked(exclamation(15, 8.5, 10, 2.8), 1), {exclamation(15, 8.5, 10, 2.8)})),
                    LAYERS({kRed, 0, 1}, {kBlack, 1, 1}, {kBlack, 2, 1}), QSizeF(30, 32))

VELLIX_COLORED_ICON(rejected_game, PATHS(withHoles(circle({16, 16}, 14), {roundedRect({8, 14, 16, 4}, 2)})),
                    LAYERS({kRed, 0, 1}), QSizeF(32, 32))

VELLIX_COLORED_ICON(remove, PATHS(roundedRect({2, 2, 28, 28}, 5), roundedRect({8, 14.5, 16, 3}, 1.5)),
                    LAYERS({0xFFA8A8A8, 0, 1}, {kBlack, 1, 1}), QSizeF(32, 32))

VELLIX_COLORED_ICON(remove_game, PATHS(withHoles(circle({16, 16}, 14), {roundedRect({8, 14, 16, 4}, 2)})),
                    LAYERS({0xFFA8A8A8, 0, 1}), QSizeF(32, 32))

VELLIX_COLORED_ICON(select, PATHS(circle({16, 16}, 15), tick(1.1, {8.3, 9.5})),
                    LAYERS({kAmber, 0, 1}, {0xFF1D1E25, 1, 1}), QSizeF(32, 32))

VELLIX_COLORED_ICON(share,
                    PATHS(joined({circle({9, 16}, 5), circle({23.5, 7.5}, 3.8), circle({23.5, 24.5}, 3.8),
                                  bar({9, 16}, {23.5, 7.5}, 2.6), bar({9, 16}, {23.5, 24.5}, 2.6)})),
                    LAYERS({kAmber, 0, 1}), QSizeF(32, 32))

VELLIX_COLORED_ICON(show,
                    PATHS(circle({21.5, 16}, 4.5),
                          withHoles(pathFromCommands("M 2 16 C 10 3.5 33 3.5 41 16 C 33 28.5 10 28.5 2 16 Z"),
                                    {circle({21.5, 16}, 7)})),
                    LAYERS({0x99FFFFFF, 0, 1}, {0x99FFFFFF, 1, 1}), QSizeF(43, 32))

VELLIX_COLORED_ICON(success, PATHS(polygon({{4, 17}, {9.5, 11.5}, {17.5, 19.5}, {35.5, 1.5}, {41, 7}, {17.5, 30.5}})),
                    LAYERS({kGreen, 0, 1}), QSizeF(45, 32))

VELLIX_COLORED_ICON(tutorial, questionBadgePaths(),
                    LAYERS({kGrey, 0, 0, 1, 4}, {kWhite, 0, 1}, {kBlack, 1, 0, 2, 4}, {kWhite, 1, 1}, {kBlack, 2, 1},
                           {kGrey, 3, 1}),
                    QSizeF(32, 32))

VELLIX_COLORED_ICON(tutorial_selected, questionBadgePaths(),
                    LAYERS({kAmber, 0, 0, 1, 4}, {kWhite, 0, 1}, {kBlack, 1, 0, 2, 4}, {kWhite, 1, 1}, {kBlack, 2, 1},
                           {kAmber, 3, 1}),
                    QSizeF(32, 32))

#undef LAYERS
#undef PATHS
#undef VELLIX_COLORED_ICON

std::vector<std::pair<std::string_view, const ColoredIcons*>> ColoredIcons::all() {
  // The keys are string literals and the icons are never deleted, so entries outlive the returned
  // vector. A new icon must be added here by hand, with a key that repeats the accessor's name,
  // including spellings such as delete_screent_shot.
  return {{"checked", &checked()},
          {"circle_half", &circle_half()},
          {"clear", &clear()},
          {"create", &create()},
          {"create_unselected", &create_unselected()},
          {"creator_tag", &creator_tag()},
          {"delete_game", &delete_game()},
          {"delete_screent_shot", &delete_screent_shot()},
          {"delete_warning", &delete_warning()},
          {"draft", &draft()},
          {"draft_game", &draft_game()},
          {"edit_profile", &edit_profile()},
          {"fail", &fail()},
          {"hide", &hide()},
          {"logo_colored", &logo_colored()},
          {"logo_grey", &logo_grey()},
          {"logo_menu", &logo_menu()},
          {"logout", &logout()},
          {"new_project", &new_project()},
          {"new_screen_shot", &new_screen_shot()},
          {"play_active", &play_active()},
          {"play_default", &play_default()},
          {"publish_game", &publish_game()},
          {"published", &published()},
          {"reject_hint", &reject_hint()},
          {"rejected", &rejected()},
          {"rejected_game", &rejected_game()},
          {"remove", &remove()},
          {"remove_game", &remove_game()},
          {"select", &select()},
          {"share", &share()},
          {"show", &show()},
          {"success", &success()},
          {"tutorial", &tutorial()},
          {"tutorial_selected", &tutorial_selected()}};
}

}  // namespace dorvel::styles
