/*
 * Drives the feedback dialog through clicks on its named widgets and checks its state, its toasts
 * and its rendered pixels. The main fixture opens the dialog over a window with fake services,
 * whose recorded uploads and sends a test completes by hand. Such an outcome reaches the dialog
 * through a coroutine, so tests wait for the state to change before they check what follows from
 * it. The last two tests open the dialog from the navigation's user menu instead, with the
 * application's own stores.
 */
#include <gtest/gtest.h>

#include <QPointer>
#include <QTest>

#include "chromium/channel/channel_names.h"
#include "dorvel/utils/paths.h"
#include "dorvel/view/main_view/mobx/main_page_store.h"
#include "dorvel/view/main_view/view/feedback_view.h"
#include "dorvel/view/main_view/view/nav_left.h"
#include "dorvel/widgets/overlay_host.h"
#include "dorvel/widgets/toast.h"
#include "engine/channels/method_channel.h"
#include "tests/support/app_test.h"
#include "tests/support/test_support.h"
#include "tests/view/main_view/view/fake_feedback_services.h"
#include "tests/widgets/widget_test_support.h"

namespace {

using dorvel::main_view::FeedbackType;
using dorvel::main_view::FeedbackView;
using dorvel::main_view::ScreenShotCard;
using dorvel::widgets::NotificationType;
using dorvel::widgets::NotificationView;
using dorvel::widgets::Toast;

class FeedbackViewTest : public vellix::test::AppTest {
 protected:
  void SetUp() override {
    vellix::test::ensureFonts();
    ASSERT_TRUE(dorvel::paths::initialize());
    QImage picture(300, 200, QImage::Format_RGB32);
    picture.fill(QColor(0x30, 0x90, 0xE0));
    // shot() names this file, and tests queue that path as a pick answer; it must exist before a
    // card can show the picture.
    ASSERT_TRUE(picture.save(shot(), "png"));
    window_.resize(1160, 760);
    QPalette palette = window_.palette();
    // A fixed background colour gives the barrier check in ThePanelHasItsSizesAndColours a known
    // value to blend with.
    palette.setColor(QPalette::Window, QColor(0x14, 0x15, 0x17));
    window_.setPalette(palette);
    window_.setAutoFillBackground(true);
    window_.show();
    view_ = dorvel::main_view::showFeedbackAlert(&window_, fake_.services());
  }

  void TearDown() override {
    // Every wait of the dialog ends before the window goes.
    for (const auto& upload : fake_.uploads) upload->outcome.complete(std::nullopt);
    // Outcomes that a test has already completed are completed again here, so complete() has to
    // accept a repeated call.
    for (const auto& send : fake_.sent) send->outcome.complete(false);
    // Lets the resumed coroutines run while the window, the fake and any open dialog still exist.
    vellix::test::pumpFor(std::chrono::milliseconds(20));
    // Comes last because the failures just delivered can put up a toast of their own.
    Toast::closeToastCallback();
  }

  QString shot() const { return QString::fromStdString((home_.root() / "shot.png").string()); }

  // Finds a part of the dialog by object name, so view_ must not be null yet. A missing part is
  // reported with EXPECT, since ASSERT cannot be used in a function that returns a value; the
  // caller still gets the null pointer.
  template <typename Widget = QWidget>
  Widget* part(const char* name) const {
    auto* found = view_->findChild<Widget*>(name);
    EXPECT_NE(found, nullptr) << name;
    return found;
  }

  static void click(QWidget* widget) { QTest::mouseClick(widget, Qt::LeftButton, {}, widget->rect().center()); }

  void addScreenshot() { click(part("addPictureCard")); }

  // The text and type of the toast on screen, if one is.
  std::optional<std::pair<QString, NotificationType>> toast() const {
    auto* single = Toast::singleToast();
    // The toast object can exist without an entry or while it is not visible; both count as no
    // toast on screen.
    if (single == nullptr || single->entry() == nullptr || !single->visible()) return std::nullopt;
    auto* pill = single->entry()->findChild<NotificationView*>();
    if (pill == nullptr) return std::nullopt;
    return std::make_pair(pill->text(), pill->type());
  }

