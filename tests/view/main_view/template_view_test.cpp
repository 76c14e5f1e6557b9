/*
 * Checks how a template card is painted and how the templates page loads, pages and turns a
 * clicked card into a new space. The card tests paint or measure directly; the page tests script
 * the gateway's answers, show a real page and then read back both the page's state and the
 * requests the gateway recorded. An answer has to be scripted before the step that asks for it,
 * because the requests run while the event loop is being pumped. Answers that are held back and
 * released later let a test reload or delete the page while a request is still open.
 */
#include "dorvel/view/main_view/template_view/template_view.h"
#include "dorvel/global/store/global_store.h"
#include "dorvel/utils/paths.h"
#include "dorvel/widgets/text_style.h"
#include "tests/view/main_view/discovery_fixture.h"

#include <QFontMetricsF>
#include <QImage>
#include <QPainter>
#include <QTest>

#include <cmath>
#include <filesystem>

#include <gtest/gtest.h>

namespace {

using namespace dorvel::main_view;
using vellix::test::waitUntil;

// The height follows from the width: 0.45 * 200 + 48 = 138 rows for a 200-px card. The transparent
// fill matters, since a pixel the card leaves unpainted then has alpha 0. The nullptr stands for
// the missing picture.
QImage paintedCard(const Template& shown, int c, bool hovered) {
  QImage shot(c, static_cast<int>(std::lround(0.45 * c + 48)), QImage::Format_ARGB32_Premultiplied);
  shot.fill(Qt::transparent);
  QPainter painter(&shot);
  paintTemplateCard(painter, shown, shot.rect(), nullptr, hovered);
  return shot;
}

class TemplateCardTest : public ::testing::TestWithParam<int> {};

TEST_P(TemplateCardTest, WithoutAPictureTheImageAreaIsEmptyAndThePanelIs46PixelsHigh) {
  const int c = GetParam();
  Template shown;
  shown.set_name("T");
  const QImage shot = paintedCard(shown, c, false);
  EXPECT_EQ(qAlpha(shot.pixel(c / 2, static_cast<int>(0.45 * c / 2))), 0);
  int panelRows = 0;
  // Counts the rows whose pixel 15 px from the right edge has exactly the panel colour. Text or a
  // blended edge in that column would lower the count, which the one-letter name helps to avoid.
  for (int y = 0; y < shot.height(); ++y) panelRows += shot.pixel(c - 15, y) == 0xFF1D1E25 ? 1 : 0;
  EXPECT_EQ(panelRows, 46);
}

INSTANTIATE_TEST_SUITE_P(CardWidths, TemplateCardTest, ::testing::Values(200, 240, 300));

struct LabelCase {
  const char* name;
  int cardWidth;
  int lines;
};

class TemplateLabelTest : public ::testing::TestWithParam<LabelCase> {};

// The hover label with its 28-px icon and 10-px gap stays within the card's 10-px margins, in 18-px
// type: on one line where it fits, else on two.
TEST_P(TemplateLabelTest, TheHoverLabelAndItsIconFitTheCard) {
  const QSizeF label = createLabelSize(GetParam().cardWidth);
  // On the 190-px card this leaves 190 - 20 - 38 = 132 px for the text, on the 300-px card 242 px.
  EXPECT_LE(28 + 10 + label.width(), GetParam().cardWidth - 20);
  // The line height comes from the same font as the label, so the line count does not depend on
  // the fonts installed; rounding absorbs fractions of a pixel.
  const double lineHeight = QFontMetricsF(dorvel::widgets::TextStyle{18, 700, Qt::white}.font()).lineSpacing();
  EXPECT_EQ(std::lround(label.height() / lineHeight), GetParam().lines);
}

INSTANTIATE_TEST_SUITE_P(CardWidths, TemplateLabelTest,
                         ::testing::Values(LabelCase{"Smallest190", 190, 2}, LabelCase{"Card240", 240, 2},
                                           LabelCase{"Widest300", 300, 1}),
                         vellix::test::CaseName());

class TemplateViewTest : public vellix::test::DiscoveryFixture {
 protected:
  static void SetUpTestSuite() { openCompanionPipes(); }
  // This override replaces the base SetUp, so it has to call it, and does so before signing in.
  void SetUp() override {
    DiscoveryFixture::SetUp();
    signInAsAnn();
  }

