// The dialog closes while its upload or its send still runs: when they end, nothing of the dialog
// is touched (the sanitizer tree checks that no freed memory is read) and nothing is shown.
#include <gtest/gtest.h>

#include <QImage>
#include <QPointer>
#include <QTest>

#include <functional>

#include "dorvel/view/main_view/view/feedback_view.h"
#include "dorvel/widgets/toast.h"
#include "tests/support/app_test.h"
#include "tests/support/test_support.h"
#include "tests/view/main_view/view/fake_feedback_services.h"

namespace {

using dorvel::main_view::FeedbackView;
using vellix::test::FakeFeedbackServices;

// One way for work to outlive the dialog: start receives the open view, while end gets only the
// fake because the view is freed by then.
struct LateEnd {
  const char* name;
  // Starts the work while the dialog is open.
  std::function<void(FeedbackView&, FakeFeedbackServices&)> start;
  // Ends it after the dialog was freed.
  std::function<void(FakeFeedbackServices&)> end;
};

// GoogleTest finds this overload by argument lookup and prints the row's name in place of its raw
// bytes.
void PrintTo(const LateEnd& row, std::ostream* out) { *out << row.name; }

void click(QWidget* widget) { QTest::mouseClick(widget, Qt::LeftButton, {}, widget->rect().center()); }

void pickOne(FeedbackView& view, FakeFeedbackServices&) { click(view.findChild<QWidget*>("addPictureCard")); }

// The text is needed because Send is disabled for an empty message and the click would start
// nothing.
void sendText(FeedbackView& view, FakeFeedbackServices&) {
  view.message()->setText("late");
  click(view.findChild<QWidget*>("sendFeedback"));
}

class LateEndTest : public vellix::test::AppTestWithParam<LateEnd> {};

TEST_P(LateEndTest, WorkEndingAfterTheDialogClosedTouchesNothing) {
  vellix::test::TempHome home;
  const QString shot = QString::fromStdString((home.root() / "shot.png").string());
  QImage picture(120, 90, QImage::Format_RGB32);
  picture.fill(Qt::darkCyan);
  ASSERT_TRUE(picture.save(shot, "png"));

  FakeFeedbackServices fake;
  // Only the upload rows consume this answer; the send rows never open the picker.
  fake.pickAnswers = {shot};
  QWidget window;
  window.resize(1160, 760);
  window.show();
  QPointer<FeedbackView> view = dorvel::main_view::showFeedbackAlert(&window, fake.services());
  GetParam().start(*view, fake);
  // Exactly one piece of work is pending: 1 + 0 in the upload rows, 0 + 1 in the send rows.
  ASSERT_EQ(fake.uploads.size() + fake.sent.size(), 1u);
  // A weak pointer lets the test watch the progress object without keeping it alive itself.
  std::weak_ptr<dorvel::screenshot::UploadProgress> progress;
  if (!fake.uploads.empty()) {
    progress = fake.uploads[0]->progress;
    fake.uploads[0]->progress->publish(0.5);
  }

  click(view->findChild<QWidget*>("feedbackClose"));
  ASSERT_TRUE(vellix::test::waitUntil([&] { return view.isNull(); }));
  // Clears the toast before the late end, so one found afterwards can only come from that end.
  dorvel::widgets::Toast::closeToastCallback();

  GetParam().end(fake);
  if (!fake.uploads.empty()) {
    fake.uploads[0]->progress->publish(0.9);  // the store may still report progress
    // Drops the fake's own share of the progress object, so it expires below unless something else
    // still holds it.
    fake.uploads[0].reset();
  }
  vellix::test::pumpFor(std::chrono::milliseconds(50));
  // In the send rows the pointer was never assigned, and an empty weak pointer also counts as
  // expired.
  EXPECT_TRUE(progress.expired()) << "the progress stream is closed with the upload";
  auto* toast = dorvel::widgets::Toast::singleToast();
  EXPECT_TRUE(toast == nullptr || toast->entry() == nullptr) << "nothing is shown";
}

INSTANTIATE_TEST_SUITE_P(
    Ends, LateEndTest,
    ::testing::Values(
        LateEnd{
            "UploadSucceeds", pickOne,
            [](FakeFeedbackServices& fake) { fake.uploads[0]->outcome.complete(vellix::test::uploadedAs("late")); }},
        LateEnd{"UploadFails", pickOne,
                [](FakeFeedbackServices& fake) { fake.uploads[0]->outcome.complete(std::nullopt); }},
        LateEnd{"SendSucceeds", sendText, [](FakeFeedbackServices& fake) { fake.sent[0]->outcome.complete(true); }},
        LateEnd{"SendFails", sendText, [](FakeFeedbackServices& fake) { fake.sent[0]->outcome.complete(false); }}),
    vellix::test::CaseName());

}  // namespace
