/*
 * Drives the space page in a test window through a scripted gateway and reads back what that
 * window shows. The reply is scripted before the page is built, so the first load finds it
 * waiting, and settled() then polls for that load to be applied. dialog() looks up a panel by
 * object name and press() builds on it, while dialogs() goes through the overlay host's dialog
 * layer instead.
 */
#include "tests/view/main_view/space_view/space_fixture.h"

#include <grpcpp/support/status.h>

#include <QLayout>

#include "dorvel/view/main_view/mobx/main_page_store.h"
#include "dorvel/widgets/overlay_host.h"

namespace vellix::test {

devbackend::Script unavailable() {
  return devbackend::Script{grpc::Status(grpc::StatusCode::UNAVAILABLE, "down"), std::nullopt};
}

dorvel::main_view::SpaceView* SpaceScreenTest::openPage(const std::vector<Game>& versions) {
  gateway().script("GetGameById", answer(versionsReply(versions)));
  // An empty list has no front(), so a draft is selected while the gateway still answers with no
  // versions.
  app().mainPageStore().setSelectedGame(versions.empty() ? version("DRAFT") : versions.front());
  auto* page = new dorvel::main_view::SpaceView(app().pageStores());
  window()->layout()->addWidget(page);
  return page;
}

bool SpaceScreenTest::settled(dorvel::main_view::SpaceView* page) {
  // A page added to a shown window is shown on a later turn of the loop (the layout queues it);
  // a fast load can be applied before that turn.
  return waitUntil([&] { return !page->isLoading() && page->isVisible(); });
}

QWidget* SpaceScreenTest::dialog(const QString& name) const {
  for (QWidget* panel : window()->findChildren<QWidget*>(name)) {
    if (panel->isVisible()) return panel;
  }
  return nullptr;
}

std::vector<std::string> SpaceScreenTest::dialogs() const {
  std::vector<std::string> names;
  auto* host = dorvel::widgets::OverlayHost::find(window());
  if (!host) return names;
  for (QWidget* barrier : host->entries(dorvel::widgets::OverlayLayer::dialogs)) {
    if (!barrier->isVisible()) continue;
    // Direct children only: a named widget deeper inside a panel isn't a dialog.
    for (QWidget* child : barrier->findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
      if (!child->objectName().isEmpty()) names.push_back(child->objectName().toStdString());
    }
  }
  return names;
}

bool SpaceScreenTest::press(const QString& name, const QString& button) const {
  QWidget* panel = dialog(name);
  if (!panel) return false;
  auto* control = panel->findChild<dorvel::widgets::HoverControl*>(button);
  if (!control) return false;
  click(control);
  return true;
}

std::vector<std::string> SpaceScreenTest::methodsSince(std::size_t before) const {
  std::vector<std::string> methods;
  const auto calls = gateway().calls();
  // `before` is an earlier call count: with 3, the fourth call is the first listed.
  for (std::size_t i = before; i < calls.size(); ++i) methods.push_back(calls[i].method);
  return methods;
}

}  // namespace vellix::test