  // Ids and names count from first, so a second page made with first = 60 does not repeat those of
  // the first. The total stays at 1000 whatever the count, so the tests that expect no more
  // templates show that the size of the answer decides, not the total.
  void answerTemplates(int count, int first = 0) {
    GetTemplateReply reply;
    for (int i = first; i < first + count; ++i) {
      Template* shown = reply.add_values();
      shown->set_id("t-" + std::to_string(i));
      shown->set_name("Template " + std::to_string(i));
      shown->set_categoryid("c-1");
    }
    reply.set_total(1000);
    answer("GetTemplates", reply);
  }
  // Requests come in the order they were made, and those answered with a failure are included.
  std::vector<GetTemplateArgs> asked() const {
    std::vector<GetTemplateArgs> result;
    for (const auto& call : gateway_->calls("GetTemplates")) result.push_back(call.requestAs<GetTemplateArgs>());
    return result;
  }
  // The checks are EXPECT because ASSERT macros cannot be used in a function that returns a value.
  // With no templates there is no grid, so callers that pass 0 get a page whose grid() is null.
  // Otherwise the wait goes on until rows are painted, so that clicks and jumps meet a laid-out
  // grid.
  TemplateView* showLoaded(int count) {
    answerTemplates(count);
    auto* page = show(new TemplateView(app().pageStores()));
    EXPECT_TRUE(waitUntil([&] { return !page->loading(); }));
    if (page->grid() != nullptr) {
      EXPECT_TRUE(waitUntil([&] { return page->grid()->paintedRows().first >= 0; }));
    }
    return page;
  }
  static void clickFirstCard(TemplateListView* grid) {
    QTest::mouseClick(grid->viewport(), Qt::LeftButton, Qt::NoModifier, grid->cellRect(0).center());
  }
};

struct PageCase {
  const char* name;
  int templates;
  bool more;
};

// The fixture already derives from testing::Test, so the parameter comes from WithParamInterface;
// TestWithParam would bring in a second Test base.
class TemplateFirstLoadTest : public TemplateViewTest, public ::testing::WithParamInterface<PageCase> {};

// More is expected only when the answer fills the request: 60 of 60 leaves more, 59 of 60 does
// not.
TEST_P(TemplateFirstLoadTest, SixtyTemplatesLeaveMoreAvailable) {
  TemplateView* page = showLoaded(GetParam().templates);
  ASSERT_NE(page->grid(), nullptr);
  EXPECT_EQ(page->grid()->moreAvailable(), GetParam().more);
  EXPECT_EQ(asked().at(0).start(), 0);
  EXPECT_EQ(asked().at(0).count(), 60);
}

INSTANTIATE_TEST_SUITE_P(Answers, TemplateFirstLoadTest,
                         ::testing::Values(PageCase{"Sixty", 60, true}, PageCase{"FiftyNine", 59, false}),
                         vellix::test::CaseName());

class TemplateReloadTest : public TemplateViewTest, public ::testing::WithParamInterface<PageCase> {};

TEST_P(TemplateReloadTest, AHundredTemplatesLeaveMoreAvailable) {
  fail("GetTemplates");
  auto* page = show(new TemplateView(app().pageStores()));
  ASSERT_TRUE(waitUntil([&] { return !page->loading(); }));
  EXPECT_FALSE(page->success());
  answerTemplates(GetParam().templates);
  QTest::mouseClick(page->findChild<QWidget*>("reloadPill"), Qt::LeftButton);
  // Not loading is already true after the failed first load, so the wait also asks for success.
  // The reload requests 100 at once, which moves the limit to 100 against 99.
  ASSERT_TRUE(waitUntil([&] { return !page->loading() && page->success(); }));
  EXPECT_EQ(page->grid()->moreAvailable(), GetParam().more);
  EXPECT_EQ(asked().back().count(), 100);
}

INSTANTIATE_TEST_SUITE_P(Answers, TemplateReloadTest,
                         ::testing::Values(PageCase{"Hundred", 100, true}, PageCase{"NinetyNine", 99, false}),
                         vellix::test::CaseName());

class TemplateFurtherPageTest : public TemplateViewTest, public ::testing::WithParamInterface<PageCase> {};

TEST_P(TemplateFurtherPageTest, FortyOrMoreTemplatesKeepMoreAvailable) {
  TemplateView* page = showLoaded(60);
  TemplateListView* grid = page->grid();
  answerTemplates(GetParam().templates, 60);
  grid->jumpTo(grid->maxScrollExtent());
  // loadingMore() is also false before the request starts; the second recorded request shows that
  // it did.
  ASSERT_TRUE(waitUntil([&] { return asked().size() == 2 && !grid->loadingMore(); }));
  EXPECT_EQ(grid->itemCount(), 60 + GetParam().templates);
  EXPECT_EQ(grid->moreAvailable(), GetParam().more);
  EXPECT_EQ(asked()[1].start(), 60);
  EXPECT_EQ(asked()[1].count(), 40);
}

// A further page asks for 40, so 39 ends the list at 60 + 39 = 99 items, while 41, more than was
// asked for, is kept whole and still leaves more.
INSTANTIATE_TEST_SUITE_P(Answers, TemplateFurtherPageTest,
                         ::testing::Values(PageCase{"Forty", 40, true}, PageCase{"FortyOne", 41, true},
                                           PageCase{"ThirtyNine", 39, false}),
                         vellix::test::CaseName());

TEST_F(TemplateViewTest, AFailedFurtherPageKeepsTheListAndShowsTheToast) {
  TemplateView* page = showLoaded(60);
  TemplateListView* grid = page->grid();
  fail("GetTemplates");
  grid->jumpTo(grid->maxScrollExtent());
  ASSERT_TRUE(waitUntil([&] { return asked().size() == 2 && !grid->loadingMore(); }));
  EXPECT_EQ(shownToast(), "Failed to load.");
  EXPECT_EQ(grid->itemCount(), 60);
  EXPECT_TRUE(grid->moreAvailable());
  answerTemplates(40, 60);
  // The grid already stands at its end, so it goes to the top first to make the next jump a real
  // movement. The retry starts at 60 again because the failed page added nothing.
  grid->jumpTo(0);
  grid->jumpTo(grid->maxScrollExtent());
  ASSERT_TRUE(waitUntil([&] { return grid->itemCount() == 100; }));
  ASSERT_EQ(asked().size(), 3u);
  EXPECT_EQ(asked()[1].start(), 60);
  EXPECT_EQ(asked()[2].start(), 60);
}

TEST_F(TemplateViewTest, OnlyTheLatestLoadIsApplied) {
  // The last value holds the answer back until release(), which returns how many answers it let
  // go.
  gateway_->script("GetTemplates", vellix::devbackend::Script{std::nullopt, std::nullopt, {}, true});
  auto* page = show(new TemplateView(app().pageStores()));
  ASSERT_TRUE(waitUntil([&] { return gateway_->calls("GetTemplates").size() == 1; }));
  answerTemplates(40);
  page->reload();
  ASSERT_TRUE(waitUntil([&] { return !page->loading(); }));
  ASSERT_NE(page->grid(), nullptr);
  EXPECT_EQ(page->grid()->itemCount(), 40);
  EXPECT_EQ(gateway_->release("GetTemplates"), 1u);
  // A late answer that is rightly dropped leaves nothing to wait for, so the test gives it 100 ms
  // to do damage and then looks again.
  vellix::test::pumpFor(std::chrono::milliseconds(100));
  EXPECT_EQ(page->grid()->itemCount(), 40);
}

TEST_F(TemplateViewTest, NoTemplatesShowAnEmptyArea) {
  TemplateView* page = showLoaded(0);
  // An empty answer is a success and not a failed load, although there is no grid either.
  EXPECT_TRUE(page->success());
  EXPECT_EQ(page->grid(), nullptr);
  EXPECT_NE(page->findChild<QWidget*>("emptyTemplates"), nullptr);
}

TEST_F(TemplateViewTest, WhileTheStudioRunsAClickOnlyShowsTheToast) {
  TemplateView* page = showLoaded(3);
  app().mainPageStore().setStudioRunning(true);
  clickFirstCard(page->grid());
  EXPECT_EQ(shownToast(), "Studio is running.");
  vellix::test::pumpFor(std::chrono::milliseconds(50));
  EXPECT_TRUE(gateway_->calls("CreateDraftGame").empty());
}

TEST_F(TemplateViewTest, AFailedCreationShowsItsToastAndStartsNoStudio) {
  fail("CreateDraftGame");
  TemplateView* page = showLoaded(3);
  clickFirstCard(page->grid());
  ASSERT_TRUE(waitUntil([&] { return shownToast() == "Create space failed, please retry."; }));
  EXPECT_FALSE(app().mainPageStore().studioRunning());
  EXPECT_TRUE(gateway_->calls("RequestToken").empty());
}

TEST_F(TemplateViewTest, ACreatedSpaceOpensInTheStudioWithTheTemplate) {
  const std::filesystem::path studio = dorvel::paths::studioDirectory() / "VellixStudio";
  std::filesystem::create_directories(studio.parent_path());
  vellix::test::writeFile(studio, "#!/bin/sh\nexec sleep 3\n");
  CreateDraftGameReply created;
  created.set_succeed(true);
  created.set_gameid("g-new");
  answer("CreateDraftGame", created);
  RequestTokenReply token;
  token.set_token("studio-token");
  answer("RequestToken", token);
  TemplateView* page = showLoaded(3);
  clickFirstCard(page->grid());
  ASSERT_TRUE(waitUntil([&] { return !gateway_->calls("RequestToken").empty(); }));
  const auto asked = gateway_->calls("CreateDraftGame").at(0).requestAs<CreateDraftGameArgs>();
  EXPECT_EQ(asked.name(), "Ann's Template 0");
  EXPECT_EQ(asked.categoryid(), "c-1");
  EXPECT_EQ(gateway_->calls("RequestToken")[0].requestAs<RequestTokenArgs>().client(), RequestTokenArgs::kStudio);
}

TEST_F(TemplateViewTest, LeavingBeforeTheCreationAnswersTouchesNothing) {
  CreateDraftGameReply created;
  created.set_succeed(true);
  created.set_gameid("g-new");
  gateway_->script("CreateDraftGame", vellix::devbackend::Script{std::nullopt, created.SerializeAsString(), {}, true});
  TemplateView* page = showLoaded(3);
  clickFirstCard(page->grid());
  ASSERT_TRUE(waitUntil([&] { return gateway_->calls("CreateDraftGame").size() == 1; }));
  // The page goes while its request is open, and only then does the successful answer arrive. With
  // no page left to carry on, neither a token request nor a studio start may follow.
  delete page;
  EXPECT_EQ(gateway_->release("CreateDraftGame"), 1u);
  vellix::test::pumpFor(std::chrono::milliseconds(100));
  EXPECT_FALSE(app().mainPageStore().studioRunning());
  EXPECT_TRUE(gateway_->calls("RequestToken").empty());
}

TEST_F(TemplateViewTest, TheMySpacesTabSwitchesPages) {
  TemplateView* page = showLoaded(3);
  // Starting from the templates page makes the switch visible in the store.
  app().mainPageStore().switchTo(PageEnum::template_);
  QTest::mouseClick(page->findChild<QWidget*>("mySpacesTab"), Qt::LeftButton);
  EXPECT_EQ(app().mainPageStore().page(), PageEnum::mySpace);
}

}  // namespace
