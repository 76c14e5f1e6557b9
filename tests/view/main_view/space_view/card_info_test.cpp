// The Space Info dialog opened from a card of My Spaces, as the application's pages wire it: the
// dialog edits its own record, and a save finds its card again by the space's id, also after the
// grid's list was replaced underneath (this program also runs in the sanitizer tree).
#include <gtest/gtest.h>

#include <QLayout>
#include <QMouseEvent>
#include <QPointer>
#include <QTest>

#include <algorithm>

#include "dorvel/main/start_up.h"
#include "dorvel/view/main_view/mobx/main_page_store.h"
#include "dorvel/view/main_view/my_project_view/my_project_view.h"
#include "dorvel/view/main_view/my_project_view/project_list_view.h"
#include "dorvel/view/main_view/space_view/space_info_view.h"
#include "dorvel/widgets/input_boxes.h"
#include "engine/async/uncaught_error.h"
#include "korvan/src/template.pb.h"
#include "tests/view/main_view/space_view/space_fixture.h"

namespace {

using namespace dorvel::main_view;
using namespace vellix::test;

Game space(const std::string& id) {
  Game game = version("DRAFT", "Space " + id);
  game.set_id(id);
  game.add_defaultfeatured()->set_url("https://pictures.invalid/" + id);
  return game;
}

std::string gamesReply(const std::vector<Game>& games) {
  GetGamesReply reply;
  for (const Game& game : games) *reply.add_values() = game;
  return reply.SerializeAsString();
}

void moveTo(QWidget* widget, QPoint at) {
  QMouseEvent move(QEvent::MouseMove, QPointF(at), widget->mapToGlobal(QPointF(at)), Qt::NoButton, {}, {});
  QCoreApplication::sendEvent(widget, &move);
}

const Game* find(const std::vector<Game>& games, const std::string& id) {
  const auto found = std::find_if(games.begin(), games.end(), [&](const Game& game) { return game.id() == id; });
  return found == games.end() ? nullptr : &*found;
}

class CardInfoTest : public SpaceScreenTest {};

// A space is created from the New Space tile; before the reloaded list arrives, a card's edit icon
// opens the dialog; the list is replaced; then "Save".
TEST_F(CardInfoTest, ASaveAfterTheListWasReplacedUpdatesTheCardOfTheSameSpace) {
  installStudio();
  gateway().script("GetGames", answer(gamesReply({space("g-1"), space("g-2")})));
  // My Spaces before the main view is made: a later write would make the page anew, and the
  // page found below could be the one on its way out.
  app().mainPageStore().switchTo(PageEnum::mySpace);
  engine::EngineContext context;
  QPointer<QWidget> main = dorvel::applicationPages(context, app()).main();
  window()->layout()->addWidget(main);
  QPointer<MyProjectView> page;
  ASSERT_TRUE(waitUntil([&] {
    page = window()->findChild<MyProjectView*>();
    return page && page->body() == MyProjectView::Body::grid && !page->isLoading();
  }));
  QPointer<ProjectListView> grid = page->grid();

  // The reloaded record of g-1 differs from the one the dialog copied in more than the form.
  Game reloaded = space("g-1");
  reloaded.set_status("PUBLISHED");
  gateway().script("GetGames", held(gamesReply({space("g-new"), reloaded, space("g-2")})));
  const std::size_t loads = callsOf("GetGames");
  Template chosen;
  chosen.set_id("t-forest");
  bool created = false;
  engine::async::guarded([&]() -> QCoro::Task<> {
    co_await ProjectListView::createFromTile(app().globalStore(), app().mainPageStore(), grid,
                                             QPointer<QWidget>(window()), chosen);
    created = true;
  });
  ASSERT_TRUE(waitUntil([&] { return callsOf("GetGames") == loads + 1; }));

  moveTo(grid->viewport(), grid->cellRect(1).center());
  QTest::mouseClick(grid->viewport(), Qt::LeftButton, {}, grid->editIconRect(1).center());
  auto* dialog = window()->findChild<SpaceInfoView*>("editSpaceInfoView");
  ASSERT_TRUE(dialog);
  EXPECT_EQ(dialog->name()->text(), "Space g-1");

  ASSERT_TRUE(waitUntil([&] { return gateway().release("GetGames") == 1u; }));
  ASSERT_TRUE(waitUntil([&] { return grid->games().size() == 3u; }));

  gateway().script("UpdateGameInfo", answer(accepting<UpdateGameInfoReply>()));
  dialog->name()->setText("Renamed");
  click(dialog->saveButton());
  ASSERT_TRUE(waitUntil([] { return toastText() == "Save successfully."; }));
  EXPECT_EQ(gateway().calls("UpdateGameInfo").back().requestAs<UpdateGameInfoArgs>().id(), "g-1");
  ASSERT_TRUE(find(grid->games(), "g-1"));
  EXPECT_EQ(find(grid->games(), "g-1")->name(), "Renamed");
  EXPECT_EQ(find(grid->games(), "g-new")->name(), "Space g-new");
  EXPECT_EQ(find(grid->games(), "g-2")->name(), "Space g-2");
  EXPECT_EQ(find(grid->games(), "g-1")->status(), "PUBLISHED") << "the rest of the record is the reloaded one";

  ASSERT_TRUE(waitUntil([&] { return created; }));
  delete main;
}

}  // namespace
