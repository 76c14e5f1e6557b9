#pragma once

// A vertical grid of equal cards drawn by a delegate: the model holds one item per row, so the
// view lays out and paints only the rows in view, however many cards there are. The cards are no
// widgets; a subclass paints one card into its rectangle and learns of taps and the hovered card.
// The grid never scrolls by dragging; a wheel event moves it by its vertical delta. A card whose
// look is settled (keepsCellLook) is painted once into a picture at the screen's pixel ratio, which
// later frames copy, so a scrolled frame lays out no text and scales no picture.
//
//   class TemplateGrid : public CardGridView {
//     void paintCell(QPainter& painter, int cell, const QRect& rect) const override { ... }
//   };
//   grid->setGridLayout({.columns = 3, .cell = {256, 160}, .gap = 20, .sideMargin = 53});
//   grid->setCellCount(templates.size());
//   connect(grid, &CardGridView::cellClicked, this, [](int cell, QPoint inCell) { ... });

#include <QCache>
#include <QListView>
#include <QPainterPath>
#include <QPixmap>
#include <QPointer>
#include <functional>
#include <utility>

#include "dorvel/widgets/text_style.h"

namespace dorvel::widgets {

struct CardGridLayout {
  int columns = 1;
  QSize cell;
  // Between neighbouring cards, and above every row (the first too, unless gapAboveFirstRow is off).
  int gap = 20;
  // Before the first card of a row.
  int sideMargin = 0;
  bool gapAboveFirstRow = true;
};

class CardGridView : public QListView {
  Q_OBJECT
 public:
  explicit CardGridView(QWidget* parent = nullptr);
  ~CardGridView() override;

  void setGridLayout(CardGridLayout layout);
  const CardGridLayout& gridLayout() const { return layout_; }

  void setCellCount(int count);
  int cellCount() const { return cellCount_; }
  int cardRowCount() const;
  // The height of every row, the trailing one too: a grid this high shows all cards at once.
  int contentHeight() const;

  // A last row below the cards, `height` px high, holding a widget that `make` makes (centred);
  // an empty `make` removes the row.
  void setTrailingRow(std::function<QWidget*()> make, int height);
  // The widget of the trailing row, or null.
  QWidget* trailingWidget() const { return trailing_; }

  // Where a card is, in viewport coordinates; the card under a viewport point, or -1.
  QRect cellRect(int cell) const;
  int cellAt(QPoint viewportPoint) const;
  int hoveredCell() const { return hovered_; }

  // The rows the last paint drew, first and last (-1 when none).
  std::pair<int, int> paintedRows() const { return paintedRows_; }

  // Scrolls by a wheel's vertical delta, within the grid's extent.
  void scrollByDelta(int delta);
  bool atEnd() const;

 signals:
  // A primary press and release on the same card; `inCell` is relative to the card.
  void cellClicked(int cell, QPoint inCell);
  void hoveredCellChanged(int cell);
  // The pointer moved within the hovered card.
  void pointerMoved(int cell, QPoint inCell);
  // The scroll position changed (also to the same end again after a wheel at the end).
  void positionChanged(int value, int maximum);

 protected:
  // Paints one card; `rect` is in viewport coordinates.
  virtual void paintCell(QPainter& painter, int cell, const QRect& rect) const = 0;
  // Whether the card's look is settled (say its picture arrived and it is not hovered), so a
  // picture of it may be kept and copied in later frames. A kept look stays until the layout
  // changes or forgetCellLook drops it.
  virtual bool keepsCellLook(int cell) const;
  // Drops the kept look of `cell`, or of every card: their content changed.
  void forgetCellLook(int cell);
  void forgetCellLooks();
  // The cursor over a point of a card.
  virtual Qt::CursorShape cursorAt(int cell, QPoint inCell) const;

  void wheelEvent(QWheelEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void mouseDoubleClickEvent(QMouseEvent* event) override;
  void leaveEvent(QEvent* event) override;
  void paintEvent(QPaintEvent* event) override;
  void startDrag(Qt::DropActions supportedActions) override;

 private:
  class RowModel;
  class RowDelegate;
  void setHovered(int cell, QPoint viewportPoint);
  void resetRows();
  int gapAbove(int row) const { return row == 0 && !layout_.gapAboveFirstRow ? 0 : layout_.gap; }
  // Paints `cell` through its kept look when it may have one.
  void drawCell(QPainter& painter, int cell, const QRect& rect) const;

  RowModel* model_;
  CardGridLayout layout_;
  int cellCount_ = 0;
  int hovered_ = -1;
  int pressed_ = -1;
  std::function<QWidget*()> makeTrailing_;
  QPointer<QWidget> trailing_;
  int trailingHeight_ = 0;
  mutable std::pair<int, int> paintedRows_{-1, -1};
  mutable QCache<int, QPixmap> keptLooks_;
};

// A rounded rectangle whose top corners are rounded by `top` and bottom corners by `bottom`.
QPainterPath roundedPath(const QRectF& rect, double top, double bottom);

// `picture` (already scaled to cover `area`, top corners rounded) at the top left of `area`; while
// there is none, the placeholder colour in `area` with its top corners rounded by `radius`.
void paintCardPicture(QPainter& painter, const QPixmap* picture, const QRectF& area, double radius, QColor placeholder);

// A one-pixel outline along the inside edge of `rect`, drawn as fills the raster engine does at once.
void paintCardOutline(QPainter& painter, const QRect& rect, QColor color);

// A bar with rounded bottom corners holding `shownName` on one line (already cut), `margin` px in
// from both sides and vertically centred.
void paintNameBar(QPainter& painter, const QRectF& bar, double radius, QColor fill, const QString& shownName,
                  const QFont& font, QColor textColor, int margin);

}  // namespace dorvel::widgets
