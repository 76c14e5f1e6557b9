#include "dorvel/widgets/paged_grid.h"

#include "dorvel/widgets/buttons.h"
#include "dorvel/widgets/toast.h"

#include <QScrollBar>

#include <algorithm>
#include <cmath>

namespace dorvel::widgets {

PagedCardGrid::PagedCardGrid(bool moreAvailable, int bottomSpace, QWidget* parent)
    : CardGridView(parent),
      moreAvailable_(moreAvailable),
      bottomSpace_(bottomSpace),
      images_(new CachedImageSet(QSize(), 0, this)) {
  setObjectName("cardGrid");
  connect(images_, &CachedImageSet::imageReady, viewport(), [this] { viewport()->update(); });
  connect(this, &CardGridView::positionChanged, this, [this](int value, int maximum) { checkEnd(value, maximum); });
  updateTrailingRow();
}

int PagedCardGrid::scrollOffset() const { return verticalScrollBar()->value(); }

int PagedCardGrid::maxScrollExtent() const { return verticalScrollBar()->maximum(); }

void PagedCardGrid::jumpTo(int offset) { verticalScrollBar()->setValue(std::clamp(offset, 0, maxScrollExtent())); }

const QPixmap* PagedCardGrid::picture(const std::string& url) const {
  return url.empty() ? nullptr : images_->cover(url);
}

bool PagedCardGrid::pictureSettled(const std::string& url) const {
  return url.empty() || images_->cover(url) != nullptr || images_->state(url) == CachedImageSet::State::failed;
}

void PagedCardGrid::checkEnd(int value, int maximum) {
  // A list that fits its box has no end to reach: a still wheel there asks for nothing.
  if (maximum <= 0 || value != maximum || !moreAvailable_ || loadingMore_) return;
  loadingMore_ = true;
  updateTrailingRow();
  startLoadMore();
}

void PagedCardGrid::finishLoadMore(std::optional<bool> moreAfterPage) {
  loadingMore_ = false;
  if (moreAfterPage) moreAvailable_ = *moreAfterPage;
  // Dropping the spinner row pulls a position at the end back without an end check, so a failed
  // page is asked for again only by the next move to the end.
  const QSignalBlocker quiet(verticalScrollBar());
  updateTrailingRow();
  // After a failure more-available stays as it was, so the next end check asks for the same page.
  if (!moreAfterPage) Toast::toast(this, "Failed to load.", NotificationType::warning, 148);
}

void PagedCardGrid::setItemCount(int count) {
  // Rows hold count + 1 cells, so a full last row is followed by an empty one.
  const QSignalBlocker quiet(verticalScrollBar());
  setCellCount(count + 1);
}

void PagedCardGrid::updateTrailingRow() {
  if (loadingMore_) {
    setTrailingRow([] { return new Loading; }, kLoadingRowHeight);
  } else if (bottomSpace_ > 0) {
    setTrailingRow([] { return new QWidget; }, bottomSpace_);
  } else {
    setTrailingRow({}, 0);
  }
}

void PagedCardGrid::applyGeometry() {
  const GridGeometry geometry = gridGeometry(QSizeF(window()->size()));
  if (geometry.cardWidth == geometry_.cardWidth && geometry.columns == geometry_.columns &&
      geometry.sideSpace == geometry_.sideSpace)
    return;
  geometry_ = geometry;
  const QSignalBlocker quiet(verticalScrollBar());
  const QSize card = cardSizeFor(geometry.cardWidth);
  images_->setCoverSize(QSize(card.width(), static_cast<int>(std::lround(kImageRatio * card.width()))));
  setGridLayout({.columns = geometry.columns,
                 .cell = card,
                 .gap = static_cast<int>(kGridGap),
                 .sideMargin = static_cast<int>(std::lround(geometry.sideSpace))});
}

void PagedCardGrid::resizeEvent(QResizeEvent* event) {
  applyGeometry();
  CardGridView::resizeEvent(event);
}

void PagedCardGrid::showEvent(QShowEvent* event) {
  applyGeometry();
  CardGridView::showEvent(event);
}

}  // namespace dorvel::widgets
