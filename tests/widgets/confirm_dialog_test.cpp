/*
 * Drives a confirm dialog with simulated mouse clicks and checks that it leaves the window's
 * overlay before it tells its listener anything. The fixture shows a window, opens a dialog on
 * that window's overlay host and lets two signal handlers fill the counters the tests read. The
 * dialog may outlive the click, so the clicking tests hold a QPointer and wait for it to become
 * null. The sizing test uses no host and shows the dialog on its own.
 */
#include <gtest/gtest.h>

#include <QPointer>
#include <QTest>

#include "dorvel/widgets/buttons.h"
#include "dorvel/widgets/confirm_dialog.h"
#include "dorvel/widgets/overlay_host.h"
#include "tests/support/test_support.h"
#include "tests/widgets/widget_test_support.h"

namespace {

using namespace dorvel::widgets;

class ConfirmDialogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    vellix::test::ensureFonts();
    window_.resize(1000, 700);
    window_.show();
  }

  // A two-button dialog open in the window, counting what it reports and whether it was already
  // closed when it did.
  ConfirmDialog* open() {
    auto* dialog = new ConfirmDialog({.height = 196,
                                      .texts = {{.text = "Sure?", .style = kConfirmTitleStyle}},
                                      .cancel = ConfirmDialogCancel{},
                                      .confirm = {.label = "Go", .objectName = "goButton"}});
    // The dialogs layer is looked at inside the handler: after the click it would be empty in
    // either order and could not show which came first.
    QObject::connect(dialog, &ConfirmDialog::confirmed, [this] {
      ++confirmed_;
      closedFirst_ = OverlayHost::of(&window_)->entries(OverlayLayer::dialogs).empty();
    });
    QObject::connect(dialog, &ConfirmDialog::cancelled, [this] {
      ++cancelled_;
      closedFirst_ = OverlayHost::of(&window_)->entries(OverlayLayer::dialogs).empty();
    });
    OverlayHost::of(&window_)->openDialog(dialog, Qt::transparent);
    return dialog;
  }

  QWidget window_;
  int confirmed_ = 0;
  int cancelled_ = 0;
  bool closedFirst_ = false;
};

TEST_F(ConfirmDialogTest, TheRightButtonClosesTheDialogThenReportsOnce) {
  ConfirmDialog* dialog = open();
  QPointer<ConfirmDialog> guard(dialog);
  auto* go = dialog->findChild<ConfirmButton*>("goButton");
  ASSERT_NE(go, nullptr);
  EXPECT_EQ(go->label(), "Go");
  QTest::mouseClick(go, Qt::LeftButton);
  EXPECT_EQ(confirmed_, 1);
  EXPECT_EQ(cancelled_, 0);
  EXPECT_TRUE(closedFirst_);
  // Reading the count again once the guard is null catches a second report sent while the dialog
  // is being deleted.
  EXPECT_TRUE(vellix::test::waitUntil([&] { return guard.isNull(); }));
  EXPECT_EQ(confirmed_, 1);
}

TEST_F(ConfirmDialogTest, TheLeftButtonClosesTheDialogThenReportsOnce) {
  ConfirmDialog* dialog = open();
  QPointer<ConfirmDialog> guard(dialog);
  auto* cancel = dialog->findChild<CancelButton*>("cancelButton");
  ASSERT_NE(cancel, nullptr);
  QTest::mouseClick(cancel, Qt::LeftButton);
  EXPECT_EQ(cancelled_, 1);
  EXPECT_EQ(confirmed_, 0);
  EXPECT_TRUE(closedFirst_);
  EXPECT_TRUE(vellix::test::waitUntil([&] { return guard.isNull(); }));
}

TEST_F(ConfirmDialogTest, AnEmptyCallbackIsNeverCalled) {
  auto* dialog = new ConfirmDialog({.height = 175, .texts = {{.text = "Done."}}});
  // An empty callback is set ahead of a counting one. The final count of 1 shows that the empty
  // one neither breaks the click nor blocks the later one.
  dialog->whenConfirmed({});
  int calls = 0;
  dialog->whenConfirmed([&] { ++calls; });
  OverlayHost::of(&window_)->openDialog(dialog, Qt::transparent);
  QPointer<ConfirmDialog> guard(dialog);
  EXPECT_EQ(dialog->findChild<CancelButton*>(), nullptr) << "no cancel button unless asked for";
  QTest::mouseClick(dialog->findChild<ConfirmButton*>("confirmButton"), Qt::LeftButton);
  EXPECT_EQ(calls, 1);
  EXPECT_TRUE(vellix::test::waitUntil([&] { return guard.isNull(); }));
}

TEST_F(ConfirmDialogTest, AFittingPanelKeeps46PixelsAboveAndBelowItsContent) {
  ConfirmDialog dialog({.texts = {{.text = "Sure?", .style = kConfirmTitleStyle}}});
  auto* confirm = dialog.findChild<ConfirmButton*>("confirmButton");
  ASSERT_NE(confirm, nullptr);
  dialog.show();
  // The expected height follows whatever font resolves. A title 20 px high would give 46 + 20 + 25
  // + 40 + 46 = 177, with the button at x 175, y 91.
  const int title = QFontMetrics(kConfirmTitleStyle.font()).height();
  EXPECT_EQ(dialog.height(), 46 + title + 25 + 40 + 46);
  EXPECT_EQ(confirm->geometry(), QRect((460 - 110) / 2, 46 + title + 25, 110, 40));
}

}  // namespace
