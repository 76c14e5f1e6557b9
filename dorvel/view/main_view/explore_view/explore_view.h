#pragma once

// The play page: the published spaces in a paged card grid under the "Explore" header, loaded when
// the page is made, reloaded by the header's refresh icon or the "Reload" pill. Only the answer of
// the latest first load or reload is applied; an answer that arrives after the page went away
// changes nothing.

#include "dorvel/widgets/paged_grid.h"
#include "engine/store/load_state.h"
#include "korvan/src/game.pb.h"

#include <QPointer>
#include <QWidget>

#include <optional>
#include <vector>

class QVBoxLayout;

namespace dorvel::main_view {

class MainPageStore;

using ExploreListView = widgets::PagedGrid<Game>;

class ExploreView : public QWidget {
  Q_OBJECT
 public:
  static constexpr int kFirstPage = 60;
  static constexpr int kReloadPage = 40;
  static constexpr int kFurtherPage = 8;

  explicit ExploreView(MainPageStore& store, QWidget* parent = nullptr);

  bool loading() const { return load_.loading(); }
  bool success() const { return !load_.failed(); }
  // The grid while the page shows content.
  ExploreListView* grid() const { return grid_; }
  // The header's refresh and the "Reload" pill.
  void reload();

 private:
  void load(int count, bool first);
  static QCoro::Task<void> applyLoad(QPointer<ExploreView> self, QCoro::Task<std::optional<std::vector<Game>>> answer,
                                     int count, bool first, engine::store::LoadTicket ticket);
  void showState();

  MainPageStore& store_;
  engine::store::LoadState<std::vector<Game>> load_;
  bool moreAvailable_ = true;
  QVBoxLayout* column_;
  QPointer<QWidget> body_;
  QPointer<ExploreListView> grid_;
};

// The grid of `games` with the play page's paging: pages of 8 from the end of `store`'s games, more
// while a page is full.
ExploreListView* makeExploreGrid(MainPageStore& store, std::vector<Game> games, bool moreAvailable,
                                 QWidget* parent = nullptr);

}  // namespace dorvel::main_view
