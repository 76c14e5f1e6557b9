/*
 * Fills the play page with a card grid of games under a fixed header whose icon loads them again.
 * Each load takes a ticket, shows the spinner, waits for the store's answer and then swaps the
 * body for a new grid or the reload pill. The page and the grid's callbacks hold the store by
 * reference, so it has to outlive them.
 */
#include "dorvel/view/main_view/explore_view/explore_view.h"

#include "dorvel/styles/icons.h"
#include "dorvel/utils/analytics.h"
#include "dorvel/view/main_view/explore_view/explore_card.h"
#include "dorvel/view/main_view/mobx/main_page_store.h"
#include "dorvel/widgets/buttons.h"
#include "dorvel/widgets/page_states.h"
#include "dorvel/widgets/text_style.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QVBoxLayout>

namespace dorvel::main_view {

namespace {

// The play page's header, in pixels; the grid's sizes come from the grid.
constexpr struct {
  int headerHeight = 67;
  int headerSideMargin = 40;
  int refreshIconSize = 24;
} kMetrics;

}  // namespace

ExploreListView* makeExploreGrid(MainPageStore& store, std::vector<Game> games, bool moreAvailable, QWidget* parent) {
  ExploreListView::Options options;
  options.fetch = [&store](int offset) { return store.searchGames(offset, ExploreView::kFurtherPage); };
  // The size of the last page alone decides: 8 games lead to another fetch, 5 end the list. A last
  // page of exactly 8 costs one more fetch, which brings 0 games and ends it.
  options.moreAfter = [](std::size_t pageSize) { return pageSize == ExploreView::kFurtherPage; };
  options.pictureUrl = exploreImageUrl;
  options.paintCard = [](QPainter& painter, const Game& game, const QRect& rect, const QPixmap* picture, bool) {
    paintExploreCard(painter, game, rect, picture);
  };
  options.onClick = [&store](const Game& game) { openGameDetail(store, game); };
  return new ExploreListView(std::move(games), moreAvailable, std::move(options), parent);
}

ExploreView::ExploreView(MainPageStore& store, QWidget* parent) : QWidget(parent), store_(store) {
  setObjectName("ExploreView");
  column_ = new QVBoxLayout(this);
  column_->setContentsMargins(0, 0, 0, 0);
  column_->setSpacing(0);

  auto* header = new QWidget(this);
  header->setFixedHeight(kMetrics.headerHeight);
  auto* headerRow = new QHBoxLayout(header);
  headerRow->setContentsMargins(kMetrics.headerSideMargin, 0, kMetrics.headerSideMargin, 0);
  headerRow->addWidget(widgets::styledLabel("Explore", widgets::kPageTitle, header));
  headerRow->addStretch(1);
  auto* refresh = new widgets::IconWidget(styles::VectorIcons::refresh(), kMetrics.refreshIconSize, header);
  refresh->setObjectName("refreshIcon");
  refresh->setCursor(Qt::PointingHandCursor);
  connect(refresh, &widgets::IconWidget::clicked, this, [this] { reload(); });
  headerRow->addWidget(refresh);
  column_->addWidget(header);

  load(kFirstPage, true);
}

void ExploreView::reload() { load(kReloadPage, false); }

void ExploreView::load(int count, bool first) {
  // start() has to come before showState(), which would otherwise still see the state of the
  // previous load.
  const auto ticket = load_.start();
  showState();
  engine::async::guarded([self = QPointer<ExploreView>(this), &store = store_, count, first, ticket] {
    return applyLoad(self, store.searchGames(0, count), count, first, ticket);
  });
}

// Static and given a QPointer, because the page may be destroyed during the co_await; a member
// coroutine would then resume on a dead `this`.
QCoro::Task<void> ExploreView::applyLoad(QPointer<ExploreView> self,
                                         QCoro::Task<std::optional<std::vector<Game>>> answer, int count, bool first,
                                         engine::store::LoadTicket ticket) {
  std::optional<std::vector<Game>> games = co_await std::move(answer);
  // A page that went away, or a newer load started meanwhile: this answer is stale.
  if (self.isNull() || !self->load_.isLatest(ticket)) co_return;
  if (games) {
    if (first) {
      GAEvent::custom("page_loaded", {{"page_name", "play_explore"}, {"load_success", "true"}}).send();
      // With 60 games asked for, 60 received give 60 > 59 and more may follow, while 59 end the
      // list. The flag is set before showState(), which hands it to the new grid.
      self->moreAvailable_ = static_cast<int>(games->size()) > count - 1;
    } else {
      self->moreAvailable_ = static_cast<int>(games->size()) == count;
    }
  }
  self->load_.finish(ticket, std::move(games));
  self->showState();
}

void ExploreView::showState() {
  QWidget* next = nullptr;
  if (load_.loading()) {
    next = widgets::makeLoadingState(-1, this);
  } else if (load_.failed()) {
    next = widgets::makeReloadState([this] { reload(); }, this);
  } else {
    // The games move into the grid, and clear() leaves the moved-from list definitely empty. load_
    // no longer holds them afterwards, so another grid needs another load.
    grid_ = makeExploreGrid(store_, std::move(load_.value()), moreAvailable_, this);
    load_.value().clear();
    next = grid_;
  }
  widgets::replacePageBody(body_, next, column_, 1);
}

}  // namespace dorvel::main_view
