#pragma once

// My Spaces: the signed-in user's own spaces as a grid with a New Space tile, or an invitation to
// create a first space. A new page is made at every switch to it, so every switch loads afresh;
// a studio save of any space reloads it too. Only the answer of the latest load is applied, and
// an answer arriving after the page is gone touches nothing.

#include <QCoro/QCoroTask>
#include <QPointer>
#include <QWidget>
#include <optional>
#include <vector>

#include "dorvel/view/main_view/mobx/page_stores.h"
#include "dorvel/view/main_view/my_project_view/project_list_view.h"
#include "engine/store/event_stream.h"
#include "engine/store/load_state.h"
#include "korvan/src/game.pb.h"
#include "korvan/src/template.pb.h"

namespace dorvel::widgets {
class TextButton;
}

namespace dorvel::main_view {

// The panel of a user without spaces: "Create Space" and "View Tutorial".
class EmptyProjectView : public QWidget {
  Q_OBJECT
 public:
  // `onCreated` reloads the page; its task ends once the new list is applied.
  EmptyProjectView(const GlobalStore& global, MainPageStore& mainPage, std::function<QCoro::Task<>()> onCreated,
                   QWidget* parent = nullptr);

  // The creation of the empty panel: a draft from the template, the page's reload awaited, the
  // window minimised, the studio.
  static QCoro::Task<bool> createFromPanel(MainPageStore& mainPage, std::function<QCoro::Task<>()> onCreated,
                                           QPointer<QWidget> window, Template chosen);

 private:
  void createSpace();

  const GlobalStore& global_;
  MainPageStore& mainPage_;
  std::function<QCoro::Task<>()> onCreated_;
};

class MyProjectView : public QWidget {
  Q_OBJECT
 public:
  enum class Body { loading, failed, empty, grid };

  // `editSpaceInfo` opens the Space Info dialog of a card (see ProjectListView).
  explicit MyProjectView(PageStores stores, EditSpaceInfo editSpaceInfo = {}, QWidget* parent = nullptr);
  ~MyProjectView() override;

  Body body() const { return body_; }
  bool isLoading() const { return load_.loading(); }
  bool loadSuccess() const { return load_.succeeded(); }
  const std::vector<Game>& games() const { return load_.value(); }
  const std::vector<Game>& emptySpaces() const { return emptySpaces_; }
  // The grid while the body shows it.
  ProjectListView* grid() const;
  widgets::TextButton* manageButton() const { return manage_; }

  // Shows the loading panel and loads the list again; the task ends once the answer is applied
  // (or overtaken by a newer load).
  QCoro::Task<> reload();

 private:
  static QCoro::Task<> load(PageStores stores, QPointer<MyProjectView> self, engine::store::LoadTicket ticket);
  // Takes the applied answer into the page.
  void showLoaded();
  void fillEmptySpaces(const std::vector<Game>& games);
  void buildChild();
  void updateManageButton();

  PageStores stores_;
  EditSpaceInfo editSpaceInfo_;
  engine::store::LoadState<std::vector<Game>> load_;
  std::vector<Game> emptySpaces_;
  Body body_ = Body::loading;
  QWidget* bodyHost_ = nullptr;
  QPointer<QWidget> child_;
  widgets::TextButton* manage_ = nullptr;
  engine::store::EventSubscription saveSubscription_;
};

}  // namespace dorvel::main_view
