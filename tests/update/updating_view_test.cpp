// The update screen: which change logs it lists and how, and what it does after a failed download
// with the gateway reachable or not (a loopback release server that refuses every file, a loopback
// health endpoint or a refused port).

#include "dorvel/view/main_view/view/updating_view.h"
#include "dorvel/global/store/global_store.h"
#include "dorvel/utils/configuration.h"
#include "dorvel/utils/paths.h"
#include "dorvel/widgets/scroll_bar.h"
#include "tests/support/app_test.h"
#include "tests/support/test_servers.h"
#include "tests/update/update_test_support.h"
#include "zyn_vellix/src/zyn_binding.h"

#include <gtest/gtest.h>

#include <QImage>
#include <QLabel>
#include <QPointer>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace dorvel::update {
namespace {

using test::absent;
using test::component;
using test::fileEntry;
using vellix::test::waitUntil;

// A component whose one file is not installed; its change log is `changeLog`.
ComponentManifest outdated(const std::string& changeLog, const std::string& endpoint = "https://127.0.0.1/x/") {
  // The path and the bytes matter to ChangeLogTest: it puts "new bytes\n" at bin/tool to make this
  // same entry count as installed.
  ComponentManifest manifest = component({fileEntry({"bin", "tool"}, "new bytes\n")}, endpoint);
  manifest.set_changelog(changeLog);
  return manifest;
}

// Each slot starts as absent, so a case names just the components it updates, as in `{.studio =
// outdated("Faster start")}`.
struct Components {
  ComponentManifest updater = absent();
  ComponentManifest studio = absent();
  ComponentManifest desktop = absent();
  ComponentManifest launcher = absent();
};

GetDesktopVersionReply replyOf(Components components) {
  return test::manifestReply(std::move(components.updater), std::move(components.studio), std::move(components.desktop),
                             std::move(components.launcher));
}

// Common ground for the screen's tests. The order is fixed: SetUp prepares paths and
// configuration, compared() publishes a manager in the global store, and open() then builds the
// view on that store.
class UpdatingViewTest : public vellix::test::AppTest {
 protected:
  void SetUp() override {
    // std::nullopt is the success value here, as it is for calculateFiles() below.
    ASSERT_EQ(::zyn::openLibrary(), std::nullopt);
    ASSERT_TRUE(paths::initialize());
    // Of the layout's folders this is the one made up front. The studio folder stays missing until
    // a case puts a file there.
    std::filesystem::create_directories(*install_.layout().desktopDirectory);
    // The connectivity probe asks the configured gateway host.
    Configuration::load("development", "eu", "127.0.0.1", 1, "127.0.0.1", 1);
  }
  // The view goes here and not with the members: `view_` belongs to the base fixture, so it would
  // otherwise be destroyed after the servers and variables that a derived fixture holds.
  void TearDown() override { view_.reset(); }

  // Compares `reply` with the temporary install and hands the result to the global store.
  std::shared_ptr<UpdateFilesManager> compared(const GetDesktopVersionReply& reply) {
    auto manager = std::make_shared<UpdateFilesManager>(test::encoded(reply), install_.layout(), [] {});
    // Waits for the comparison to end before the manager is published, so a view opened afterwards
    // finds finished results.
    EXPECT_EQ(test::await(manager->calculateFiles()), std::nullopt);
    app().globalStore().setUpdateFilesManager(manager);
    return manager;
  }

  // The fixture keeps the view, so the returned reference is valid until `view_` is reset. The
  // size is fixed because layout checks, such as whether the list needs a scroll bar, depend on
  // it.
  main_view::UpdatingView& open() {
    view_ = std::make_unique<main_view::UpdatingView>(app().globalStore());
    view_->resize(1160, 760);
    view_->show();
    return *view_;
  }

  // Searches from the window and not from the view, so a dialog parented beside the view is found
  // as well. Null means that no dialog is open.
  QWidget* retryAlert() const { return view_->window()->findChild<QWidget*>("retryAlert"); }

