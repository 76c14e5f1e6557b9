// The feedback dialog against the development backend with the main store's own actions: a picked
// screenshot is converted and its three versions stored by the backend's file server, and Send
// delivers the message with the default version's address, which the backend records.
#include <gtest/gtest.h>

#include <QByteArray>
#include <QImage>
#include <QPointer>
#include <QTest>

#include "dorvel/screenshot/image_converter.h"
#include "dorvel/view/account_view/account_store.h"
#include "dorvel/view/main_view/view/feedback_view.h"
#include "dorvel/widgets/toast.h"
#include "korvan/src/application.pb.h"
#include "tests/view/account_view/backend_fixture.h"

namespace {

class FeedbackBackendTest : public vellix::test::BackendFixture {
 protected:
  void SetUp() override {
    BackendFixture::SetUp();
    // Set before the sign-in and kept in a member, so that the variable's holder lives through the
    // test body and not just through SetUp.
    caFile_.emplace("VELLIX_CA_FILE", caFile());
    signInAnn();
  }
  void TearDown() override {
    // The toast is reached through a static accessor and not owned by this fixture, so one left by
    // a test is closed here before the backend goes down.
    dorvel::widgets::Toast::closeToastCallback();
    BackendFixture::TearDown();
  }

  std::optional<vellix::test::ScopedVariable> caFile_;
};

void click(QWidget* widget) { QTest::mouseClick(widget, Qt::LeftButton, {}, widget->rect().center()); }

TEST_F(FeedbackBackendTest, AMessageWithOneUploadedScreenshotIsSentAndThePicturesAreStored) {
  const QString shot = QString::fromStdString((home_.root() / "shot.png").string());
  QImage picture(1600, 900, QImage::Format_RGB32);
  picture.fill(QColor(0x40, 0x80, 0xC0));
  ASSERT_TRUE(picture.save(shot, "png"));

  QWidget window;
  window.resize(1160, 760);
  window.show();
  dorvel::main_view::FeedbackServices services = dorvel::main_view::storeFeedbackServices(app().mainPageStore());
  // Only the picker is replaced, since no one is there to answer a file dialog; upload and send
  // stay the store's own.
  services.pickFile = [shot] { return shot; };
  QPointer<dorvel::main_view::FeedbackView> view = dorvel::main_view::showFeedbackAlert(&window, services);

  click(view->findChild<QWidget*>("addPictureCard"));
  // The replaced picker answers at once, so the entry is there as soon as the click returns, still
  // without waiting for the upload.
  ASSERT_EQ(view->screenshots().size(), 1u);
  // A failed upload takes its entry out of the list, so the emptiness check keeps index 0 valid on
  // each poll; the wait then ends by running out of its 30 seconds.
  ASSERT_TRUE(vellix::test::waitUntil(
      [&] { return !view->screenshots().empty() && !view->screenshots()[0]->isUploading; }, std::chrono::seconds(30)));
  ASSERT_EQ(view->screenshots().size(), 1u) << "the upload succeeded";
  // Copied now because a successful send frees the view, and the address is compared again after
  // that.
  const std::string address = view->screenshots()[0]->url;
  const auto presigned = gateway_->calls("GetMediaPresignedUrl");
  ASSERT_EQ(presigned.size(), 3u);
  // The upload asks for one presigned URL per picture version, in the order of kPictureVersions,
  // so call i belongs to version i. Decoding the stored bytes as PNG proves both the format and
  // the scaled size.
  for (std::size_t i = 0; i < presigned.size(); ++i) {
    const std::string name = presigned[i].requestAs<GetMediaPresignedUrlArgs>().filename();
    const auto stored = gateway_->uploaded(name);
    ASSERT_TRUE(stored) << name << " is stored by the backend";
    const auto& version = dorvel::screenshot::kPictureVersions[i];
    EXPECT_EQ(QImage::fromData(QByteArray::fromStdString(*stored), "png").size(), QSize(version.width, version.height))
        << version.name;
  }
  // The first call is for the default version, and the screenshot's url has to be that one and not
  // one of the other two.
  EXPECT_TRUE(address.ends_with(presigned[0].requestAs<GetMediaPresignedUrlArgs>().filename())) << address;

  view->message()->setText("The launcher froze when I opened a space.");
  click(view->findChild<QWidget*>("bugType"));
  click(view->findChild<QWidget*>("sendFeedback"));
  // The QPointer turns null when the view is destroyed, so this waits for the dialog to be really
  // gone, not just hidden.
  ASSERT_TRUE(vellix::test::waitUntil([&] { return view.isNull(); }));
  auto* toast = dorvel::widgets::Toast::singleToast();
  ASSERT_TRUE(toast && toast->entry());
  EXPECT_EQ(toast->entry()->findChild<dorvel::widgets::NotificationView*>()->text(), "Send successfully.");

  // Checks the request as the client sent it; the block after it checks what the backend kept of
  // it.
  const auto sent = gateway_->calls("Feedback");
  ASSERT_EQ(sent.size(), 1u);
  const auto feedback = sent[0].requestAs<FeedbackArgs>();
  EXPECT_EQ(feedback.category(), "BUG");
  EXPECT_EQ(feedback.message(), "The launcher froze when I opened a space.");
  // The dialog hands its send service only category, message and screenshots, so the email and the
  // type are filled in behind that service.
  EXPECT_EQ(feedback.email(), "ann@example.test");
  EXPECT_EQ(feedback.type(), "DESKTOP");
  ASSERT_EQ(feedback.screenshots_size(), 1);
  EXPECT_EQ(feedback.screenshots(0), address);

  const auto recorded = gateway_->feedback();
  ASSERT_EQ(recorded.size(), 1u);
  EXPECT_EQ(recorded[0].category(), "BUG");
  EXPECT_EQ(recorded[0].message(), "The launcher froze when I opened a space.");
  ASSERT_EQ(recorded[0].screenshots_size(), 1);
  EXPECT_EQ(recorded[0].screenshots(0), address);
}

// Sent in Ann's session, answered once the account signed in elsewhere and Bob signed in: the
// answer closes nothing and shows nothing in Bob's session.
TEST_F(FeedbackBackendTest, ASendAnsweredAfterTheSessionEndedChangesNothing) {
  using dorvel::account::LoginError;
  const auto signIn = [this](const std::string& email, const std::string& password) {
    return vellix::test::await(app().accountStore().onLogin({{"email", email}, {"password", password}}));
  };
  ASSERT_EQ(signIn("ann@example.test", "vellix-dev-ann"), LoginError::non);
  QWidget window;
  window.resize(1160, 760);
  window.show();
  int closings = 0;
  dorvel::main_view::FeedbackServices services = dorvel::main_view::storeFeedbackServices(app().mainPageStore());
  // Counts the closings, so the test can tell a dialog that began to close from one that was left
  // alone.
  services.closing = [&closings] { ++closings; };
  QPointer<dorvel::main_view::FeedbackView> view = dorvel::main_view::showFeedbackAlert(&window, services);
  view->message()->setText("Sent just before the sign-in elsewhere.");
  // The reply is held back until release() is called, while the call itself is already listed in
  // calls(), which is how the test knows that the send is under way.
  gateway_->script("Feedback", vellix::devbackend::Script{std::nullopt, std::nullopt, {}, true});
  click(view->findChild<QWidget*>("sendFeedback"));
  ASSERT_TRUE(vellix::test::waitUntil([&] { return gateway_->calls("Feedback").size() == 1; }));

  chat_->kick("u-ann");
  // Ann's scope has to be seen closed before Bob signs in; afterwards userSession() could already
  // show Bob's open one and the wait would prove nothing.
  ASSERT_TRUE(vellix::test::waitUntil([&] { return !app().userSession().scope().isOpen(); }));
  ASSERT_EQ(signIn("bob@example.test", "vellix-dev-bob"), LoginError::non);
  // A count of 1 shows that Ann's reply was still held at this point and is delivered only now, in
  // Bob's session.
  ASSERT_EQ(gateway_->release("Feedback"), 1u);
  // The expected result is that nothing happens, so there is no condition to wait for; events run
  // for a fixed time to let a wrong reaction show itself.
  vellix::test::pumpFor(std::chrono::milliseconds(300));

  EXPECT_FALSE(view.isNull()) << "the answer closed the dialog";
  EXPECT_EQ(closings, 0);
  EXPECT_EQ(dorvel::widgets::Toast::singleToast(), nullptr);
}

}  // namespace