  std::vector<ScreenShotCard*> cards() const {
    std::vector<ScreenShotCard*> shown;
    for (auto* card : view_->findChildren<ScreenShotCard*>()) {
      // Hidden cards are skipped, so the count follows what the user sees even while a removed
      // card's widget still exists.
      if (!card->isHidden()) shown.push_back(card);
    }
    return shown;
  }

  // Members are destroyed in reverse order: the window goes first, with any dialog still inside
  // it, then the fake that the dialog's callbacks point to, and the folder with the picture last.
  vellix::test::TempHome home_;
  vellix::test::FakeFeedbackServices fake_;
  QWidget window_;
  QPointer<FeedbackView> view_;
};

struct LengthCase {
  const char* name;
  QString message;
  bool enabled;
};

void PrintTo(const LengthCase& row, std::ostream* out) { *out << row.name; }

// The fixture is already a GoogleTest class, so the parameter comes in through WithParamInterface;
// TestWithParam would add a second Test base.
class SendEnabledTest : public FeedbackViewTest, public ::testing::WithParamInterface<LengthCase> {};

TEST_P(SendEnabledTest, SendNeedsOneTo1000CodeUnits) {
  // The limit counts UTF-16 code units, which is what QString's length is. The emoji takes two of
  // them, so 500 make 1000 and pass, while 501 make 1002 and fail.
  view_->message()->setText(GetParam().message);
  EXPECT_EQ(view_->enableSend(), GetParam().enabled);
  // The button is checked as well as the view's own answer, because the two could drift apart if
  // the button missed a text change.
  EXPECT_EQ(part<dorvel::widgets::ConfirmButton>("sendFeedback")->isActive(), GetParam().enabled);
}

INSTANTIATE_TEST_SUITE_P(
    Messages, SendEnabledTest,
    ::testing::Values(LengthCase{"Empty", QString(), false}, LengthCase{"OneCharacter", QString("a"), true},
                      LengthCase{"Exactly1000", QString(1000, 'a'), true},
                      LengthCase{"Over1000", QString(1001, 'a'), false},
                      LengthCase{"Emoji500Is1000Units", QString::fromUtf8("\xF0\x9F\x99\x82").repeated(500), true},
                      LengthCase{"Emoji501Is1002Units", QString::fromUtf8("\xF0\x9F\x99\x82").repeated(501), false}),
    vellix::test::CaseName());

TEST_F(FeedbackViewTest, SendStaysDisabledUntilTheStoreRepliesAndAFailureKeepsTheDialog) {
  view_->message()->setText("It crashed");
  click(part("bugType"));
  click(part("sendFeedback"));
  ASSERT_EQ(fake_.sent.size(), 1u);
  EXPECT_TRUE(view_->sending());
  // The text is still valid here; it is the pending send alone that disables the button, which
  // stops a second click from sending the message twice.
  EXPECT_FALSE(view_->enableSend());
  click(part("sendFeedback"));
  EXPECT_EQ(fake_.sent.size(), 1u) << "a disabled Send sends nothing";

  fake_.sent[0]->outcome.complete(false);
  ASSERT_TRUE(vellix::test::waitUntil([&] { return !view_->sending(); }));
  EXPECT_TRUE(view_->enableSend());
  ASSERT_TRUE(toast());
  EXPECT_EQ(toast()->first, "Failed to send.");
  EXPECT_EQ(toast()->second, NotificationType::warning);
  // After a failure the text and the chosen kind are kept, so the user can press Send again
  // without retyping.
  EXPECT_EQ(view_->message()->text(), "It crashed");
  EXPECT_EQ(view_->type(), FeedbackType::bug);
  EXPECT_TRUE(dorvel::widgets::OverlayHost::of(&window_)->entries(dorvel::widgets::OverlayLayer::dialogs).size() == 1);
}

TEST_F(FeedbackViewTest, ASuccessfulSendClosesTheDialogAndLeavesOutScreenshotsStillUploading) {
  fake_.pickAnswers = {shot(), shot()};
  addScreenshot();
  addScreenshot();
  ASSERT_EQ(fake_.uploads.size(), 2u);
  // Only the first upload ends; the second stays pending through the send, so its card has no
  // address to pass on.
  fake_.uploads[0]->outcome.complete(vellix::test::uploadedAs("first"));
  ASSERT_TRUE(vellix::test::waitUntil([&] { return !view_->screenshots()[0]->isUploading; }));

  view_->message()->setText("Nice launcher");
  click(part("sendFeedback"));
  ASSERT_EQ(fake_.sent.size(), 1u);
  // No kind was clicked, so this is the category of the default choice.
  EXPECT_EQ(fake_.sent[0]->category, "SUGGESTION");
  EXPECT_EQ(fake_.sent[0]->message, "Nice launcher");
  EXPECT_EQ(fake_.sent[0]->screenshots, std::vector<std::string>{"https://media.test/first-default.png"});

  fake_.sent[0]->outcome.complete(true);
  // From here on view_ is null, so part() and cards() can no longer be used in this test.
  ASSERT_TRUE(vellix::test::waitUntil([&] { return view_.isNull(); }));
  ASSERT_TRUE(toast());
  EXPECT_EQ(toast()->first, "Send successfully.");
  EXPECT_EQ(toast()->second, NotificationType::success);
}

TEST_F(FeedbackViewTest, WithThreeScreenshotsAddShowsTheToastAndNoPickerUntilOneIsDeleted) {
  // Four answers for three allowed cards: the fourth stays in the queue while the limit blocks the
  // picker and is used after the deletion.
  fake_.pickAnswers = {shot(), shot(), shot(), shot()};
  for (int i = 0; i < 3; ++i) addScreenshot();
  ASSERT_EQ(fake_.uploads.size(), 3u);
  ASSERT_EQ(cards().size(), 3u);
  addScreenshot();
  // The limit is checked before the picker opens: the fourth click leaves picks at 3, although no
  // upload has finished yet.
  EXPECT_EQ(fake_.picks, 3) << "uploading screenshots count";
  ASSERT_TRUE(toast());
  EXPECT_EQ(toast()->first, QString::fromUtf8("You can’t upload more than 3 screenshots."));
  EXPECT_EQ(toast()->second, NotificationType::warning);

  fake_.uploads[1]->outcome.complete(vellix::test::uploadedAs("second"));
  ASSERT_TRUE(vellix::test::waitUntil([&] { return !view_->screenshots()[1]->isUploading; }));
  // Cards are matched to screenshots by their entity, so the result does not depend on the order
  // in which findChildren returns them.
  ScreenShotCard* finished = cards()[0]->entity() == view_->screenshots()[1] ? cards()[0] : nullptr;
  for (auto* card : cards()) {
    if (card->entity() == view_->screenshots()[1]) finished = card;
    if (card->entity()->isUploading) {
      // The delete control appears on hover, so an enter event is sent first; without it the
      // control would be hidden anyway and the check would prove nothing.
      vellix::test::sendEnter(card);
      EXPECT_FALSE(card->deleteControl()->isVisible()) << "no delete while uploading";
    }
  }
  ASSERT_NE(finished, nullptr);
  // A finished upload alone does not show the control; the enter event that follows does.
  EXPECT_FALSE(finished->deleteControl()->isVisible());
  vellix::test::sendEnter(finished);
  ASSERT_TRUE(finished->deleteControl()->isVisible());
  click(finished->deleteControl());
  // The list shrinks within the click itself, while the card may leave the screen later, hence the
  // wait on the next line.
  ASSERT_EQ(view_->screenshots().size(), 2u);
  EXPECT_TRUE(vellix::test::waitUntil([&] { return cards().size() == 2; }));

  addScreenshot();
  EXPECT_EQ(fake_.picks, 4);
  EXPECT_EQ(fake_.uploads.size(), 4u);
}

TEST_F(FeedbackViewTest, ACancelledPickerAddsNothing) {
  // No answer is queued, so the fake returns an empty path, which the dialog takes as a cancelled
  // pick: the picker was opened once but no upload starts.
  addScreenshot();
  EXPECT_EQ(fake_.picks, 1);
  EXPECT_TRUE(fake_.uploads.empty());
  EXPECT_TRUE(view_->screenshots().empty());
  EXPECT_TRUE(cards().empty());
}

TEST_F(FeedbackViewTest, AFailedUploadRemovesTheCardAndShowsTheToast) {
  fake_.pickAnswers = {shot()};
  addScreenshot();
  ASSERT_EQ(cards().size(), 1u);
  EXPECT_EQ(fake_.uploads[0]->path, shot());
  fake_.uploads[0]->outcome.complete(std::nullopt);
  ASSERT_TRUE(vellix::test::waitUntil([&] { return view_->screenshots().empty(); }));
  // Waited for separately, as the card can still be on screen after its entry has left the list.
  EXPECT_TRUE(vellix::test::waitUntil([&] { return cards().empty(); }));
  ASSERT_TRUE(toast());
  EXPECT_EQ(toast()->first, "Upload image failed, please retry.");
  EXPECT_EQ(toast()->second, NotificationType::warning);
}

TEST_F(FeedbackViewTest, TheProgressLabelStartsAt0AndFollowsTheUpload) {
  fake_.pickAnswers = {shot()};
  addScreenshot();
  ASSERT_EQ(cards().size(), 1u);
  ScreenShotCard* card = cards()[0];
  // The label shows a percentage with one decimal from the start, before any progress is
  // published; 0.425 then becomes 42.5%.
  EXPECT_EQ(card->progressText(), "0.0%");
  // Fully veiled: the frame's inside is the veil over the picture.
  const QImage veiled = vellix::test::render(card);
  fake_.uploads[0]->progress->publish(0.425);
  EXPECT_EQ(card->progressText(), "42.5%");
  // Full progress does not end the upload: the outcome is still pending, so the card keeps its
  // label and can be compared without the veil.
  fake_.uploads[0]->progress->publish(1.0);
  EXPECT_EQ(card->progressText(), "100.0%");
  const QImage uncovered = vellix::test::render(card);
  // The same pixel near the top edge is compared at 0% and at 100%; it has to be darker under the
  // veil, whatever the exact colours are.
  EXPECT_LT(qGray(veiled.pixel(44, 20)), qGray(uncovered.pixel(44, 20))) << "the veil shrinks from the top";
}

TEST_F(FeedbackViewTest, ThePanelHasItsSizesAndColours) {
  const QImage image = vellix::test::render(&window_);
  // The view's geometry is relative to its parent, while the image is of the whole window, so the
  // rectangle is moved into window coordinates before pixels are read.
  const QRect panel = view_->geometry().translated(view_->parentWidget()->mapTo(&window_, QPoint()));
  EXPECT_EQ(panel.size(), QSize(552, 508));
  // Both centres round the same way: the panel spans x 304 to 855 and the window 0 to 1159, which
  // both give 579.
  EXPECT_EQ(panel.center(), QRect(0, 0, 1160, 760).center());
  // Half-transparent black over the window's 0x141517.
  const QRgb barrier = image.pixel(10, 10);
  // Red 0x14 is 20 and halves to 10, blue 0x17 is 23 and halves to 11; the tolerance of 1 allows
  // for rounding in the blend.
  EXPECT_NEAR(qRed(barrier), 0x14 / 2, 1);
  EXPECT_NEAR(qBlue(barrier), 0x17 / 2, 1);
  EXPECT_EQ(image.pixel(panel.left() + 100, panel.top() + 40), 0xFF191B1Du) << "panel fill";
  EXPECT_EQ(image.pixel(panel.center().x(), panel.top()), 0xFF4A4A4Au) << "panel border";
  const QRgb headerLine = image.pixel(panel.left() + 100, panel.top() + 67);
  EXPECT_GT(qRed(headerLine), 0x19) << "the header's bottom line is lighter than the panel";
  // Row 66 still has the panel's fill, so the line starts exactly at row 67 and the header is not
  // a pixel short.
  EXPECT_EQ(image.pixel(panel.left() + 100, panel.top() + 66), 0xFF191B1Du);

  // The message field fills the panel between its side margins: 552 - 2 * 32 = 488.
  EXPECT_EQ(part("feedbackMessage")->size(), QSize(488, 160));
  EXPECT_EQ(part("feedbackMessage")->mapTo(view_, QPoint()), QPoint(32, 88));
  EXPECT_EQ(part("addPictureCard")->size(), QSize(100, 100));
  EXPECT_EQ(part("addPictureCard")->mapTo(view_, QPoint()).x(), 32);
  EXPECT_EQ(part("sendFeedback")->size(), QSize(94, 40));
  // QRect's right edge is the last pixel inside, hence the extra 1: a margin of 10 in a width of
  // 552 ends at x 541.
  EXPECT_EQ(part("feedbackClose")->geometry().topRight(), QPoint(552 - 10 - 1, 10));
  const QPoint suggestion = part("suggestionType")->mapTo(view_, QPoint());
  EXPECT_EQ(suggestion.x(), 32);
  // The widths of the two choices depend on their text, so only the gaps of 34 and 48 pixels are
  // fixed and the rest is measured.
  EXPECT_EQ(part("bugType")->mapTo(view_, QPoint()).x(), 32 + part("suggestionType")->width() + 34);
  EXPECT_EQ(part("sendFeedback")->mapTo(view_, QPoint()).x(),
            part("bugType")->mapTo(view_, QPoint()).x() + part("bugType")->width() + 48);
  // The selected mark is amber with an amber dot; the other one is a grey ring.
  const QPoint mark = panel.topLeft() + suggestion + QPoint(9, part("suggestionType")->height() / 2);
  EXPECT_EQ(image.pixel(mark), 0xFFFFC200u);
  const QPoint bugMark =
      panel.topLeft() + part("bugType")->mapTo(view_, QPoint()) + QPoint(9, part("bugType")->height() / 2);
  // The centre of the unselected ring shows the panel's own fill, so no dot is drawn there.
  EXPECT_EQ(image.pixel(bugMark), 0xFF191B1Du) << "empty ring";
  // Send is 94 wide, so x 47 is its middle, and y 3 stays close to the top edge, away from the
  // vertical centre. The message is empty here, which is why the button is disabled.
  const QRgb send = image.pixel(panel.topLeft() + part("sendFeedback")->mapTo(view_, QPoint()) + QPoint(47, 3));
  EXPECT_EQ(qAlpha(send), 255);
  EXPECT_LT(qRed(send), 0xFF) << "a disabled Send is dimmed";
}

TEST_F(FeedbackViewTest, ChoosingTheKindMovesTheMark) {
  EXPECT_EQ(view_->type(), FeedbackType::suggest);
  click(part("bugType"));
  EXPECT_EQ(view_->type(), FeedbackType::bug);
  // Both marks are checked, because the choice must also clear the old one and not just set the
  // new one.
  EXPECT_TRUE(part<dorvel::main_view::TypeWidget>("bugType")->selected());
  EXPECT_FALSE(part<dorvel::main_view::TypeWidget>("suggestionType")->selected());
  click(part("suggestionType"));
  EXPECT_EQ(view_->type(), FeedbackType::suggest);
}

TEST_F(FeedbackViewTest, TheCloseControlClosesTheDialog) {
  click(part("feedbackClose"));
  EXPECT_TRUE(vellix::test::waitUntil([&] { return view_.isNull(); }));
}

// These tests create their own window and navigation, so they do not use the fixture that opens
// the dialog directly.
class FeedbackMenuTest : public vellix::test::AppTest {};

TEST_F(FeedbackMenuTest, TheUserMenuOpensTheFeedbackDialog) {
  vellix::test::ensureFonts();
  QWidget window;
  window.resize(1160, 760);
  auto* nav = new dorvel::main_view::NavLeft(dorvel::main_view::Menu::Create, app().pageStores(), &window);
  nav->setGeometry(0, 0, 180, 760);
  window.show();
  nav->toggleUserMenu();
  ASSERT_TRUE(nav->userMenuOpen());
  auto* entry = nav->userMenu()->findChild<QWidget*>("feedbackEntry");
  ASSERT_NE(entry, nullptr);
  QTest::mouseClick(entry, Qt::LeftButton, {}, entry->rect().center());
  // Choosing the entry also has to close the menu, or it would stay open together with the dialog.
  EXPECT_FALSE(nav->userMenuOpen());
  const auto dialogs = dorvel::widgets::OverlayHost::of(&window)->entries(dorvel::widgets::OverlayLayer::dialogs);
  ASSERT_EQ(dialogs.size(), 1u);
  EXPECT_NE(dialogs[0]->findChild<FeedbackView*>(), nullptr);
}

TEST_F(FeedbackMenuTest, OverTheTutorialTheBrowserTakesNoInputWhileTheDialogIsOpen) {
  vellix::test::ensureFonts();
  engine::MessengerLink link;
  std::vector<engine::EncodableValue> switched;
  // Plays the browser plugin's end of the link. Only the calls that switch input are recorded, but
  // each call gets a success reply, so no caller is left waiting.
  engine::MethodChannel(chromium::kPluginChannelName, link.plugins())
      .setMethodCallHandler([&](const engine::MethodCall& call, std::unique_ptr<engine::MethodReply> reply) {
        if (call.method == "view_set_events_enabled") switched.push_back(call.arguments);
        reply->success();
      });
  auto& store = app().mainPageStore();
  store.switchTo(dorvel::main_view::PageEnum::tutorial);
  // The controller talks from the application's end of the same link, and its id 26 is the one
  // expected in the recorded arguments.
  store.setController(chromium::ChromiumController(link.application(), 26));
  const auto enabled = [](bool value) {
    return engine::EncodableValue(
        engine::EncodableMap{{engine::EncodableValue("id"), engine::EncodableValue(int64_t{26})},
                             {engine::EncodableValue("enabled"), engine::EncodableValue(value)}});
  };

  QWidget window;
  window.resize(1160, 760);
  auto* nav = new dorvel::main_view::NavLeft(dorvel::main_view::Menu::Tutorial, app().pageStores(), &window);
  nav->setGeometry(0, 0, 180, 760);
  window.show();
  nav->toggleUserMenu();
  auto* entry = nav->userMenu()->findChild<QWidget*>("feedbackEntry");
  ASSERT_NE(entry, nullptr);
  QTest::mouseClick(entry, Qt::LeftButton, {}, entry->rect().center());
  // The call arrives through the channel after the click, so it is waited for. EXPECT lets the
  // test go on after a timeout, and at() then throws where an index would read past the end.
  EXPECT_TRUE(vellix::test::waitUntil([&] { return switched.size() == 1; }));
  EXPECT_EQ(switched.at(0), enabled(false));

  const auto dialogs = dorvel::widgets::OverlayHost::of(&window)->entries(dorvel::widgets::OverlayLayer::dialogs);
  ASSERT_EQ(dialogs.size(), 1u);
  auto* close = dialogs[0]->findChild<QWidget*>("feedbackClose");
  ASSERT_NE(close, nullptr);
  QTest::mouseClick(close, Qt::LeftButton, {}, close->rect().center());
  // Closing the dialog has to give input back with exactly one more call; otherwise the browser
  // would stay dead to clicks.
  EXPECT_TRUE(vellix::test::waitUntil([&] { return switched.size() == 2; }));
  EXPECT_EQ(switched.at(1), enabled(true));

  // The store belongs to the application and outlives this body, while the controller uses the
  // local link, so it is taken out before the link is destroyed.
  store.setController(std::nullopt);
  store.switchTo(dorvel::main_view::PageEnum::mySpace);
}

}  // namespace
