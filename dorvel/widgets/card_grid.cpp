/*
 * Shows cards through a list view whose items are whole rows. Changes of layout, count or trailing
 * row all end in resetRows, which resets the row model and rebuilds the trailing widget. Painting
 * runs from the view through the row delegate to drawCell, which calls the subclass's paintCell
 * directly or goes through a cached picture. Hit testing works back from the same geometry, so
 * sizeHint, paint, cellRect, cellAt and contentHeight must agree on margins and gaps. The free
 * functions at the end draw parts of a card with whatever painter they are given.
 */
#include "dorvel/widgets/card_grid.h"

#include <QAbstractListModel>
#include <QHBoxLayout>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollBar>
#include <QStyledItemDelegate>
#include <QWheelEvent>
#include <algorithm>
#include <memory>

namespace dorvel::widgets {

namespace {

// Enough for the cards of a few full-HD screens.
constexpr int kKeptLooksKilobytes = 32 * 1024;
// The raster engine hands a translucent fill, or a copy under a clip that is not one rectangle,
// of more than 96 lines to its thread pool; for a card that costs far more in waking threads (most
// of a millisecond on a busy machine) than the work itself. Such fills and copies go in bands of at
// most this many device lines.
constexpr int kBandLines = 64;

// Source bands are in the picture's own pixels, target bands in logical units, hence the division
// by the ratio. A look 200 pixels high at ratio 2 goes out as 64, 64, 64 and 8 lines at logical
// offsets 0, 32, 64 and 96.
void copyLook(QPainter& painter, QPoint at, const QPixmap& look) {
  const qreal ratio = look.devicePixelRatio();
  for (int top = 0; top < look.height(); top += kBandLines) {
    const int lines = std::min(kBandLines, look.height() - top);
    painter.drawPixmap(QRectF(at.x(), at.y() + top / ratio, look.width() / ratio, lines / ratio), look,
                       QRectF(0, top, look.width(), lines));
  }
}

}  // namespace

// One item per row of cards, plus the trailing row when there is one.
class CardGridView::RowModel : public QAbstractListModel {
 public:
  using QAbstractListModel::QAbstractListModel;

  void reset(int cardRows, bool trailing) {
    beginResetModel();
    cardRows_ = cardRows;
    trailing_ = trailing;
    endResetModel();
  }
  int cardRows() const { return cardRows_; }

  // Rows have no children, so a valid parent counts 0.
  int rowCount(const QModelIndex& parent) const override {
    return parent.isValid() ? 0 : cardRows_ + (trailing_ ? 1 : 0);
  }
  // Empty for every role: the delegate paints from the view's own state, not from model data.
  QVariant data(const QModelIndex&, int) const override { return {}; }
  Qt::ItemFlags flags(const QModelIndex&) const override { return Qt::ItemIsEnabled; }

 private:
  int cardRows_ = 0;
  bool trailing_ = false;
};

// Paints the cards of one row through the view.
class CardGridView::RowDelegate : public QStyledItemDelegate {
 public:
  explicit RowDelegate(CardGridView* view) : QStyledItemDelegate(view), view_(view) {}

  // With 3 columns of 256, gap 20 and side margin 53 a row is 106 + 768 + 40 = 914 wide. The gap
  // above a row belongs to that row's height, so paint and cellAt have to skip it.
  QSize sizeHint(const QStyleOptionViewItem&, const QModelIndex& index) const override {
    const CardGridLayout& layout = view_->layout_;
    const int width =
        layout.sideMargin * 2 + layout.columns * layout.cell.width() + std::max(0, layout.columns - 1) * layout.gap;
    if (index.row() >= view_->model_->cardRows()) return {width, view_->trailingHeight_};
    return {width, view_->gapAbove(index.row()) + layout.cell.height()};
  }

