#pragma once

// The "Choose a Template" dialog: the space templates by priority, 39 at a time, as a three-column
// grid; "Create" hands the chosen template to the caller, which makes the space from it.
//
//   showChooseTemplate(this, global, mainPage, [] {}, [](Template chosen) -> QCoro::Task<bool> { co_return co_await make(chosen); });
//
// Every way out (the close icon, "Cancel", "Create") closes the dialog and then calls `onClose`
// once; "Create" then awaits `onCreate` and shows "Create space failed, please retry." when it
// answers false, unless the session it started in has ended meanwhile (`onCreate` too goes no
// further after a wait once it has). The dialog sends "create_space" with "create_from" =
// "my_spaces" whoever opened it, with the signed-in user of `global`. The templates come from
// `mainPage`. Only the answer of the latest request is applied. UI loop only.

#include "dorvel/cached_image/cached_image_set.h"
#include "dorvel/widgets/card_grid.h"
#include "dorvel/widgets/dialogs.h"
#include "korvan/src/template.pb.h"

#include <QCoro/QCoroTask>

#include <functional>
#include <vector>

namespace dorvel {
class GlobalStore;
}  // namespace dorvel

namespace dorvel::main_view {

class MainPageStore;

using CreateFromTemplate = std::function<QCoro::Task<bool>(Template)>;

// The grid of templates with the end-of-grid paging.
class TemplateGrid : public widgets::CardGridView {
  Q_OBJECT
 public:
  static constexpr int kPageSize = 39;

  TemplateGrid(MainPageStore& store, std::vector<Template> templates, bool hasMore, QWidget* parent = nullptr);

  const std::vector<Template>& templates() const { return templates_; }
  int selectedIndex() const { return selectedIndex_; }
  bool hasMore() const { return hasMore_; }
  bool loadingMore() const { return loadingMore_; }
  // Runs the end-of-grid check as a scroll position change does.
  void checkEnd();

 signals:
  void selectionChanged(int index);

 protected:
  void paintCell(QPainter& painter, int cell, const QRect& rect) const override;

 private:
  static QCoro::Task<> loadMore(QPointer<TemplateGrid> self, MainPageStore& store, int offset);

  MainPageStore& store_;
  std::vector<Template> templates_;
  int selectedIndex_ = -1;
  bool hasMore_;
  bool loadingMore_ = false;
  CachedImageSet* images_;
};

class ChooseTemplateView : public widgets::DialogPanel {
  Q_OBJECT
 public:
  enum class State { loading, failed, empty, grid };

  ChooseTemplateView(const GlobalStore& global, MainPageStore& mainPage, std::function<void()> onClose,
                     CreateFromTemplate onCreate, QWidget* parent = nullptr);

  State state() const { return state_; }
  TemplateGrid* grid() const { return grid_; }

 private:
  static QCoro::Task<> loadFirstPage(QPointer<ChooseTemplateView> self, MainPageStore& store, quint64 request);
  void reload();
  void showState(State state, std::vector<Template> templates = {}, bool hasMore = false);
  void create();
  void closeThen();

  const GlobalStore& global_;
  MainPageStore& mainPage_;
  std::function<void()> onClose_;
  CreateFromTemplate onCreate_;
  State state_ = State::loading;
  QWidget* body_ = nullptr;
  TemplateGrid* grid_ = nullptr;
  quint64 request_ = 0;
};

// Opens the dialog over the window of `context` (transparent barrier; a click outside does nothing).
ChooseTemplateView* showChooseTemplate(QWidget* context, const GlobalStore& global, MainPageStore& mainPage,
                                       std::function<void()> onClose, CreateFromTemplate onCreate);

}  // namespace dorvel::main_view