  vellix::test::TempHome home_;
  test::TempInstall install_;
  std::unique_ptr<main_view::UpdatingView> view_;
};

struct ChangeLogCase {
  const char* name;
  Components components;
  // The numbered texts in display order, expected both from the content builder and from the
  // labels on the screen.
  std::vector<QString> shown;
  bool studioInstalled = false;  // the studio's file is in place already
};
// Lets the test framework print a case by its name instead of by its raw bytes.
void PrintTo(const ChangeLogCase& each, std::ostream* out) { *out << each.name; }

class ChangeLogTest : public UpdatingViewTest, public ::testing::WithParamInterface<ChangeLogCase> {};

TEST_P(ChangeLogTest, ListsTheChangeLogsOfTheComponentsBeingUpdatedNumberedInOrder) {
  // These are the bytes and the path of the entry that outdated() makes, so hash and size match
  // and the studio has nothing to update.
  if (GetParam().studioInstalled) test::put(install_.layout().studioDirectory / "bin" / "tool", "new bytes\n");
  auto manager = compared(replyOf(GetParam().components));
  // The list is checked twice: first as computed from the manager, then below as shown in the
  // labels. A difference between the two results points at the view.
  EXPECT_EQ(main_view::numberedEntries(main_view::buildUpdatedContent(*manager)), GetParam().shown);

  // Nothing is served: the download fails at once, which does not change the list.
  vellix::test::ScopedVariable health("VELLIX_HEALTH_PORT", std::to_string(vellix::test::refusedPort()));
  main_view::UpdatingView& view = open();
  std::vector<QString> listed;
  // findChildren follows the order of the child lists, so the comparison covers the order of the
  // entries as well as their texts.
  for (const QLabel* entry : view.findChildren<QLabel*>("changeLogEntry")) listed.push_back(entry->text());
  EXPECT_EQ(listed, GetParam().shown);
}

TEST_F(UpdatingViewTest, TheChangeLogsScrollBarIsAThumbWithRoundEndsOfRadiusTwenty) {
  std::string changeLog;
  // Eighty lines need more height than the 760 pixels of the view; with a list that fits, there
  // would be nothing to scroll and the wait for a visible bar would time out.
  for (int line = 0; line < 80; ++line) changeLog += "A change that takes a line of its own.\n";
  compared(replyOf({.studio = outdated(changeLog)}));
  vellix::test::ScopedVariable health("VELLIX_HEALTH_PORT", std::to_string(vellix::test::refusedPort()));
  main_view::UpdatingView& view = open();
  auto* list = view.findChild<QScrollArea*>("changeLogList");
  ASSERT_NE(list, nullptr);
  auto* bar = dynamic_cast<widgets::RoundedScrollBar*>(list->verticalScrollBar());
  ASSERT_NE(bar, nullptr);
  EXPECT_EQ(bar->radius(), 20);
  // The bar gets its geometry while events are handled, so the thumb is measured only once it has
  // a non-empty rectangle.
  ASSERT_TRUE(waitUntil([&] { return bar->isVisible() && !bar->thumbRect().isEmpty(); }));
  const QRect thumb = bar->thumbRect();
  EXPECT_EQ(thumb.width(), 8);
  EXPECT_GE(thumb.height(), 18);
  const QImage shown = bar->grab().toImage();
  // Samples the top left pixel of the thumb's rectangle, which a round end leaves uncovered. The
  // centre needs an alpha above 60 of 255, so a translucent thumb passes too.
  EXPECT_EQ(qAlpha(shown.pixel(thumb.left(), thumb.top())), 0) << "the corner is cut round";
  EXPECT_GT(qAlpha(shown.pixel(thumb.center())), 60) << "the thumb is filled";
}

// The change log is the gateway's text: an image tag in it must not make the screen read a local
// file and lay it out.
TEST_F(UpdatingViewTest, ChangeLogMarkupIsShownAsWritten) {
  const std::filesystem::path image = install_.root() / "tall.png";
  // The height of 3000 makes the two outcomes easy to tell apart: a loaded image would push the
  // entry far over the limit of 1000 checked below, while the tag as text needs a few lines.
  // Saving is asserted because without the image file the height check would prove nothing.
  ASSERT_TRUE(QImage(10, 3000, QImage::Format_RGB32).save(QString::fromStdString(image.string())));
  const std::string changeLog = "<img src=\"" + image.string() + "\">";
  compared(replyOf({.studio = outdated(changeLog)}));
  vellix::test::ScopedVariable health("VELLIX_HEALTH_PORT", std::to_string(vellix::test::refusedPort()));
  main_view::UpdatingView& view = open();
  const QList<QLabel*> entries = view.findChildren<QLabel*>("changeLogEntry");
  ASSERT_EQ(entries.size(), 1);
  EXPECT_EQ(entries[0]->text(), QString::fromStdString("1. " + changeLog));
  EXPECT_LT(entries[0]->heightForWidth(600), 1000) << "the local image was loaded into the entry";
}

// Numbers are given after the filtering. In the fourth case the studio's file is installed, so the
// launcher's entry is 1 and not 2; in the third the studio's empty text is dropped with the same
// effect. The last case has an outdated updater and still expects an empty list.
INSTANTIATE_TEST_SUITE_P(
    Components, ChangeLogTest,
    testing::Values(ChangeLogCase{"OnlyTheStudio", {.studio = outdated("Faster start")}, {"1. Faster start"}},
                    ChangeLogCase{"TheDesktopBeforeTheLauncher",
                                  {.desktop = outdated("New menu"), .launcher = outdated("Smoother play")},
                                  {"1. New menu", "2. Smoother play"}},
                    ChangeLogCase{"AnEmptyChangeLogTakesNoNumber",
                                  {.studio = outdated(""), .launcher = outdated("Smoother play")},
                                  {"1. Smoother play"}},
                    ChangeLogCase{"AnUpToDateComponentIsLeftOut",
                                  {.studio = outdated("Already here"), .launcher = outdated("Smoother play")},
                                  {"1. Smoother play"},
                                  true},
                    ChangeLogCase{"TheUpdatersNeverShows", {.updater = outdated("Updater fix")}, {}}),
    vellix::test::CaseName());

// Runs the screen against a server that answers each file request with 404. The tests differ in
// what the health port does: it answers, refuses or stays silent.
class FailedDownloadTest : public UpdatingViewTest {
 protected:
  void SetUp() override {
    UpdatingViewTest::SetUp();
    // The endpoint needs the server's port, which is known here because members are constructed
    // before SetUp runs.
    compared(replyOf({.studio = outdated("Faster start", "http://" + releases_.hostAndPort() + "/r/")}));
  }
  // The studio has one file and its request is refused, so the tests read this count as the number
  // of download runs.
  std::size_t fileRequests() const { return releases_.requests().size(); }

