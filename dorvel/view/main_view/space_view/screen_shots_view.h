#pragma once

// The screenshot grid of the space information dialog, over the dialog's own list: the required
// mark and the add tile, then one cell per screenshot in up to three rows. It follows the list
// when told (refresh), keeping the cells of entries that stayed.
//
//   auto* grid = new ScreenShotsView(screenShots, remove, addPicked, services.pickFile);
//   screenShots.push_back(entity);
//   grid->refresh();

#include <QString>
#include <QWidget>

#include <functional>
#include <vector>

#include "dorvel/view/main_view/space_view/new_screen_shot_card.h"
#include "dorvel/view/main_view/space_view/screen_shot_entity.h"
#include "dorvel/view/main_view/space_view/space_screen_shot_card.h"

class QHBoxLayout;
class QVBoxLayout;

namespace dorvel::main_view {

// The 6 x 6 red dot before a required field (the grid's first row, the name field); it takes no clicks.
QWidget* requiredMark();

// The grid's rows for `count` entries: row 1 holds entries 0..3 (after the add tile), row 2
// entries 4..8, row 3 the rest. Indices into the list.
std::vector<std::vector<int>> screenShotRows(int count);
// 73, 146 or 219.
int screenShotGridHeight(int count);

// The grid over the dialog's list (the same list object).
class ScreenShotsView : public QWidget {
  Q_OBJECT
 public:
  ScreenShotsView(ScreenShots& screenShots, std::function<void(const ScreenShotRef&)> onDelete,
                  std::function<void(QString)> onAdd, std::function<QString()> pickFile, QWidget* parent = nullptr);

  // Makes `entity` the only featured one and redraws the cards whose mark changed.
  void setThumbnail(const ScreenShotRef& entity);
  // Brings the cells in line with the list: a new entry gets a cell, a gone one loses its own, the
  // others keep theirs, repainted only when their entry changed and moved only when their place did.
  void refresh();
  // In list order.
  const std::vector<SpaceScreenShotCard*>& cards() const { return cards_; }
  NewScreenShotCard* addTile() const { return addTile_; }

 private:
  // Appends a row: the first holds the required mark and the add tile before its cards.
  void addRow();
  // Puts each card into its row and place, touching only the rows whose cards changed.
  void placeCards();

  ScreenShots& screenShots_;
  std::function<void(const ScreenShotRef&)> onDelete_;
  std::function<void(QString)> onAdd_;
  std::function<QString()> pickFile_;
  NewScreenShotCard* addTile_ = nullptr;
  QWidget* rows_ = nullptr;
  QVBoxLayout* column_ = nullptr;
  std::vector<QHBoxLayout*> rowLayouts_;
  std::vector<SpaceScreenShotCard*> cards_;
};

}  // namespace dorvel::main_view
