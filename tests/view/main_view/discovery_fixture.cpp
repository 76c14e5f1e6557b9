/*
 * Gives page tests a window over the scripted backend, ready-made games, and ways to read the
 * toast and the labels. SetUp builds the window after the backend, and TearDown takes the two down
 * in reverse. A page placed in the window belongs to its widget tree, so destroying the window
 * destroys the page too.
 */
#include "tests/view/main_view/discovery_fixture.h"

#include <QLabel>
#include <QTextDocument>

#include "zyn_vellix/src/zyn_binding.h"

#include <QVBoxLayout>

namespace vellix::test {

void DiscoveryFixture::SetUp() {
  BackendFixture::SetUp();
  window_ = std::make_unique<QWidget>();
}

void DiscoveryFixture::TearDown() {
  dorvel::widgets::Toast::closeToastCallback();
  // The order matters: the page has to be gone before the wait, and the wait has to end while the
  // backend still stands.
  window_.reset();
  // Answers still on their way reach no page any more.
  pumpFor(std::chrono::milliseconds(20));
  BackendFixture::TearDown();
}

void DiscoveryFixture::placeInWindow(QWidget* page, QSize size) {
  auto* layout = new QVBoxLayout(window_.get());
  layout->setContentsMargins(0, 0, 0, 0);
  layout->addWidget(page);
  window_->resize(size);
  window_->show();
}

QString DiscoveryFixture::shownToast() {
  dorvel::widgets::SingleToast* toast = dorvel::widgets::Toast::singleToast();
  if (toast == nullptr || toast->entry() == nullptr) return {};
  auto* view = toast->entry()->findChild<dorvel::widgets::NotificationView*>();
  // findChild() searches descendants alone, so an entry that is itself the view needs the cast.
  if (view == nullptr) view = qobject_cast<dorvel::widgets::NotificationView*>(toast->entry());
  return view == nullptr ? QString() : view->text();
}

void DiscoveryFixture::openCompanionPipes() {
  ASSERT_EQ(::zyn::openLibrary(), std::nullopt);
  ::zyn::contextSet("zyn.pipes.beta.0.name", "vellix-discovery-studio-test");
  ::zyn::contextSet("zyn.pipes.beta.1.name", "vellix-discovery-launcher-test");
}

void DiscoveryFixture::signInAsAnn() {
  User ann;
  ann.set_id("u-ann");
  ann.set_nickname("Ann");
  app().globalStore().setCurrentUser(ann);
}

void DiscoveryFixture::fail(const std::string& method) {
  gateway_->script(method, devbackend::Script{grpc::Status(grpc::StatusCode::UNAVAILABLE, "scripted failure")});
}

std::vector<Game> makeGames(int count, int first) {
  std::vector<Game> games;
  // makeGames(2, 60) gives g-60 and g-61 with player counts 60 and 61, so adjoining ranges share
  // no id.
  for (int i = first; i < first + count; ++i) {
    Game game;
    game.set_id("g-" + std::to_string(i));
    game.set_name("Space " + std::to_string(i));
    game.set_status("PUBLISHED");
    game.set_creatorname("ann");
    game.set_playercount(i);
    games.push_back(game);
  }
  return games;
}

std::vector<std::string> labelsRenderingMarkup(const QWidget* page, const QString& markup) {
  std::vector<std::string> names;
  for (const QLabel* label : page->findChildren<QLabel*>()) {
    // A label set to plain text is left out even when its text holds the markup.
    const bool rich = label->textFormat() == Qt::RichText ||
                      (label->textFormat() == Qt::AutoText && Qt::mightBeRichText(label->text()));
    if (rich && label->text().contains(markup)) names.push_back(label->objectName().toStdString());
  }
  return names;
}

}  // namespace vellix::test
