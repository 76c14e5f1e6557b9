#include "dorvel/app/main_window.h"

#include "tests/support/test_support.h"

#include <gtest/gtest.h>

#include <QLabel>
#include <QPointer>

#include <memory>
#include <string>

namespace {

using dorvel::Current;
using dorvel::globalStore;

QWidget* page(const char* name) {
  auto* widget = new QLabel(name);
  widget->setObjectName(name);
  return widget;
}

dorvel::RootPages namedPages() {
  return dorvel::RootPages{[] { return page("LoadingView"); }, [] { return page("LoginView"); },
                           [] { return page("MainView"); }, [] { return page("UpdatingView"); }};
}

class MainWindowTest : public ::testing::Test {
 protected:
  void TearDown() override { globalStore().switchTo(Current::loading); }
};

TEST_F(MainWindowTest, ShowsThePageOfCurrentAndReplacesItOnEveryChange) {
  dorvel::MainWindow window(namedPages());
  ASSERT_NE(window.content(), nullptr);
  EXPECT_EQ(window.content()->objectName(), "LoadingView");
  QPointer<QWidget> loading = window.content();

  struct Step {
    Current current;
    const char* shown;
  };
  for (const Step& step : {Step{Current::account, "LoginView"}, Step{Current::main, "MainView"},
                           Step{Current::update, "UpdatingView"}, Step{Current::account, "LoginView"}}) {
    globalStore().switchTo(step.current);
    ASSERT_TRUE(vellix::test::waitUntil([&] { return window.content() && window.content()->objectName() == step.shown; }))
        << step.shown;
  }
  // The old pages are disposed.
  EXPECT_TRUE(vellix::test::waitUntil([&] { return loading.isNull(); }));
}

TEST_F(MainWindowTest, WritingTheSamePageMakesAFreshOne) {
  dorvel::MainWindow window(namedPages());
  globalStore().switchTo(Current::account);
  ASSERT_TRUE(vellix::test::waitUntil([&] { return window.content()->objectName() == "LoginView"; }));
  const int builds = window.buildCount();
  globalStore().switchTo(Current::account);
  EXPECT_TRUE(vellix::test::waitUntil([&] { return window.buildCount() == builds + 1; }));
}

struct BannerCase {
  std::string environment;
  QString message;  // empty: no banner
};
void PrintTo(const BannerCase& each, std::ostream* out) { *out << each.environment; }

class EnvironmentBannerTest : public ::testing::TestWithParam<BannerCase> {};

TEST_P(EnvironmentBannerTest, ShowsTheEnvironmentsBannerOrNone) {
  auto* view = new QLabel("view");
  std::unique_ptr<QWidget> wrapped(dorvel::getWrapFn(GetParam().environment)(view));
  auto* banner = dynamic_cast<dorvel::EnvironmentBanner*>(wrapped.get());
  if (GetParam().message.isEmpty()) {
    EXPECT_EQ(wrapped.get(), view);
    EXPECT_EQ(banner, nullptr);
    return;
  }
  ASSERT_NE(banner, nullptr);
  EXPECT_EQ(banner->message(), GetParam().message);
  EXPECT_EQ(view->parentWidget(), banner);
  QWidget* ribbon = banner->findChild<QWidget*>("banner");
  ASSERT_NE(ribbon, nullptr);
  EXPECT_EQ(ribbon->pos(), QPoint(0, 0));
  EXPECT_TRUE(ribbon->testAttribute(Qt::WA_TransparentForMouseEvents));

  // The ribbon is painted across the top-left corner, in the banner's red (beside its text).
  banner->resize(300, 200);
  view->setStyleSheet("background: black");
  const QImage picture = banner->grab().toImage();
  const QColor onRibbon = picture.pixelColor(49, 7);
  EXPECT_GT(onRibbon.red(), onRibbon.blue() + 40) << onRibbon.name().toStdString();
}

INSTANTIATE_TEST_SUITE_P(Environments, EnvironmentBannerTest,
                         testing::Values(BannerCase{"staging", "STG"}, BannerCase{"integration", "INTG"},
                                         BannerCase{"production", ""}, BannerCase{"development", ""}),
                         [](const testing::TestParamInfo<BannerCase>& info) { return info.param.environment; });

}  // namespace
