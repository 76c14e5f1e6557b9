#pragma once

// What the space screens' tests share: versions to script, scripted replies, and finding the
// dialogs that are shown.

#include <QTest>
#include <QWidget>

#include <string>
#include <vector>

#include "dorvel/view/main_view/space_view/space_view.h"
#include "dorvel/widgets/buttons.h"
#include "korvan/src/game.pb.h"
#include "korvan/src/gateway.pb.h"
#include "tests/view/main_view/mobx/store_backend.h"
#include "tests/view/main_view/my_project_view/screen_fixture.h"

namespace vellix::test {

// A version of the space "g-space" with one scene.
inline Game version(const std::string& status, const std::string& name = "Ann's Space") {
  Game game;
  game.set_id("g-space");
  game.set_name(name);
  game.set_status(status);
  game.set_guid("guid-1");
  game.add_scenes()->set_name("main");
  game.set_maxplayer(8);
  return game;
}

inline std::string versionsReply(const std::vector<Game>& versions) {
  GetGameByIdReply reply;
  reply.set_success(true);
  for (const Game& game : versions) *reply.add_values() = game;
  return reply.SerializeAsString();
}

inline devbackend::Script answer(std::string reply) { return devbackend::Script{std::nullopt, std::move(reply)}; }
inline devbackend::Script held(std::string reply) {
  return devbackend::Script{std::nullopt, std::move(reply), std::chrono::milliseconds(0), true};
}
devbackend::Script unavailable();

inline void click(QWidget* widget) { QTest::mouseClick(widget, Qt::LeftButton); }

class SpaceScreenTest : public ScreenTest {
 protected:
  // The space page in the test window, its first load answered with `versions` (the selected game
  // is the first of them).
  dorvel::main_view::SpaceView* openPage(const std::vector<Game>& versions);
  // Waits until the page's load is applied and the page is shown.
  static bool settled(dorvel::main_view::SpaceView* page);

  // The visible dialog panel named `name`, or null.
  QWidget* dialog(const QString& name) const;
  // The object names of the visible dialog panels, oldest first.
  std::vector<std::string> dialogs() const;
  // Clicks the button `button` of the visible dialog `name`; false when there is none.
  bool press(const QString& name, const QString& button) const;
  std::size_t callsOf(const std::string& method) const { return gateway().calls(method).size(); }
  std::vector<std::string> methodsSince(std::size_t before) const;
};

}  // namespace vellix::test