  vellix::test::RecordingServer releases_{false, 404};
  // With a first delay of 10 ms and a limit of 3, the resumes come after 10, 20 and 40 ms, and the
  // fourth failure opens the dialog.
  vellix::test::ScopedVariable delay_{"VELLIX_UPDATE_RETRY_DELAY_MS", "10"};
  vellix::test::ScopedVariable limit_{"VELLIX_UPDATE_AUTO_RETRY_LIMIT", "3"};
};

TEST_F(FailedDownloadTest, WithTheGatewayReachableTheDownloadResumesByItselfWithoutADialog) {
  vellix::test::RecordingServer health(false, 200);
  vellix::test::ScopedVariable healthPort("VELLIX_HEALTH_PORT", std::to_string(health.port()));
  main_view::UpdatingView& view = open();
  // The first run and three automatic resumes, then the limit shows the dialog.
  ASSERT_TRUE(waitUntil([&] { return fileRequests() >= 4; }));
  // At the fourth request the dialog is not due yet: that run still has to fail and its probe to
  // be answered.
  EXPECT_EQ(view.failureAlertsShown(), 0);
  ASSERT_TRUE(waitUntil([&] { return view.failureAlertsShown() == 1; }));
  // At least one probe for each of the four failed runs, the last one included.
  EXPECT_GE(health.requests().size(), 4u);
}

TEST_F(FailedDownloadTest, WithTheGatewayDownTheDialogOpensAndEachRetryTriesAgain) {
  vellix::test::ScopedVariable healthPort("VELLIX_HEALTH_PORT", std::to_string(vellix::test::refusedPort()));
  main_view::UpdatingView& view = open();
  ASSERT_TRUE(waitUntil([&] { return retryAlert() != nullptr; }));
  EXPECT_EQ(view.failureAlertsShown(), 1);
  // The limit of 3 resumes is untouched here: an unreachable gateway leads to the dialog after the
  // first failure.
  EXPECT_EQ(fileRequests(), 1u) << "no automatic resume";
  QStringList texts;
  for (const QLabel* label : retryAlert()->findChildren<QLabel*>()) texts << label->text();
  EXPECT_TRUE(texts.contains("Update Failed")) << texts.join("|").toStdString();

  // A QPointer turns null when its widget is deleted, so the check after the click can tell a
  // closed dialog from a hidden one without touching freed memory.
  QPointer<QWidget> first = retryAlert();
  QTest::mouseClick(first->findChild<QWidget*>("retryButton"), Qt::LeftButton);
  ASSERT_TRUE(waitUntil([&] { return view.failureAlertsShown() == 2; }));
  EXPECT_TRUE(first.isNull());
  EXPECT_EQ(fileRequests(), 2u);
  EXPECT_NE(retryAlert(), nullptr) << "the failed retry opens the dialog anew";
}

// Every failed run is logged with its cause, and every resume with its attempt and its delay.
TEST_F(FailedDownloadTest, EveryFailureAndEveryResumeIsLogged) {
  vellix::test::RecordingServer health(false, 200);
  vellix::test::ScopedVariable healthPort("VELLIX_HEALTH_PORT", std::to_string(health.port()));
  main_view::UpdatingView& view = open();
  ASSERT_TRUE(waitUntil([&] { return view.failureAlertsShown() == 1; }));
  // By now the automatic resumes are used up; the click starts the run that is logged as attempt
  // 5, so the count goes on and does not begin again at 1.
  QTest::mouseClick(retryAlert()->findChild<QWidget*>("retryButton"), Qt::LeftButton);
  ASSERT_TRUE(waitUntil([&] { return view.failureAlertsShown() == 2; }));
  const std::string log = vellix::test::readFile(paths::applicationSupportDirectory() / "log.txt");
  const std::vector<std::string> lines = {
      "Update download failed, attempt 1: ", "Update download resumes by itself in 10 ms, attempt 2",
      "Update download failed, attempt 2: ", "Update download resumes by itself in 20 ms, attempt 3",
      "Update download failed, attempt 3: ", "Update download resumes by itself in 40 ms, attempt 4",
      "Update download failed, attempt 4: ", "Update download resumes after Retry, attempt 5",
      "Update download failed, attempt 5: ",
  };
  // Each search starts behind the previous match, so the lines must appear in this order, while
  // other log lines may stand between them. The delays double from the 10 ms of the fixture: 10,
  // 20, 40.
  std::size_t from = 0;
  for (const std::string& line : lines) {
    const std::size_t at = log.find(line, from);
    ASSERT_NE(at, std::string::npos) << "missing or out of order: " << line << "\n" << log;
    from = at + line.size();
  }
}

TEST_F(FailedDownloadTest, AProbeAnsweredAfterTheScreenIsGoneTouchesNothing) {
  vellix::test::SilentListener health;
  vellix::test::ScopedVariable healthPort("VELLIX_HEALTH_PORT", std::to_string(health.port()));
  // Bounds the probe at 200 ms, so it is still open when the view is destroyed below and ends soon
  // afterwards.
  vellix::test::ScopedVariable probeBound("VELLIX_PROBE_TIMEOUT_MS", "200");
  open();
  ASSERT_TRUE(waitUntil([&] { return fileRequests() == 1; }));
  view_.reset();
  // Handles events for twice the probe's bound, which leaves time for the probe to end and for the
  // 10 ms retry delay. A resume started by the late result would show as a second request.
  vellix::test::pumpFor(std::chrono::milliseconds(400));
  EXPECT_EQ(fileRequests(), 1u);
}

}  // namespace
}  // namespace dorvel::update
