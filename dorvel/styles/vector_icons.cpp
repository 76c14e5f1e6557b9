/*
 * Defines the single-colour icons as outlines in view-box units. Local helpers and the shapes
 * functions build the paths, and the macro wraps each icon in an accessor that builds it on the
 * first call and returns the same object afterwards. all() calls the accessors to list the icons
 * by name.
 */
#include "dorvel/styles/icon_shapes.h"
#include "dorvel/styles/icons.h"
#include "dorvel/styles/path_commands.h"

namespace dorvel::styles {

using namespace shapes;

namespace {

// A disc with a chevron cut out of it, pointing right (or left when `pointsLeft`).
QPainterPath discWithChevron(double radius, bool pointsLeft) {
  // The chevron's measures are written for a radius of 12; s scales them, so 15.5 gives about
  // 1.29.
  const double s = radius / 12.0;
  const double d = pointsLeft ? -1 : 1;
  // d mirrors the x offsets about the centre at 16. With radius 12 the right-pointing chevron has
  // cx = 17.2 and its tip at 22.4; the left-pointing one has 14.8 and 9.6.
  const double cx = 16 + d * 1.2 * s;
  const QPainterPath chevron = polygon({{cx - d * 4.2 * s, 16 - 7 * s},
                                        {cx - d * 2 * s, 16 - 9.2 * s},
                                        {cx + d * 5.2 * s, 16},
                                        {cx - d * 2 * s, 16 + 9.2 * s},
                                        {cx - d * 4.2 * s, 16 + 7 * s},
                                        {cx + d * 0.8 * s, 16}});
  return withHoles(circle({16, 16}, radius), {chevron});
}

// Shares the 34 x 32 view box with binBody(): the lid ends at y = 8 and the body starts at y = 10,
// which leaves a gap of 2 between them.
QPainterPath binLid() { return polygon({{13, 2}, {21, 2}, {21, 5}, {30, 5}, {30, 8}, {4, 8}, {4, 5}, {13, 5}}); }

QPainterPath binBody() {
  return withHoles(polygon({{6, 10}, {28, 10}, {25.5, 30}, {8.5, 30}}),
                   {roundedRect({12, 14, 2.6, 12}, 1.3), roundedRect({19.4, 14, 2.6, 12}, 1.3)});
}

}  // namespace

// VectorIcons has a private constructor and names this struct as its friend, so icons are made
// through here.
struct VectorIconsFactory {
  static const VectorIcons* make(std::vector<QPainterPath> paths, QSizeF viewBox) {
    return new VectorIcons(std::move(paths), viewBox);
  }
};

// The arguments are variadic because the preprocessor splits braced lists at their commas;
// __VA_ARGS__ puts them back together. The static local is initialised once, even with several
// threads calling, and the icon is never deleted, so references stay valid during static
// destruction at exit.
#define VELLIX_VECTOR_ICON(name, ...)                                             \
  const VectorIcons& VectorIcons::name() {                                        \
    static const VectorIcons* const icon = VectorIconsFactory::make(__VA_ARGS__); \
    return *icon;                                                                 \
  }

VELLIX_VECTOR_ICON(back, {polygon({{14.2, 0.6}, {17.4, 3.8}, {5.2, 16}, {17.4, 28.2}, {14.2, 31.4}, {0, 16}})},
                   {18, 32})

VELLIX_VECTOR_ICON(close, {bar({4, 4.5}, {26, 27.5}, 3.4), bar({26, 4.5}, {4, 27.5}, 3.4)}, {30, 32})

VELLIX_VECTOR_ICON(copy,
                   {polygon({{9, 3}, {29, 3}, {29, 23}, {26, 23}, {26, 6}, {9, 6}}),
                    withHoles(roundedRect({3, 9, 20, 20}, 2), {roundedRect({6, 12, 14, 14}, 1)})},
                   {32, 32})

VELLIX_VECTOR_ICON(decrease_player, {discWithChevron(12, true)}, {32, 32})

VELLIX_VECTOR_ICON(delete_game, {binLid(), binBody()}, {34, 32})

VELLIX_VECTOR_ICON(discord,
                   {withHoles(pathFromCommands("M 9 5 C 14 3.2 18 3 21.5 3.6 C 25 3 29 3.2 34 5 "
                                               "C 39 11 41.5 18 41 25.5 C 37.5 28.2 33.5 29.6 30.5 30 "
                                               "L 28.5 26.8 C 24 28 19 28 14.5 26.8 L 12.5 30 "
                                               "C 9.5 29.6 5.5 28.2 2 25.5 C 1.5 18 4 11 9 5 Z"),
                              {circle({15.5, 17.5}, 3.4), circle({27.5, 17.5}, 3.4)})},
                   {43, 32})

VELLIX_VECTOR_ICON(edit, {pencil({9.5, 22.5}, {22.5, 9.5}, 1.8)}, {32, 32})

VELLIX_VECTOR_ICON(ellipse,
                   {pathFromCommands("M 32 16 c 0 8.837 -7.163 16 -16 16 c -8.837 0 -16 -7.163 -16 -16 "
                                     "c 0 -8.837 7.163 -16 16 -16 c 8.837 0 16 7.163 16 16 Z")},
                   {32, 32})

VELLIX_VECTOR_ICON(increase_player, {discWithChevron(12, false)}, {32, 32})

VELLIX_VECTOR_ICON(manage_space,
                   {joined({polygon({{4, 9}, {6, 7}, {8, 9}, {12.5, 4.5}, {14.5, 6.5}, {8, 13}}),
                            roundedRect({18, 4, 10, 10}, 2.5), roundedRect({4, 18, 10, 10}, 2.5),
                            roundedRect({18, 18, 10, 10}, 2.5)})},
                   {32, 32})

VELLIX_VECTOR_ICON(next_game, {discWithChevron(15.5, false)}, {32, 32})

VELLIX_VECTOR_ICON(pre_game, {discWithChevron(15.5, true)}, {32, 32})

VELLIX_VECTOR_ICON(refresh, {[] {
                     // Qt measures these angles in degrees, counter-clockwise from three o'clock.
                     // The arc runs from 50 to 340, leaving a 70 degree gap on the right for the
                     // arrowhead. arcMoveTo must come first, or arcTo would join the arc to the
                     // origin with a line.
                     QPainterPath arc;
                     arc.arcMoveTo(QRectF(5, 5.5, 22, 22), 50);
                     arc.arcTo(QRectF(5, 5.5, 22, 22), 50, 290);
                     return joined({stroked(arc, 3.6), polygon({{19.5, 2.5}, {29, 5.5}, {25, 14}})});
                   }()},
                   {32, 32})

VELLIX_VECTOR_ICON(remove, {withHoles(circle({16, 16}, 16), {roundedRect({7, 14, 18, 4}, 1)})}, {32, 32})

VELLIX_VECTOR_ICON(triangle, {pathFromCommands("M 4.5 4.99954 L 0.499999 0.344775 L 0.5 9.6543 L 4.5 4.99954 Z")},
                   {5, 10})

VELLIX_VECTOR_ICON(triangle_down, {pathFromCommands("M 40 32 l -37.238 -32 l 74.476 0 l -37.238 32 Z")}, {80, 32})

VELLIX_VECTOR_ICON(unchecked, {roundedRect({2.65, 2.65, 26.7, 26.7}, 3.2)}, {32, 32})

#undef VELLIX_VECTOR_ICON

std::vector<std::pair<std::string_view, const VectorIcons*>> VectorIcons::all() {
  // Builds any icon not used yet. The list is kept by hand, so a new accessor needs an entry here
  // too.
  return {{"back", &back()},
          {"close", &close()},
          {"copy", &copy()},
          {"decrease_player", &decrease_player()},
          {"delete_game", &delete_game()},
          {"discord", &discord()},
          {"edit", &edit()},
          {"ellipse", &ellipse()},
          {"increase_player", &increase_player()},
          {"manage_space", &manage_space()},
          {"next_game", &next_game()},
          {"pre_game", &pre_game()},
          {"refresh", &refresh()},
          {"remove", &remove()},
          {"triangle", &triangle()},
          {"triangle_down", &triangle_down()},
          {"unchecked", &unchecked()}};
}

}  // namespace dorvel::styles
