#pragma once

// The development backend with the application configured for it, and a 1160 x 760 window to put
// a page in; tests script the gateway's answers.

#include "dorvel/view/main_view/mobx/main_page_store.h"
#include "dorvel/widgets/toast.h"
#include "tests/view/account_view/backend_fixture.h"

#include <QWidget>

#include <memory>
#include <string>
#include <vector>

namespace vellix::test {

class DiscoveryFixture : public BackendFixture {
 protected:
  void SetUp() override;
  void TearDown() override;

  // Shows `page` as the only content of the window, sized `size`.
  template <typename Page>
  Page* show(Page* page, QSize size = {1160, 760}) {
    placeInWindow(page, size);
    return page;
  }
  void placeInWindow(QWidget* page, QSize size);

  // The text of the toast on screen, empty when none.
  static QString shownToast();

  // The launcher's and the studio's pipes in libzyn, which the companions are started with.
  static void openCompanionPipes();
  // Ann (id "u-ann", nickname "Ann") is the signed-in user.
  void signInAsAnn();

  // Answers `method` with `reply` from now on.
  template <typename Reply>
  void answer(const std::string& method, const Reply& reply) {
    gateway_->scriptReply(method, reply);
  }
  // Fails `method` with UNAVAILABLE from now on.
  void fail(const std::string& method);

  std::unique_ptr<QWidget> window_;
};

// The object names of the labels under `page` whose text holds `markup` and that would render it as
// rich text rather than show it as typed.
std::vector<std::string> labelsRenderingMarkup(const QWidget* page, const QString& markup);

// `count` published games with ids "g-<first>"... and pictures that the files server cannot find.
std::vector<Game> makeGames(int count, int first = 0);

}  // namespace vellix::test
