// The analytics events the discovery pages send, as the collector receives them. The sender is
// process-wide and keeps the collector it was started with, so these cases have a program of their own.

#include "dorvel/utils/analytics.h"
#include "dorvel/view/main_view/explore_view/explore_view.h"
#include "dorvel/view/main_view/template_view/template_view.h"
#include "dorvel/view/main_view/tutorial_view/tutorial_view.h"
#include "tests/support/test_servers.h"
#include "tests/view/main_view/discovery_fixture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace {

using namespace dorvel::main_view;
using vellix::test::waitUntil;

// One page and the event it should send. The opener takes the base fixture because PageEventsTest,
// which is built on this struct as its parameter type, is declared only afterwards; events() below
// casts back to it.
struct EventCase {
  const char* name;
  // Scripts the backend and opens the page.
  std::function<QWidget*(vellix::test::DiscoveryFixture& fixture)> open;
  // The event's name and its parameters, in order, as they end the collector's query.
  const char* eventName;
  const char* parameters;
};

class PageEventsTest : public vellix::test::DiscoveryFixture, public ::testing::WithParamInterface<EventCase> {
 protected:
  // Runs once for all the cases. The collector comes first because the sender keeps whichever one
  // it finds when it is initialized, so a collector made later would receive nothing.
  static void SetUpTestSuite() {
    collector_ = new vellix::test::AnalyticsCollector;
    dorvel::GAEvent::initialize(std::nullopt);
  }
  static void TearDownTestSuite() { delete collector_; }
  void SetUp() override {
    DiscoveryFixture::SetUp();
    signInAsAnn();
  }

 public:
  using DiscoveryFixture::answer;
  using DiscoveryFixture::app;
  using DiscoveryFixture::fail;
  using DiscoveryFixture::show;

 protected:
  // Whether an event named `eventName` whose query ends with `parameters` came after the first
  // `seenBefore` of that name; `sent` gets the queries of those later ones.
  static bool eventArrives(std::size_t seenBefore, const std::string& eventName, const std::string& parameters,
                           std::vector<std::string>& sent) {
    // The list is built anew at each poll, so after a timeout `sent` holds what had arrived by the
    // last look and the failure message can print it.
    return waitUntil([&] {
      const auto events = collector_->eventsNamed(eventName);
      // Skips the events of earlier cases: with 2 seen before and 3 now, one query is left. The
      // min() keeps the start iterator within the vector should fewer events be returned than were
      // counted before.
      sent.assign(events.begin() + static_cast<std::ptrdiff_t>(std::min(seenBefore, events.size())), events.end());
      // A match at the end of the query fixes both the order of the parameters and that nothing
      // follows them. One matching event is enough, since a page may send several of the same
      // name.
      return std::any_of(sent.begin(), sent.end(),
                         [&](const std::string& query) { return query.ends_with(parameters); });
    });
  }

  // Shared by the whole suite, so its events pile up from case to case; it is static because the
  // suite's set-up and the static eventArrives() use it.
  static inline vellix::test::AnalyticsCollector* collector_ = nullptr;
};

TEST_P(PageEventsTest, ThePageSendsItsEventWithItsParameters) {
  // Counted before the page opens. Five cases wait for "page_loaded", and without this count an
  // event left by an earlier case could satisfy a later one.
  const std::size_t seenBefore = collector_->eventsNamed(GetParam().eventName).size();
  ASSERT_NE(GetParam().open(*this), nullptr);
  std::vector<std::string> sent;
  EXPECT_TRUE(eventArrives(seenBefore, GetParam().eventName, GetParam().parameters, sent))
      << "no " << GetParam().eventName << " ending " << GetParam().parameters
      << "; sent: " << ::testing::PrintToString(sent);
}

// The cast is unchecked and holds because the test body passes itself to the opener. Together with
// the public using-declarations above, it lets the free functions and lambdas here call helpers
// that are otherwise protected.
PageEventsTest& events(vellix::test::DiscoveryFixture& fixture) { return static_cast<PageEventsTest&>(fixture); }

