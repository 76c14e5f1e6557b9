#pragma once

// The paged card grid of the play and templates pages: the shared card grid laid out by
// gridGeometry for the window's size, moved only by the wheel, asking for the next page when the
// position reaches the end (also when a still wheel arrives there), with a spinner row while a page
// is under way.
//
//   auto* grid = new PagedGrid<Game>(std::move(games), moreAvailable, {
//       .fetch = [&store](int offset) { return store.searchGames(offset, 8); },
//       .moreAfter = [](std::size_t pageSize) { return pageSize == 8; },
//       .pictureUrl = ..., .paintCard = ..., .onClick = ...});
//
// UI loop only.

#include "dorvel/cached_image/cached_image_set.h"
#include "dorvel/widgets/card_grid.h"
#include "dorvel/widgets/grid_geometry.h"
#include "engine/async/async.h"

#include <QCoro/QCoroTask>
#include <QPointer>

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace dorvel::widgets {

// The layout, the end check and the spinner row; the items and their fetching are the subclass's.
class PagedCardGrid : public CardGridView {
 public:
  static constexpr int kLoadingRowHeight = 80;

  // `bottomSpace` lies below the last row while no page is under way.
  PagedCardGrid(bool moreAvailable, int bottomSpace, QWidget* parent);

  bool moreAvailable() const { return moreAvailable_; }
  bool loadingMore() const { return loadingMore_; }
  virtual int itemCount() const = 0;
  const GridGeometry& geometry() const { return geometry_; }

  int scrollOffset() const;
  int maxScrollExtent() const;
  // Moves the position, clamped to the list; a change runs the end check.
  void jumpTo(int offset);

  // The pictures of the cards, shared by all of them, scaled to cover a card's picture area.
  CachedImageSet* images() const { return images_; }
  // The picture at `url` ready to copy, or null while it loads, for a failure or for an empty url.
  const QPixmap* picture(const std::string& url) const;
  // Whether a card showing the picture at `url` looks as it will stay.
  bool pictureSettled(const std::string& url) const;

 protected:
  // Fetches the page after the items so far and appends it; ends in finishLoadMore.
  virtual void startLoadMore() = 0;
  // nullopt: the page failed; else whether a further page may follow.
  void finishLoadMore(std::optional<bool> moreAfterPage);
  // Lays the grid out again for `count` items (and the one further cell of the row rule).
  void setItemCount(int count);

  void resizeEvent(QResizeEvent* event) override;
  void showEvent(QShowEvent* event) override;

 private:
  void applyGeometry();
  void updateTrailingRow();
  void checkEnd(int value, int maximum);

  bool moreAvailable_;
  bool loadingMore_ = false;
  int bottomSpace_;
  GridGeometry geometry_;
  CachedImageSet* images_;
};

template <typename Item>
class PagedGrid : public PagedCardGrid {
 public:
  struct Options {
    // The page from `offset`; nullopt when it failed.
    std::function<QCoro::Task<std::optional<std::vector<Item>>>(int offset)> fetch;
    // Whether a further page may follow a page of this many items.
    std::function<bool(std::size_t pageSize)> moreAfter;
    // The card's picture, empty for none.
    std::function<std::string(const Item&)> pictureUrl;
    // Paints one card into `rect` with its picture (null while there is none).
    std::function<void(QPainter&, const Item&, const QRect& rect, const QPixmap* picture, bool hovered)> paintCard;
    std::function<void(const Item&)> onClick;
    int bottomSpace = 0;
  };

  PagedGrid(std::vector<Item> items, bool moreAvailable, Options options, QWidget* parent = nullptr)
      : PagedCardGrid(moreAvailable, options.bottomSpace, parent),
        items_(std::move(items)),
        options_(std::move(options)) {
    setItemCount(itemCount());
    connect(this, &CardGridView::cellClicked, this, [this](int cell, QPoint) {
      if (cell < itemCount() && options_.onClick) options_.onClick(items_.at(static_cast<std::size_t>(cell)));
    });
  }

  int itemCount() const override { return static_cast<int>(items_.size()); }
  const std::vector<Item>& items() const { return items_; }

 protected:
  void paintCell(QPainter& painter, int cell, const QRect& rect) const override {
    // The row rule's further cell stays empty.
    if (cell >= itemCount()) return;
    const Item& item = items_.at(static_cast<std::size_t>(cell));
    options_.paintCard(painter, item, rect, picture(options_.pictureUrl(item)), cell == hoveredCell());
  }

  bool keepsCellLook(int cell) const override {
    return cell < itemCount() && cell != hoveredCell() &&
           pictureSettled(options_.pictureUrl(items_.at(static_cast<std::size_t>(cell))));
  }

  Qt::CursorShape cursorAt(int cell, QPoint) const override {
    return cell < itemCount() ? Qt::PointingHandCursor : Qt::ArrowCursor;
  }

  void startLoadMore() override {
    engine::async::guarded([self = QPointer<PagedGrid>(this), fetch = options_.fetch, offset = itemCount()] {
      return loadMore(self, fetch(offset));
    });
  }

 private:
  static QCoro::Task<void> loadMore(QPointer<PagedGrid> self, QCoro::Task<std::optional<std::vector<Item>>> fetching) {
    std::optional<std::vector<Item>> page = co_await std::move(fetching);
    if (self.isNull()) co_return;  // the grid went away meanwhile: nothing to change
    if (!page) {
      self->finishLoadMore(std::nullopt);
      co_return;
    }
    const bool more = self->options_.moreAfter(page->size());
    for (Item& item : *page) self->items_.push_back(std::move(item));
    self->setItemCount(self->itemCount());
    self->finishLoadMore(more);
  }

  std::vector<Item> items_;
  Options options_;
};

}  // namespace dorvel::widgets
