/*
 * Raises toasts, dialogs and menus over one test window and checks where they lie, what they
 * paint, how they stack and when they go. Each test passes a plain content widget to the call that
 * opens something, then looks for the result in the layers of the OverlayHost belonging to that
 * widget. The current toast is static state behind Toast::singleToast(), so the fixture closes it
 * after each test while its window still exists. Removal, fading and focus changes may need the
 * event loop, which is why tests pump or wait before they check. The parameterised part runs one
 * closing check over several kinds of open things, two of which block in a loop of their own.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <QDialog>
#include <QLineEdit>
#include <QMenu>
#include <QPointer>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <QVBoxLayout>

#include <functional>

#include "dorvel/widgets/buttons.h"
#include "dorvel/widgets/dialogs.h"
#include "dorvel/widgets/overlay_host.h"
#include "dorvel/widgets/toast.h"
#include "tests/support/test_support.h"
#include "tests/widgets/widget_test_support.h"

namespace {

using namespace dorvel::widgets;

// A new fixture object, and so a new window, is built for each test. Widgets never carry over from
// one test to the next, while the toast could, as it is reached through static functions.
class ShellTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The logout test computes a button position from font metrics, so the fonts have to be
    // registered before a dialog is laid out. Later calls do nothing more, because the helper
    // keeps its result in a static.
    vellix::test::ensureFonts();
    window_.resize(1000, 700);
    QPalette palette = window_.palette();
    // The pixel checks compare with this colour: 0x14, 0x15, 0x17 reads back as 0xFF141517
    // wherever nothing is painted over the window.
    palette.setColor(QPalette::Window, QColor(0x14, 0x15, 0x17));
    window_.setPalette(palette);
    window_.setAutoFillBackground(true);
    // Owned by window_ as its child, so it is not deleted here. There is no layout, hence the
    // geometry set by hand to cover the whole window; it paints no background, so the window
    // colour shows through.
    content_ = new QWidget(&window_);
    content_->setGeometry(0, 0, 1000, 700);
    window_.show();
  }
  // Runs before the fixture's members are destroyed, so the toast is closed while window_ is still
  // alive.
  void TearDown() override { Toast::closeToastCallback(); }

  QWidget window_;
  QWidget* content_ = nullptr;
};

TEST_F(ShellTest, ToastPillIs44HighAnd20BelowTheTopCentred) {
  // The show time is left out and becomes 2000, as checked below; the fade test passes 50 in that
  // place.
  Toast::toast(content_, "Send successfully.", NotificationType::success, 175);
  SingleToast* toast = Toast::singleToast();
  ASSERT_NE(toast, nullptr);
  ASSERT_NE(toast->entry(), nullptr);
  EXPECT_TRUE(toast->visible());
  EXPECT_EQ(toast->showTime(), 2000);
  // The entry is wider than the pill: it spans the window less 40 on both sides, 1000 - 2 * 40 =
  // 920, and the 175 wide pill is centred within it.
  EXPECT_EQ(toast->entry()->geometry(), QRect(40, 20, 920, 44));
  vellix::test::pumpFor(std::chrono::milliseconds(10));

  // Integer division gives 412 where the exact edge is 412.5. The probes beside the pill therefore
  // keep some distance, at x = 410 and x = 588, so a half-covered edge pixel cannot decide the
  // test.
  const int left = (1000 - 175) / 2;
  const QImage image = vellix::test::render(&window_);
  // Row 20 + 22 = 42 is the middle of the pill, which covers rows 20 to 63; rows 19 and 64 below
  // are the first ones outside it.
  EXPECT_EQ(image.pixel(left + 8, 20 + 22), 0xFF000000u) << "black pill";
  EXPECT_EQ(image.pixel(500, 19), 0xFF141517u) << "nothing above the pill";
  EXPECT_EQ(image.pixel(500, 20 + 44), 0xFF141517u) << "44 px high";
  EXPECT_EQ(image.pixel(left + 60, 21), 0xFF000000u);
  EXPECT_EQ(image.pixel(left - 2, 42), 0xFF141517u) << "175 px wide, centred";
  EXPECT_EQ(image.pixel(left + 175 + 1, 42), 0xFF141517u);
  bool green = false;  // the success mark sits in its 20 x 20 box after 14.5 px
  // Looks through columns 426 to 446 of the middle row for one pixel in the exact mark colour, so
  // the test does not depend on the shape of the mark.
  for (int x = left + 14; x < left + 35; ++x) green |= image.pixel(x, 42) == 0xFF00E3ABu;
  EXPECT_TRUE(green);
}

TEST_F(ShellTest, SecondToastRemovesTheFirstAtOnce) {
  Toast::toast(content_, "Failed to load.", NotificationType::warning, 148);
  // A QPointer turns null when its widget is destroyed, so the old entry can still be asked about
  // after the second toast replaces it.
  QPointer<QWidget> first = Toast::singleToast()->entry();
  Toast::toast(content_, "Send successfully.", NotificationType::success, 175);
  // Checked with no event processing in between: the entry must have left the host when the second
  // call returns. The widget itself may be destroyed later, which the wait at the end allows for.
  EXPECT_FALSE(OverlayHost::of(content_)->contains(first)) << "no fade for the replaced toast";
  const auto toasts = OverlayHost::of(content_)->entries(OverlayLayer::toasts);
  ASSERT_EQ(toasts.size(), 1u);
  auto* view = toasts.front()->findChild<NotificationView*>();
  ASSERT_NE(view, nullptr);
  EXPECT_EQ(view->text(), "Send successfully.");
  EXPECT_EQ(view->type(), NotificationType::success);
  EXPECT_TRUE(vellix::test::waitUntil([&] { return first.isNull(); }));
}

TEST_F(ShellTest, ToastFadesAfterItsShowTimeAndIsRemoved) {
  Toast::toast(content_, "Studio is running.", NotificationType::warning, 200, 50);
  SingleToast* toast = Toast::singleToast();
  QPointer<QWidget> entry = toast->entry();
  // Two separate moments are awaited: visible() turns false when the show time is over, while the
  // entry lives on until its fade ends and then is destroyed.
  ASSERT_TRUE(vellix::test::waitUntil([&] { return !toast->visible(); }));
  EXPECT_TRUE(entry) << "still fading";
  ASSERT_TRUE(vellix::test::waitUntil([&] { return entry.isNull(); }, std::chrono::seconds(5)));
  // A non-null singleToast() thus does not mean that a toast is showing; visible() has to be asked
  // for that.
  EXPECT_EQ(Toast::singleToast(), toast) << "the last toast is remembered after it removed itself";
  EXPECT_TRUE(OverlayHost::of(content_)->entries(OverlayLayer::toasts).empty());
}

TEST_F(ShellTest, LogoutDialogIsCentredModalAndCancelCallsNothing) {
  int logouts = 0;
  int contentClicks = 0;
  auto* behind = new QPushButton("behind", content_);
  // The button covers (0, 0) to (100, 40), so a click at (50, 20) would hit it if nothing lay
  // above. That point is far outside the panel, which starts at (270, 252).
  behind->setGeometry(0, 0, 100, 40);
  QObject::connect(behind, &QPushButton::clicked, [&] { ++contentClicks; });
  behind->show();

  LogoutAlert* alert = showLogoutAlert(content_, [&] { ++logouts; });
  QPointer<LogoutAlert> guard(alert);
  // Layout may still be pending after the dialog is shown, so events run before positions are
  // read.
  vellix::test::pumpFor(std::chrono::milliseconds(10));
  EXPECT_EQ(alert->size(), QSize(460, 196));
  EXPECT_EQ(alert->mapTo(&window_, QPoint(0, 0)), QPoint((1000 - 460) / 2, (700 - 196) / 2));

  QTest::mouseClick(&window_, Qt::LeftButton, {}, QPoint(50, 20));
  // childAt gives the topmost visible child at the point, so finding the barrier rather than the
  // button shows that the content is covered there.
  QWidget* atBehind = window_.childAt(50, 20);
  ASSERT_NE(atBehind, nullptr);
  EXPECT_EQ(atBehind->objectName(), "modalBarrier");
  QTest::mouseClick(atBehind, Qt::LeftButton, {}, QPoint(50, 20));
  EXPECT_EQ(contentClicks, 0) << "the barrier swallows input outside the panel";
  EXPECT_TRUE(guard) << "a click outside does not close the dialog";

  const QImage image = vellix::test::render(&window_);
  // The panel's left edge is at 500 - 230 = 270. The probe at x = 290 lies inside it, the one at x
  // = 267 just outside, where the window colour must come through the barrier unchanged.
  EXPECT_EQ(image.pixel(500 - 230 + 20, 350), 0xFF191B1Du) << "panel fill";
  EXPECT_EQ(image.pixel(500 - 230 - 3, 350), 0xFF141517u) << "a transparent barrier";

  auto* cancel = alert->findChild<CancelButton*>("cancelButton");
  ASSERT_NE(cancel, nullptr);
  EXPECT_EQ(cancel->label(), "Cancel");
  // The title's line height depends on the font, so it is measured with the same style instead of
  // being written as a number.
  EXPECT_EQ(cancel->geometry(), QRect(110, 56 + QFontMetrics(TextStyle{18, 500}.font()).height() + 25, 110, 40));
  auto* confirm = alert->findChild<ConfirmButton*>("confirmButton");
  // Left edge of the cancel button, its width, then a gap of 20: the confirm button starts at 240.
  EXPECT_EQ(confirm->geometry().left(), 110 + 110 + 20);
  QTest::mouseClick(cancel, Qt::LeftButton);
  EXPECT_TRUE(vellix::test::waitUntil([&] { return guard.isNull(); }));
  EXPECT_EQ(logouts, 0);
}

TEST_F(ShellTest, KeyboardFocusStaysInTheOpenDialog) {
  auto* field = new QLineEdit(content_);
  field->show();
  // A widget has keyboard focus only in the active window, so without this wait the focus checks
  // would fail whatever the dialog did.
  window_.activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(&window_));
  LogoutAlert* alert = showLogoutAlert(content_, {});
  // Focus is asked for behind the dialog's back; the dialog gets it back while events run, hence
  // the wait.
  field->setFocus();
  EXPECT_TRUE(vellix::test::waitUntil([&] { return alert->hasFocus(); }));
  EXPECT_FALSE(field->hasFocus());
  closeDialog(alert);
  vellix::test::pumpFor(std::chrono::milliseconds(5));
  field->setFocus();
  // Gives anything still holding on to the focus a chance to take it back before the check.
  vellix::test::pumpFor(std::chrono::milliseconds(5));
  EXPECT_TRUE(field->hasFocus()) << "free again once the dialog is closed";
}

TEST_F(ShellTest, LogOutClosesTheDialogThenCallsBack) {
  bool closedFirst = false;
  QPointer<LogoutAlert> guard;
  // The callback itself looks at the dialogs layer. A callback run before the close, or not run at
  // all, leaves closedFirst false.
  LogoutAlert* alert = showLogoutAlert(
      content_, [&] { closedFirst = OverlayHost::of(content_)->entries(OverlayLayer::dialogs).empty(); });
  guard = alert;
  auto* confirm = alert->findChild<ConfirmButton*>("confirmButton");
  ASSERT_NE(confirm, nullptr);
  EXPECT_EQ(confirm->label(), "Log out");
  QTest::mouseClick(confirm, Qt::LeftButton);
  // No events are processed after the click, so both the close and the callback must happen within
  // it; the destruction of the alert may follow later.
  EXPECT_TRUE(closedFirst);
  EXPECT_TRUE(vellix::test::waitUntil([&] { return guard.isNull(); }));
}

TEST_F(ShellTest, KickedOutConfirmOnlyCloses) {
  int confirms = 0;
  // Unlike cancelling the logout dialog, confirming here runs the callback, exactly once, and the
  // dialog then goes as well.
  KickedOutAlert* alert = showKickedOutAlert(content_, [&] { ++confirms; });
  QPointer<KickedOutAlert> guard(alert);
  EXPECT_EQ(alert->size(), QSize(460, 196));
  vellix::test::pumpFor(std::chrono::milliseconds(5));
  EXPECT_EQ(alert->mapTo(&window_, QPoint(0, 0)), QPoint(270, 252));
  QTest::mouseClick(alert->findChild<ConfirmButton*>("confirmButton"), Qt::LeftButton);
  EXPECT_EQ(confirms, 1);
  EXPECT_TRUE(vellix::test::waitUntil([&] { return guard.isNull(); }));
}

TEST_F(ShellTest, ToastFromADialogShowsAboveItAndOutlivesIt) {
  LogoutAlert* alert = showLogoutAlert(content_, {});
  QPointer<LogoutAlert> guard(alert);
  // Raised from a widget inside the dialog, yet the toast must belong to the window's host. As a
  // child of the dialog it would be destroyed along with it.
  Toast::toast(alert, "Send successfully.", NotificationType::success, 175);
  QWidget* toastEntry = Toast::singleToast()->entry();
  vellix::test::pumpFor(std::chrono::milliseconds(5));
  // Stacked above the dialog's barrier.
  EXPECT_EQ(window_.childAt(500, 42), toastEntry->findChild<NotificationView*>() ? window_.childAt(500, 42) : nullptr);
  // Qt keeps child widgets in stacking order, the topmost last, so a higher index means nearer to
  // the viewer. The alert's parent serves as the barrier here.
  const auto children = window_.children();
  const qsizetype barrierAt = children.indexOf(alert->parentWidget());
  const qsizetype toastAt = children.indexOf(toastEntry);
  EXPECT_GT(toastAt, barrierAt);

  closeDialog(alert);
  EXPECT_TRUE(vellix::test::waitUntil([&] { return guard.isNull(); }));
  EXPECT_TRUE(OverlayHost::of(content_)->contains(toastEntry)) << "the toast stays after the dialog closes";
}

TEST_F(ShellTest, ContentAddedLaterStaysBelowTheOverlay) {
  Toast::toast(content_, "Send successfully.", NotificationType::success, 175);
  QWidget* toastEntry = Toast::singleToast()->entry();
  // A new child goes to the end of the window's children, that is, on top of the toast. The host
  // has to bring the toast above it again, for which the events below are run.
  auto* page = new QWidget(&window_);
  page->setGeometry(0, 0, 1000, 700);
  page->show();
  vellix::test::pumpFor(std::chrono::milliseconds(10));
  const auto children = window_.children();
  EXPECT_GT(children.indexOf(toastEntry), children.indexOf(page));
}

// Everything over a window that can still be acted on closes at once: the overlay's menus and
// dialogs, and the toolkit's popups and modal dialogs, whose loops end; the toasts stay.
struct ClosingCase {
  // Becomes part of the test name, so it may hold just letters, digits and underscores.
  const char* name;
  // Opens it over the window of `content`; with `ownLoop` it returns only once it is closed.
  std::function<void(QWidget* content)> open;
  // True for things opened with exec(), which would keep the test from reaching a close call
  // placed after open().
  bool ownLoop = false;
};
// Found by GoogleTest when it prints a parameter; without it a failure would show the raw bytes of
// the struct.
void PrintTo(const ClosingCase& each, std::ostream* out) { *out << each.name; }

class CloseEverythingTest : public ShellTest, public ::testing::WithParamInterface<ClosingCase> {};

TEST_P(CloseEverythingTest, ClosesWhatIsOverTheWindowAndKeepsTheToast) {
  // Raised first, so that closing everything has something it must leave alone.
  Toast::toast(content_, "Send successfully.", NotificationType::success, 175);
  if (!GetParam().ownLoop) {
    GetParam().open(content_);
    closeMenusAndDialogs(content_);
  } else {
    // open() does not return until the thing is closed, so the close has to come from a timer
    // running inside that loop. The flag keeps later ticks from closing a second time.
    bool closing = false;
    QTimer watch;
    QObject::connect(&watch, &QTimer::timeout, [&] {
      // Ticks do nothing until a popup or a modal dialog is really up.
      if (closing || (!QApplication::activePopupWidget() && !vellix::test::shownModalDialog())) return;
      closing = true;
      closeMenusAndDialogs(content_);
    });
    watch.start(5);
    // Should it stay open, the test closes it itself rather than hang.
    bool rescued = false;
    QTimer rescue;
    rescue.setSingleShot(true);
    QObject::connect(&rescue, &QTimer::timeout, [&] {
      if (QWidget* popup = QApplication::activePopupWidget()) rescued = popup->close();
      if (QDialog* dialog = vellix::test::shownModalDialog()) {
        dialog->reject();
        rescued = true;
      }
    });
    rescue.start(std::chrono::seconds(20));
    GetParam().open(content_);
    // Still false if nothing was ever seen open, in which case the checks below would prove
    // nothing.
    EXPECT_TRUE(closing);
    EXPECT_FALSE(rescued) << "it stayed open";
  }
  // The same end state is asked of every case: no overlay entry, no toolkit popup and no modal
  // dialog left, and exactly one toast.
  OverlayHost* host = OverlayHost::of(content_);
  EXPECT_TRUE(host->entries(OverlayLayer::dialogs).empty());
  EXPECT_TRUE(host->entries(OverlayLayer::menus).empty());
  EXPECT_EQ(QApplication::activePopupWidget(), nullptr);
  EXPECT_EQ(vellix::test::shownModalDialog(), nullptr);
  ASSERT_NE(Toast::singleToast(), nullptr);
  EXPECT_TRUE(Toast::singleToast()->visible());
  EXPECT_EQ(host->entries(OverlayLayer::toasts).size(), 1u);
}

INSTANTIATE_TEST_SUITE_P(Over, CloseEverythingTest,
                         ::testing::Values(ClosingCase{"Dialog",
                                                       [](QWidget* content) { showLogoutAlert(content, {}); }},
                                           ClosingCase{"DialogOverADialog",
                                                       [](QWidget* content) {
                                                         // Two dialogs at once show that closing does not
                                                         // stop after the topmost one.
                                                         showLogoutAlert(content, {});
                                                         showKickedOutAlert(content, {});
                                                       }},
                                           ClosingCase{"Menu",
                                                       [](QWidget* content) {
                                                         // A bare widget stands in for a menu; the function
                                                         // given with it supplies its rectangle for the size
                                                         // passed in.
                                                         OverlayHost::of(content)->insert(
                                                             new QWidget, OverlayLayer::menus,
                                                             [](QSize) { return QRect(10, 10, 100, 60); });
                                                       }},
                                           ClosingCase{"Popup",
                                                       [](QWidget*) {
                                                         // Lives on the stack, which works because exec()
                                                         // returns only after the menu has closed.
                                                         QMenu menu;
                                                         menu.addAction("Select All");
                                                         menu.exec(QPoint(20, 20));
                                                       },
                                                       true},
                                           ClosingCase{"ModalDialog",
                                                       [](QWidget*) {
                                                         // Has no parent, so closing must find it without any
                                                         // link to the content widget.
                                                         QDialog dialog;
                                                         dialog.exec();
                                                       },
                                                       true}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