// A complete answer: the total equals the number of values, so no further templates are announced.
GetTemplateReply someTemplates() {
  GetTemplateReply reply;
  Template* shown = reply.add_values();
  shown->set_id("t-0");
  shown->set_name("Template 0");
  reply.set_total(1);
  return reply;
}

// The tutorial page over a browser view that is a bare widget.
TutorialView* openTutorial(vellix::test::DiscoveryFixture& fixture) {
  // The factory drops the handlers and callbacks it is given, so no browser ever reports back to
  // the page. Cases that need a loaded document call onDocumentReady() themselves.
  return events(fixture).show(
      new TutorialView(events(fixture).app().globalStore(), events(fixture).app().mainPageStore(),
                       [](std::string, std::vector<std::string>, chromium::PageHandlers, chromium::ControllerCallback,
                          std::function<void()>) { return new QWidget; }));
}

ExploreGamesReply someGames() {
  ExploreGamesReply reply;
  for (Game& game : vellix::test::makeGames(3)) *reply.add_values() = std::move(game);
  return reply;
}

INSTANTIATE_TEST_SUITE_P(
    Pages, PageEventsTest,
    ::testing::Values(EventCase{"PlayLoaded",
                                [](vellix::test::DiscoveryFixture& fixture) -> QWidget* {
                                  // Scripted before the page is made, so that the page's first
                                  // request already finds this answer.
                                  events(fixture).answer("ExploreGames", someGames());
                                  return events(fixture).show(new ExploreView(events(fixture).app().mainPageStore()));
                                },
                                "page_loaded", "&ep.page_name=play_explore&ep.load_success=true"},
                      EventCase{"TemplatesLoaded",
                                [](vellix::test::DiscoveryFixture& fixture) -> QWidget* {
                                  events(fixture).answer("GetTemplates", someTemplates());
                                  return events(fixture).show(new TemplateView(events(fixture).app().pageStores()));
                                },
                                "page_loaded", "&ep.page_name=templates&ep.load_success=true"},
                      EventCase{"TemplatesFailed",
                                [](vellix::test::DiscoveryFixture& fixture) -> QWidget* {
                                  // A failed load must be reported too, under the same event name
                                  // and with load_success=false.
                                  events(fixture).fail("GetTemplates");
                                  return events(fixture).show(new TemplateView(events(fixture).app().pageStores()));
                                },
                                "page_loaded", "&ep.page_name=templates&ep.load_success=false"},
                      EventCase{
                          "TutorialOpened",
                          [](vellix::test::DiscoveryFixture& fixture) -> QWidget* { return openTutorial(fixture); },
                          "page_loaded", "&ep.page_name=tutorial&ep.tab=video"},
                      EventCase{"TutorialDocsTab",
                                [](vellix::test::DiscoveryFixture& fixture) -> QWidget* {
                                  TutorialView* page = openTutorial(fixture);
                                  // Opening has already sent a "page_loaded" with tab=video, as
                                  // the case above expects; switching tabs must send another one
                                  // with tab=docs.
                                  page->selectTab(TutorialView::Tab::docs);
                                  return page;
                                },
                                "page_loaded", "&ep.page_name=tutorial&ep.tab=docs"},
                      EventCase{"TutorialReady",
                                [](vellix::test::DiscoveryFixture& fixture) -> QWidget* {
                                  TutorialView* page = openTutorial(fixture);
                                  page->onDocumentReady();
                                  return page;
                                },
                                "tutorial_loaded", "&ep.tab=video"},
                      EventCase{"TutorialReadyAfterDocs",
                                [](vellix::test::DiscoveryFixture& fixture) -> QWidget* {
                                  // The tab is switched before the document is ready, so the event
                                  // has to carry the tab selected at that moment and not the one
                                  // the page opened with.
                                  TutorialView* page = openTutorial(fixture);
                                  page->selectTab(TutorialView::Tab::docs);
                                  page->onDocumentReady();
                                  return page;
                                },
                                "tutorial_loaded", "&ep.tab=docs"}),
    vellix::test::CaseName());

}  // namespace
