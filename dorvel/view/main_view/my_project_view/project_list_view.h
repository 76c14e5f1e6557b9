#pragma once

// The grid of My Spaces: the New Space tile first, then one card per space. Cards are painted by
// the grid's delegate, so only the rows in view cost anything. A card shows the space's picture,
// status badge and name; hovered, it offers "Delete Space" and, unless the space is empty, "Edit
// Space Info", each with its floating label; a tap elsewhere opens the space page.

#include <QCoro/QCoroTask>
#include <QPixmap>
#include <QPointer>
#include <functional>
#include <string>
#include <vector>

#include "dorvel/cached_image/cached_image_set.h"
#include "dorvel/widgets/card_grid.h"
#include "korvan/src/game.pb.h"
#include "korvan/src/template.pb.h"

namespace dorvel {
class GlobalStore;
}  // namespace dorvel

namespace dorvel::main_view {

class MainPageStore;

// The grid's measures for a window size: card width c = 190 + (width - 1160) / 4, at most 300;
// columns and side margins from the grid width (window width - 182).
struct ProjectGridGeometry {
  int gridWidth = 0;
  int gridHeight = 0;
  double cardWidth = 0;
  double pictureHeight = 0;
  double cardHeight = 0;
  int columns = 1;
  double margin = 0;
  int rows = 0;
};

ProjectGridGeometry projectGridGeometry(QSize windowSize, int gameCount);

// The picture a card shows: the first `defaultFeatured` address when there is one (even an empty
// one), else `mainImage`; empty means the default picture.
std::string projectCardPicture(const Game& game);

// Opens the Space Info dialog over `context` on its own copy of `game`; after each save the dialog
// hands the saved record to `onSaved`, which may run after the grid and its list are gone. The
// space screens supply it through the page's maker; without it the edit icon opens nothing.
using EditSpaceInfo = std::function<void(QWidget* context, const Game& game, std::function<void(const Game&)> onSaved)>;

class ProjectListView : public widgets::CardGridView {
  Q_OBJECT
 public:
  using GamesChanged = std::function<void(const std::vector<Game>&)>;
  enum class HoverIcon { none, remove, edit };

  ProjectListView(GlobalStore& global, MainPageStore& mainPage, std::vector<Game> games, GamesChanged onGamesChanged,
                  EditSpaceInfo editSpaceInfo = {}, QWidget* parent = nullptr);
  ~ProjectListView() override;

  const std::vector<Game>& games() const { return games_; }
  const ProjectGridGeometry& geometry() const { return geometry_; }

  // Icons of a card, in viewport coordinates (empty for the tile, and for the edit icon of an
  // empty space).
  QRect deleteIconRect(int cell) const;
  QRect editIconRect(int cell) const;
  HoverIcon hoveredIcon() const { return hoveredIcon_; }
  // The floating label shown, or null.
  QWidget* floatingLabel() const { return label_; }
  CachedImageSet* images() const { return images_; }

  // The creation that the New Space tile starts once a template is chosen: a draft from the
  // template, a reload of the list handed to the page, one second, the window minimised, the studio.
  // It goes on when the grid goes away meanwhile, so it takes the stores rather than the grid's.
  static QCoro::Task<bool> createFromTile(GlobalStore& global, MainPageStore& mainPage, QPointer<ProjectListView> self,
                                          QPointer<QWidget> window, Template chosen);

 protected:
  void paintCell(QPainter& painter, int cell, const QRect& rect) const override;
  bool keepsCellLook(int cell) const override;
  void resizeEvent(QResizeEvent* event) override;
  void showEvent(QShowEvent* event) override;
  void hideEvent(QHideEvent* event) override;

 private:
  QSize windowSize() const;
  void relayout();
  void tapCell(int cell, QPoint inCell);
  void tapNewSpace();
  void confirmDelete(int index);
  void editSpaceInfo(int index);
  // Takes the values a Space Info save wrote into `saved` into the card of the same space, if the
  // list still holds it.
  void takeSavedInfo(const Game& saved);
  void setHoveredIcon(HoverIcon icon);
  void removeLabel();
  const QString& shownName(int index, int width) const;

  GlobalStore& global_;
  MainPageStore& mainPage_;
  std::vector<Game> games_;
  GamesChanged onGamesChanged_;
  EditSpaceInfo editSpaceInfo_;
  ProjectGridGeometry geometry_;
  HoverIcon hoveredIcon_ = HoverIcon::none;
  int labelCell_ = -1;
  QPointer<QWidget> label_;
  CachedImageSet* images_;
  mutable std::vector<std::pair<int, QString>> names_;  // cut names by game, for the width they were cut for
};

}  // namespace dorvel::main_view
