#pragma once

// Controls that show one icon in a `size` x `size` square, whatever room their parent gives.

#include <QWidget>

#include "dorvel/styles/icons.h"

namespace dorvel::styles {

// What a rebuild with a new configuration asked for.
struct IconRebuild {
  bool layout = false;
  bool repaint = false;
};

class ColoredIcon : public QWidget {
  Q_OBJECT
 public:
  ColoredIcon(const ColoredIcons& icon, double size, double strokeWidth = 1.5, QWidget* parent = nullptr);

  // Takes a new configuration; asks for a layout only for a new size and a repaint for any change.
  IconRebuild rebuild(const ColoredIcons& icon, double size, double strokeWidth = 1.5);

  const ColoredIcons& icon() const { return *icon_; }
  double iconSize() const { return size_; }
  QSize sizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  const ColoredIcons* icon_;
  double size_;
  double strokeWidth_;
};

class VectorIcon : public QWidget {
  Q_OBJECT
 public:
  VectorIcon(const VectorIcons& icon, double size, QRgb color, PaintingStyle style = PaintingStyle::fill,
             double strokeWidth = 1.5, QWidget* parent = nullptr);

  IconRebuild rebuild(const VectorIcons& icon, double size, QRgb color, PaintingStyle style = PaintingStyle::fill,
                      double strokeWidth = 1.5);

  const VectorIcons& icon() const { return *icon_; }
  const IconPaint& paint() const { return paint_; }
  double iconSize() const { return size_; }
  QSize sizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  const VectorIcons* icon_;
  double size_;
  IconPaint paint_;
};

}  // namespace dorvel::styles
