#pragma once

// "Manage Empty Spaces": select any of the user's empty spaces and delete them with one call after
// a confirmation. The dialog works on its own copy of the list, taken when it opens, so a reload of
// My Spaces underneath never changes which spaces are shown or deleted.

#include <QCoro/QCoroTask>
#include <QPointer>
#include <functional>
#include <string>
#include <vector>

#include "dorvel/cached_image/cached_image_set.h"
#include "dorvel/widgets/buttons.h"
#include "dorvel/widgets/card_grid.h"
#include "dorvel/widgets/confirm_dialog.h"
#include "dorvel/widgets/dialog_panel.h"
#include "korvan/src/game.pb.h"

namespace dorvel::main_view {

class MainPageStore;

// What the select-all mark shows.
enum class SelectAllState { all, some, none };
// Every flag set (also with no flags): all; none set: none; otherwise some.
SelectAllState selectAllStateOf(const std::vector<bool>& flags);

// The picture a card of the dialog shows: the first `featured` address when there is one (even an
// empty one), else `mainImage`; empty means the placeholder.
std::string batchCardPicture(const Game& game);

class EmptySpacesGrid : public widgets::CardGridView {
  Q_OBJECT
 public:
  EmptySpacesGrid(const std::vector<Game>& spaces, std::vector<bool>& selected, QWidget* parent = nullptr);
  CachedImageSet* images() const { return images_; }

 signals:
  void toggled(int index);

 protected:
  void paintCell(QPainter& painter, int cell, const QRect& rect) const override;

 private:
  const std::vector<Game>& spaces_;
  std::vector<bool>& selected_;
  CachedImageSet* images_;
};

// The tri-state select-all control: its mark and "Select all".
class SelectAllButton : public widgets::HoverControl {
  Q_OBJECT
 public:
  explicit SelectAllButton(QWidget* parent = nullptr);
  void setState(SelectAllState state);
  SelectAllState state() const { return state_; }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  SelectAllState state_ = SelectAllState::none;
};

class BatchManageDraftView : public widgets::DialogPanel {
  Q_OBJECT
 public:
  BatchManageDraftView(MainPageStore& mainPage, std::vector<Game> emptySpaces, std::function<void()> onDeleted,
                       QWidget* parent = nullptr);

  const std::vector<Game>& spaces() const { return spaces_; }
  const std::vector<bool>& selected() const { return selected_; }
  int selectedCount() const;
  EmptySpacesGrid* grid() const { return grid_; }
  SelectAllButton* selectAll() const { return selectAll_; }
  // Disabled while nothing is selected and while a deletion runs.
  widgets::CancelButton* deleteButton() const { return delete_; }

  void toggle(int index);
  void toggleAll();

 private:
  // `onDeleted` travels with the task: it runs after a deletion even when the dialog closed meanwhile.
  static QCoro::Task<> deleteSelected(MainPageStore& mainPage, QPointer<BatchManageDraftView> self,
                                      std::vector<std::string> ids, std::function<void()> onDeleted);
  void refresh();

  MainPageStore& mainPage_;
  std::vector<Game> spaces_;
  std::vector<bool> selected_;
  std::function<void()> onDeleted_;
  bool deleting_ = false;  // a confirmed deletion is running
  EmptySpacesGrid* grid_;
  SelectAllButton* selectAll_;
  widgets::CancelButton* delete_;
};

class BatchDeleteAlert : public widgets::ConfirmDialog {
  Q_OBJECT
 public:
  explicit BatchDeleteAlert(std::function<void()> onConfirm, QWidget* parent = nullptr);
};

// Open the dialogs over a transparent barrier in the window of `context`; a click outside does
// nothing. The manage dialog copies `emptySpaces` and deletes through `mainPage`.
BatchManageDraftView* showBatchManageDraft(QWidget* context, MainPageStore& mainPage,
                                           const std::vector<Game>& emptySpaces, std::function<void()> onDeleted);
BatchDeleteAlert* showBatchDeleteAlert(QWidget* context, std::function<void()> onConfirm);

}  // namespace dorvel::main_view
