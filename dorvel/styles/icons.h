#pragma once

// The application's drawn icon sets: `ColoredIcons` (35 multi-colour icons whose layers carry their
// own colours) and `VectorIcons` (17 single-colour icons drawn with one paint chosen by the screen).
// Each icon is built on first use and shared for the life of the process.

#include <QPainterPath>
#include <QRgb>
#include <QSizeF>
#include <QTransform>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

class QPainter;

namespace dorvel::styles {

// A rounded rectangle drawn after an icon's paths.
struct IconRoundedRect {
  QRectF rect;
  double radius = 0;
};

// One layer of a colour icon: draws paths[pathIndex] in `color`, filled when `fill` is nonzero,
// otherwise stroked.
struct ColorInfo {
  ColorInfo(QRgb color, int pathIndex, int fill, std::optional<double> strokeWidth = std::nullopt,
            std::optional<double> strokeMiterLimit = std::nullopt)
      : color(color), pathIndex(pathIndex), fill(fill), strokeWidth(strokeWidth), strokeMiterLimit(strokeMiterLimit) {}

  QRgb color;
  int pathIndex;
  int fill;
  std::optional<double> strokeWidth;
  std::optional<double> strokeMiterLimit;
};

class ColoredIcons {
 public:
  ColoredIcons(const ColoredIcons&) = delete;
  ColoredIcons& operator=(const ColoredIcons&) = delete;

  const std::vector<QPainterPath>& paths() const { return paths_; }
  const std::vector<ColorInfo>& colorInfos() const { return colorInfos_; }
  const std::vector<IconRoundedRect>& roundedRects() const { return roundedRects_; }
  QSizeF viewBox() const { return viewBox_; }

  static const ColoredIcons& checked();
  static const ColoredIcons& circle_half();
  static const ColoredIcons& clear();
  static const ColoredIcons& create();
  static const ColoredIcons& create_unselected();
  static const ColoredIcons& creator_tag();
  static const ColoredIcons& delete_game();
  static const ColoredIcons& delete_screent_shot();
  static const ColoredIcons& delete_warning();
  static const ColoredIcons& draft();
  static const ColoredIcons& draft_game();
  static const ColoredIcons& edit_profile();
  static const ColoredIcons& fail();
  static const ColoredIcons& hide();
  static const ColoredIcons& logo_colored();
  static const ColoredIcons& logo_grey();
  static const ColoredIcons& logo_menu();
  static const ColoredIcons& logout();
  static const ColoredIcons& new_project();
  static const ColoredIcons& new_screen_shot();
  static const ColoredIcons& play_active();
  static const ColoredIcons& play_default();
  static const ColoredIcons& publish_game();
  static const ColoredIcons& published();
  static const ColoredIcons& reject_hint();
  static const ColoredIcons& rejected();
  static const ColoredIcons& rejected_game();
  static const ColoredIcons& remove();
  static const ColoredIcons& remove_game();
  static const ColoredIcons& select();
  static const ColoredIcons& share();
  static const ColoredIcons& show();
  static const ColoredIcons& success();
  static const ColoredIcons& tutorial();
  static const ColoredIcons& tutorial_selected();

  // Every icon of the set with its member name, in name order (for the gallery and tests).
  static std::vector<std::pair<std::string_view, const ColoredIcons*>> all();

 private:
  ColoredIcons(std::vector<QPainterPath> paths, std::vector<ColorInfo> colorInfos, QSizeF viewBox)
      : paths_(std::move(paths)), colorInfos_(std::move(colorInfos)), viewBox_(viewBox) {}
  friend struct ColoredIconsFactory;

  std::vector<QPainterPath> paths_;
  std::vector<ColorInfo> colorInfos_;
  std::vector<IconRoundedRect> roundedRects_;
  QSizeF viewBox_;
};

class VectorIcons {
 public:
  VectorIcons(const VectorIcons&) = delete;
  VectorIcons& operator=(const VectorIcons&) = delete;

  const std::vector<QPainterPath>& paths() const { return paths_; }
  const std::vector<IconRoundedRect>& roundedRects() const { return roundedRects_; }
  QSizeF viewBox() const { return viewBox_; }

  static const VectorIcons& back();
  static const VectorIcons& close();
  static const VectorIcons& copy();
  static const VectorIcons& decrease_player();
  static const VectorIcons& delete_game();
  static const VectorIcons& discord();
  static const VectorIcons& edit();
  static const VectorIcons& ellipse();
  static const VectorIcons& increase_player();
  static const VectorIcons& manage_space();
  static const VectorIcons& next_game();
  static const VectorIcons& pre_game();
  static const VectorIcons& refresh();
  static const VectorIcons& remove();
  static const VectorIcons& triangle();
  static const VectorIcons& triangle_down();
  static const VectorIcons& unchecked();

  static std::vector<std::pair<std::string_view, const VectorIcons*>> all();

 private:
  VectorIcons(std::vector<QPainterPath> paths, QSizeF viewBox) : paths_(std::move(paths)), viewBox_(viewBox) {}
  friend struct VectorIconsFactory;

  std::vector<QPainterPath> paths_;
  std::vector<IconRoundedRect> roundedRects_;
  QSizeF viewBox_;
};

// Maps view-box coordinates into a `size` x `size` square at `offset`: the longer side of the view
// box fills the square and the shorter one is centred.
QTransform iconPlacement(QSizeF viewBox, double size, QPointF offset = {});

// Paints a colour icon; every layer's paint ends with `strokeWidth` (view-box units) as its width.
void paintColoredIcon(QPainter& painter, const ColoredIcons& icon, QPointF offset, double size, double strokeWidth);

enum class PaintingStyle { fill, stroke };

// The one paint of a single-colour icon.
struct IconPaint {
  QRgb color = 0xFF000000;
  PaintingStyle style = PaintingStyle::fill;
  double strokeWidth = 1.5;
  bool operator==(const IconPaint&) const = default;
};

void paintVectorIcon(QPainter& painter, const VectorIcons& icon, QPointF offset, double size, const IconPaint& paint);

}  // namespace dorvel::styles