  void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override {
    const int row = index.row();
    // The trailing row is shown by its index widget and stays out of paintedRows_.
    if (row >= view_->model_->cardRows()) return;
    auto& painted = view_->paintedRows_;
    // The -1 that paintEvent sets would win every min, so the first row painted replaces it; max
    // needs no such case.
    painted.first = painted.first < 0 ? row : std::min(painted.first, row);
    painted.second = std::max(painted.second, row);
    const CardGridLayout& layout = view_->layout_;
    for (int k = 0; k < layout.columns; ++k) {
      const int cell = row * layout.columns + k;
      // The last row may be part full: 7 cells in 3 columns leave only cell 6 in row 2.
      if (cell >= view_->cellCount_) break;
      const QRect rect(option.rect.left() + layout.sideMargin + k * (layout.cell.width() + layout.gap),
                       option.rect.top() + view_->gapAbove(row), layout.cell.width(), layout.cell.height());
      view_->drawCell(*painter, cell, rect);
    }
  }

 private:
  CardGridView* view_;
};

// The view takes ownership of neither model nor delegate through its setters; both are freed as
// its children.
CardGridView::CardGridView(QWidget* parent)
    : QListView(parent), model_(new RowModel(this)), keptLooks_(kKeptLooksKilobytes) {
  setModel(model_);
  setItemDelegate(new RowDelegate(this));
  setFrameShape(QFrame::NoFrame);
  setSelectionMode(QAbstractItemView::NoSelection);
  setEditTriggers(QAbstractItemView::NoEditTriggers);
  setDragEnabled(false);
  // Makes scroll bar units pixels, which scrollByDelta relies on when it subtracts a wheel delta.
  setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
  setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  setFocusPolicy(Qt::NoFocus);
  setMouseTracking(true);
  // Mouse events arrive at the viewport; without tracking there, moves would come only while a
  // button is down and hovering would not work.
  viewport()->setMouseTracking(true);
  viewport()->setAutoFillBackground(false);
  setAutoFillBackground(false);
  setStyleSheet("QListView { background: transparent; border: none; }");
  connect(verticalScrollBar(), &QScrollBar::valueChanged, this,
          [this](int value) { emit positionChanged(value, verticalScrollBar()->maximum()); });
}

CardGridView::~CardGridView() = default;

void CardGridView::setGridLayout(CardGridLayout layout) {
  layout_ = layout;
  // cardRowCount, cellRect and cellAt divide by terms that assume at least one column.
  layout_.columns = std::max(1, layout_.columns);
  keptLooks_.clear();
  setCellCount(cellCount_);
}

// Kept looks survive a new count and stay keyed by cell index, so a subclass whose cells now show
// something else must also call forgetCellLooks. The hovered cell is cleared without a signal; the
// next pointer event reports it afresh.
void CardGridView::setCellCount(int count) {
  cellCount_ = std::max(0, count);
  hovered_ = -1;
  pressed_ = -1;
  resetRows();
}

// Rounds up: 7 cells in 3 columns give (7 + 2) / 3 = 3 rows, and no cells give 0.
int CardGridView::cardRowCount() const { return (cellCount_ + layout_.columns - 1) / layout_.columns; }

// Counts a gap for every row, then swaps the first for gapAbove(0). Two rows of 160 with gap 20
// give 360, or 340 without the gap above the first row.
int CardGridView::contentHeight() const {
  const int rows = cardRowCount();
  const int cards = rows == 0 ? 0 : rows * (layout_.gap + layout_.cell.height()) - layout_.gap + gapAbove(0);
  return cards + (makeTrailing_ ? trailingHeight_ : 0);
}

// `make` is kept and called again on every reset, so it must return a new widget each time.
void CardGridView::setTrailingRow(std::function<QWidget*()> make, int height) {
  makeTrailing_ = std::move(make);
  trailingHeight_ = height;
  resetRows();
}

void CardGridView::resetRows() {
  // A reset drops the row widgets; the scroll position is kept where the new extent allows.
  const int value = verticalScrollBar()->value();
  model_->reset(cardRowCount(), static_cast<bool>(makeTrailing_));
  // The old holder may live until its deferred deletion, so the guarded pointer is cleared by
  // hand.
  trailing_ = nullptr;
  if (makeTrailing_) {
    auto* holder = new QWidget;
    holder->setFixedHeight(trailingHeight_);
    auto* centre = new QHBoxLayout(holder);
    centre->setContentsMargins(0, 0, 0, 0);
    centre->addWidget(makeTrailing_(), 0, Qt::AlignCenter);
    trailing_ = holder;
    // Needs the reset model, whose row after the last card row is the trailing one; the view then
    // owns the holder.
    setIndexWidget(model_->index(model_->cardRows(), 0), holder);
  }
  // Laying out at once gives the scroll bar its new range before the old value returns; setValue
  // clamps a value beyond the new end.
  doItemsLayout();
  verticalScrollBar()->setValue(value);
}

// The result may lie outside the viewport for a card scrolled out of view; an index out of range
// gives an empty rectangle.
QRect CardGridView::cellRect(int cell) const {
  if (cell < 0 || cell >= cellCount_) return {};
  const int row = cell / layout_.columns;
  const QRect rowRect = visualRect(model_->index(row, 0));
  if (!rowRect.isValid()) return {};
  const int k = cell % layout_.columns;
  return {rowRect.left() + layout_.sideMargin + k * (layout_.cell.width() + layout_.gap), rowRect.top() + gapAbove(row),
          layout_.cell.width(), layout_.cell.height()};
}

int CardGridView::cellAt(QPoint viewportPoint) const {
  const QModelIndex index = indexAt(viewportPoint);
  if (!index.isValid() || index.row() >= model_->cardRows()) return -1;
  const QRect rowRect = visualRect(index);
  const int x = viewportPoint.x() - rowRect.left() - layout_.sideMargin;
  const int y = viewportPoint.y() - rowRect.top() - gapAbove(index.row());
  // Negative x must go before the division, which truncates towards zero and would place -5 in
  // column 0. A negative y is the gap above the row.
  if (x < 0 || y < 0 || y >= layout_.cell.height()) return -1;
  const int k = x / (layout_.cell.width() + layout_.gap);
  // Rejects the gap right of a card: with 256 wide cells and gap 20, x = 260 is column 0 at offset
  // 260, so no card, while x = 300 is column 1 at offset 24.
  if (k >= layout_.columns || x - k * (layout_.cell.width() + layout_.gap) >= layout_.cell.width()) return -1;
  const int cell = index.row() * layout_.columns + k;
  return cell < cellCount_ ? cell : -1;
}

void CardGridView::scrollByDelta(int delta) {
  QScrollBar* bar = verticalScrollBar();
  bar->setValue(std::clamp(bar->value() - delta, bar->minimum(), bar->maximum()));
}

// Also true when everything fits, since value and maximum are then equal.
bool CardGridView::atEnd() const { return verticalScrollBar()->value() == verticalScrollBar()->maximum(); }

Qt::CursorShape CardGridView::cursorAt(int, QPoint) const { return Qt::PointingHandCursor; }

bool CardGridView::keepsCellLook(int) const { return false; }

// Drops the picture only; a repaint has to be requested separately.
void CardGridView::forgetCellLook(int cell) { keptLooks_.remove(cell); }

void CardGridView::forgetCellLooks() { keptLooks_.clear(); }

void CardGridView::drawCell(QPainter& painter, int cell, const QRect& rect) const {
  // Asked before the cache, so a card that is unsettled for a while is painted live and its kept
  // look remains for later.
  if (!keepsCellLook(cell)) {
    painter.save();
    paintCell(painter, cell, rect);
    painter.restore();
    return;
  }
  const qreal ratio = painter.device()->devicePixelRatio();
  const QPixmap* kept = keptLooks_.object(cell);
  // A look made for another pixel ratio or card size is not reused; the insert below replaces it.
  if (kept != nullptr && kept->devicePixelRatio() == ratio && kept->deviceIndependentSize().toSize() == rect.size()) {
    copyLook(painter, rect.topLeft(), *kept);
    return;
  }
  auto look = std::make_unique<QPixmap>(rect.size() * ratio);
  look->setDevicePixelRatio(ratio);
  // A new pixmap starts with undefined content; transparency lets the background show where the
  // card paints nothing.
  look->fill(Qt::transparent);
  {
    // The scope ends this painter before the pixmap is copied and cached.
    QPainter card(look.get());
    // Here the card sits at the origin, so paintCell must place everything relative to its
    // rectangle.
    paintCell(card, cell, QRect(QPoint(), rect.size()));
  }
  // Copied before the insert, because the cache takes ownership and deletes at once a look that
  // costs more than its whole budget.
  copyLook(painter, rect.topLeft(), *look);
  // Four bytes a pixel: a 256 x 160 card at ratio 2 costs 512 * 320 * 4 / 1024 = 640, so the cache
  // holds 51 of them. The 64-bit product avoids overflow.
  const int kilobytes = std::max(1, static_cast<int>(static_cast<qint64>(look->width()) * look->height() * 4 / 1024));
  keptLooks_.insert(cell, look.release(), kilobytes);
}

void CardGridView::wheelEvent(QWheelEvent* event) {
  const int delta = !event->pixelDelta().isNull() ? event->pixelDelta().y() : event->angleDelta().y();
  if (delta != 0) {
    scrollByDelta(delta);
  } else if (atEnd()) {
    // A wheel without vertical movement at the very end asks the end-of-grid check once more.
    emit positionChanged(verticalScrollBar()->value(), verticalScrollBar()->maximum());
  }
  event->accept();
  // Scrolling moves cards under a resting pointer, so the hovered cell is found again after the
  // move.
  setHovered(cellAt(event->position().toPoint()), event->position().toPoint());
}

void CardGridView::setHovered(int cell, QPoint viewportPoint) {
  if (cell >= 0) {
    const QPoint inCell = viewportPoint - cellRect(cell).topLeft();
    viewport()->setCursor(cursorAt(cell, inCell));
  } else {
    viewport()->unsetCursor();
  }
  // Both the card left and the card entered are repainted, after hovered_ has changed, so
  // paintCell sees the new state. Moves within one card skip this and only emit pointerMoved.
  if (cell != hovered_) {
    const int previous = hovered_;
    hovered_ = cell;
    if (previous >= 0) viewport()->update(cellRect(previous));
    if (cell >= 0) viewport()->update(cellRect(cell));
    emit hoveredCellChanged(cell);
  }
  if (cell >= 0) emit pointerMoved(cell, viewportPoint - cellRect(cell).topLeft());
}

void CardGridView::mouseMoveEvent(QMouseEvent* event) {
  setHovered(cellAt(event->position().toPoint()), event->position().toPoint());
  event->accept();
}

void CardGridView::mousePressEvent(QMouseEvent* event) {
  // A press of another button, or outside the cards, clears any earlier press.
  pressed_ = event->button() == Qt::LeftButton ? cellAt(event->position().toPoint()) : -1;
  event->accept();
}

void CardGridView::mouseReleaseEvent(QMouseEvent* event) {
  const QPoint at = event->position().toPoint();
  const int cell = event->button() == Qt::LeftButton ? cellAt(at) : -1;
  const bool tap = cell >= 0 && cell == pressed_;
  // Cleared before the signal, so a slot that changes the grid finds no press pending.
  pressed_ = -1;
  event->accept();
  if (tap) emit cellClicked(cell, at - cellRect(cell).topLeft());
}

// Qt sends a double click in place of the second press; treating it as one lets the second release
// count as a click too.
void CardGridView::mouseDoubleClickEvent(QMouseEvent* event) { mousePressEvent(event); }

void CardGridView::leaveEvent(QEvent* event) {
  QListView::leaveEvent(event);
  setHovered(-1, {});
}

void CardGridView::paintEvent(QPaintEvent* event) {
  // Holds only rows in the repainted region, so refreshing one hovered card leaves just its row
  // here.
  paintedRows_ = {-1, -1};
  QListView::paintEvent(event);
}

void CardGridView::startDrag(Qt::DropActions) {}

// Runs clockwise from the top left; arcTo measures angles counterclockwise, hence the negative
// sweeps. A radius of 0 gives an empty arc box and a square corner. Radii are not clamped, so
// twice a radius must fit the sides.
QPainterPath roundedPath(const QRectF& rect, double top, double bottom) {
  QPainterPath path;
  path.moveTo(rect.left() + top, rect.top());
  path.lineTo(rect.right() - top, rect.top());
  path.arcTo(QRectF(rect.right() - 2 * top, rect.top(), 2 * top, 2 * top), 90, -90);
  path.lineTo(rect.right(), rect.bottom() - bottom);
  path.arcTo(QRectF(rect.right() - 2 * bottom, rect.bottom() - 2 * bottom, 2 * bottom, 2 * bottom), 0, -90);
  path.lineTo(rect.left() + bottom, rect.bottom());
  path.arcTo(QRectF(rect.left(), rect.bottom() - 2 * bottom, 2 * bottom, 2 * bottom), 270, -90);
  path.lineTo(rect.left(), rect.top() + top);
  path.arcTo(QRectF(rect.left(), rect.top(), 2 * top, 2 * top), 180, -90);
  path.closeSubpath();
  return path;
}

void paintCardPicture(QPainter& painter, const QPixmap* picture, const QRectF& area, double radius,
                      QColor placeholder) {
  if (picture) {
    // Drawn at its own size: the radius and the size of `area` matter only to the placeholder.
    painter.drawPixmap(area.topLeft(), *picture);
    return;
  }
  if (radius <= 0) {
    // A plain rectangle takes the raster engine's direct fill; a path would be rasterised.
    painter.fillRect(area, placeholder);
    return;
  }
  painter.save();
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setPen(Qt::NoPen);
  painter.setBrush(placeholder);
  painter.drawPath(roundedPath(area, radius, 0));
  painter.restore();
}

void paintCardOutline(QPainter& painter, const QRect& rect, QColor color) {
  // Below two pixels opposite edges would fall on the same line and a translucent colour would be
  // laid twice.
  if (rect.width() < 2 || rect.height() < 2) return;
  const int band = std::max(1, static_cast<int>(kBandLines / painter.device()->devicePixelRatio()));
  painter.fillRect(QRect(rect.left(), rect.top(), rect.width(), 1), color);
  painter.fillRect(QRect(rect.left(), rect.bottom(), rect.width(), 1), color);
  // The sides leave out the corner pixels already filled. At ratio 1 a card 160 high from 0 has
  // bottom() 159, so the bands start at 1, 65 and 129 with 64, 64 and 30 lines.
  for (int top = rect.top() + 1; top < rect.bottom(); top += band) {
    const int lines = std::min(band, rect.bottom() - top);
    painter.fillRect(QRect(rect.left(), top, 1, lines), color);
    painter.fillRect(QRect(rect.right(), top, 1, lines), color);
  }
}

void paintNameBar(QPainter& painter, const QRectF& bar, double radius, QColor fill, const QString& shownName,
                  const QFont& font, QColor textColor, int margin) {
  painter.save();
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setPen(Qt::NoPen);
  painter.setBrush(fill);
  painter.drawPath(roundedPath(bar, 0, radius));
  painter.setFont(font);
  // Text is drawn with the pen, which was switched off for the fill.
  painter.setPen(textColor);
  painter.drawText(bar.adjusted(margin, 0, -margin, 0), Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine,
                   shownName);
  painter.restore();
}

}  // namespace dorvel::widgets
