/*
 * Checks how widgets, effects and reactions follow an observable store. The writes of one action
 * form a batch; a plain autorun reacts when the batch ends, while ObserverWidget and observe react
 * on a later turn of the Qt loop. The tests therefore write to the store, drain the loop by hand
 * and count builds or runs. The AsyncAction tests check that each stretch between two awaits is a
 * batch of its own.
 */
#include "engine/async/completer.h"
#include "engine/async/uncaught_error.h"
#include "engine/store/store.h"
#include "tests/store/sample_store.h"
#include "tests/support/test_support.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QCoro/QCoroTimer>
#include <QLabel>
#include <QPointer>
#include <QTimer>

#include <memory>
#include <string>
#include <vector>

namespace {

using namespace std::chrono_literals;
using vellix::test::Current;
using vellix::test::SampleGlobalStore;

// Runs posted events until nothing is left to deliver right now.
void drainEvents() {
  // One event may post another, hence several rounds. The fixed number keeps a view that keeps
  // invalidating itself from hanging the test.
  for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();
  // processEvents alone does not deliver deleteLater requests made outside a running loop. Sending
  // them here makes replaced widgets really gone before a test looks for them.
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

QWidget* pageFor(Current current) {
  auto* label = new QLabel(QString::fromStdString(vellix::test::toString(current)));
  // findChildren counts pages by this name, so an old page left under the root would be noticed.
  label->setObjectName("page");
  return label;
}

TEST(ObserverWidgetTest, BuildsAtOnceAndRebuildsOncePerBatch) {
  SampleGlobalStore store;
  engine::store::ObserverWidget root([&] { return pageFor(store.current()); });
  // The first build runs in the constructor, without a turn of the loop.
  EXPECT_EQ(root.buildCount(), 1);
  ASSERT_NE(root.content(), nullptr);
  EXPECT_EQ(static_cast<QLabel*>(root.content())->text(), "Current.loading");

  // Two writes in one action make one batch, so there is one rebuild and it sees only main, not
  // account.
  store.actions().run("_GlobalStore.switchTo", [&] {
    store.setCurrent(Current::account);
    store.setCurrent(Current::main);
  });
  EXPECT_EQ(root.buildCount(), 1);  // rebuilds happen on the loop
  drainEvents();
  EXPECT_EQ(root.buildCount(), 2);
  EXPECT_EQ(static_cast<QLabel*>(root.content())->text(), "Current.main");
  EXPECT_EQ(root.findChildren<QLabel*>("page").size(), 1);  // the old page is gone
}

TEST(ObserverWidgetTest, EveryBatchRebuildsEvenWithTheSameValue) {
  SampleGlobalStore store;
  engine::store::ObserverWidget root([&] { return pageFor(store.current()); });
  // QPointer becomes null when the widget is deleted. The store already starts at loading, so this
  // shows that the page was replaced although the value stayed the same.
  QPointer<QWidget> first = root.content();
  store.switchTo(Current::loading);
  drainEvents();
  EXPECT_EQ(root.buildCount(), 2);
  EXPECT_TRUE(first.isNull());
}

TEST(ObserverWidgetTest, ABuildThatAnswersTheShownChildKeepsIt) {
  SampleGlobalStore store;
  engine::store::ObserverWidget* root = nullptr;
  root = new engine::store::ObserverWidget([&]() -> QWidget* {
    const Current current = store.current();
    // root is still null during the first build, which runs inside the constructor before the
    // assignment. That build has to make a page; later ones can return the shown child.
    if (root != nullptr && current == Current::loading) return root->content();
    return pageFor(current);
  });
  std::unique_ptr<QWidget> owner(root);
  QPointer<QWidget> first = root->content();
  store.switchTo(Current::loading);
  drainEvents();
  // The build did run again, but returning the current child must neither delete it nor add it
  // twice.
  EXPECT_EQ(root->buildCount(), 2);
  ASSERT_FALSE(first.isNull());
  EXPECT_EQ(root->content(), first.data());
  // isVisibleTo asks whether the child would show if root did, so root itself need not be shown.
  EXPECT_TRUE(first->isVisibleTo(root));
  EXPECT_EQ(root->findChildren<QLabel*>("page").size(), 1);
}

TEST(ObserverWidgetTest, BatchesBeforeTheLoopTurnCoalesce) {
  SampleGlobalStore store;
  engine::store::ObserverWidget root([&] { return pageFor(store.current()); });
  store.switchTo(Current::account);
  store.switchTo(Current::update);
  drainEvents();
  // The first build plus one for both switches: a second batch finds a rebuild already queued.
  EXPECT_EQ(root.buildCount(), 2);
  EXPECT_EQ(static_cast<QLabel*>(root.content())->text(), "Current.update");
}

TEST(ObserverWidgetTest, StopsWhenTheWidgetIsDestroyed) {
  SampleGlobalStore store;
  int builds = 0;
  auto root = std::make_unique<engine::store::ObserverWidget>([&] {
    // Counted outside the widget, because buildCount cannot be asked once the widget is destroyed.
    ++builds;
    return pageFor(store.current());
  });
  store.switchTo(Current::account);  // a rebuild is queued ...
  root.reset();                      // ... and the widget goes before it runs
  drainEvents();
  // Covers the subscription as well as the queued rebuild: a change after the destruction must not
  // call the build either.
  store.switchTo(Current::main);
  drainEvents();
  EXPECT_EQ(builds, 1);
}

TEST(ObserveTest, UpdatesInPlaceAndStopsWithItsOwner) {
  SampleGlobalStore store;
  auto label = std::make_unique<QLabel>();
  int runs = 0;
  // The effect reaches the label weakly, so a run after the label is gone is counted, not a crash.
  engine::store::observe(label.get(), [&store, &runs, shown = QPointer<QLabel>(label.get())] {
    ++runs;
    const std::string user = store.currentUser();
    if (shown) shown->setText(QString::fromStdString(user));
  });
  store.setCurrentUser("ada");
  drainEvents();
  EXPECT_EQ(label->text(), "ada");
  // One run inside observe itself and one for the change to ada.
  EXPECT_EQ(runs, 2);
  label.reset();
  store.setCurrentUser("bob");
  drainEvents();
  EXPECT_EQ(runs, 2) << "the effect ran after its owner was gone";
}

TEST(ObserveTest, HandleStopsUpdatesEarly) {
  SampleGlobalStore store;
  QObject owner;
  int runs = 0;
  auto handle = engine::store::observe(&owner, [&] {
    ++runs;
    // The read is what subscribes the effect. Without it the switch below would not trigger a run
    // even if dispose did nothing.
    store.current();
  });
  handle.dispose();
  store.switchTo(Current::main);
  drainEvents();
  EXPECT_EQ(runs, 1);
}

TEST(ObserveTest, NestedObserverWidgetsRebuildIndependently) {
  SampleGlobalStore store;
  int innerBuilds = 0;
  engine::store::ObserverWidget root([&]() -> QWidget* {
    // The outer build reads only the current page. The user is read in the inner build and must
    // count as a dependency of the inner view alone, although that build runs inside the outer
    // one.
    if (store.current() != Current::main) return pageFor(store.current());
    return new engine::store::ObserverWidget([&] {
      ++innerBuilds;
      return new QLabel(QString::fromStdString(store.currentUser()));
    });
  });
  store.switchTo(Current::main);
  drainEvents();
  EXPECT_EQ(innerBuilds, 1);
  store.setCurrentUser("ada");  // only the inner one reads the user
  drainEvents();
  // Loading and main make two outer builds; the change of user adds one to the inner view only.
  EXPECT_EQ(root.buildCount(), 2);
  EXPECT_EQ(innerBuilds, 2);
}

TEST(ObserveTest, ViewsInsideReplacedContentStopAtOnce) {
  SampleGlobalStore store;
  int innerBuilds = 0;
  engine::store::ObserverWidget root([&]() -> QWidget* {
    if (store.current() != Current::main) return pageFor(store.current());
    return new engine::store::ObserverWidget([&] {
      ++innerBuilds;
      return new QLabel(QString::fromStdString(store.currentUser()));
    });
  });
  store.switchTo(Current::main);
  drainEvents();
  ASSERT_EQ(innerBuilds, 1);
  // One batch invalidates both; the outer rebuild replaces the inner view, which must not build again.
  store.actions().run("_GlobalStore.signOut", [&] {
    store.setCurrent(Current::account);  // the outer view is invalidated first, so it rebuilds first
    store.setCurrentUser("");
  });
  drainEvents();
  // The inner view was invalidated by the empty user, but it was replaced before its turn came. A
  // second build here would mean that a view no longer shown still reads a signed-out store.
  EXPECT_EQ(innerBuilds, 1);
  EXPECT_EQ(static_cast<QLabel*>(root.content())->text(), "Current.account");
}

TEST(ObserverWidgetTest, FailingBuildIsReportedAndKeepsTheOldContent) {
  std::vector<std::string> errors;
  // The handler refers to the local list, so it is cleared at the end of the test.
  engine::async::setUncaughtErrorHandler([&](std::string_view error, std::string_view) { errors.emplace_back(error); });
  SampleGlobalStore store;
  engine::store::ObserverWidget root([&]() -> QWidget* {
    // Reads the store before throwing, so the failed build still depends on the current page and
    // the later switch to main can trigger a new one.
    if (store.current() == Current::update) throw std::runtime_error("no update page");
    return pageFor(store.current());
  });
  store.switchTo(Current::update);
  drainEvents();
  EXPECT_EQ(errors, (std::vector<std::string>{"no update page"}));
  EXPECT_EQ(static_cast<QLabel*>(root.content())->text(), "Current.loading");
  store.switchTo(Current::main);  // still observing
  drainEvents();
  EXPECT_EQ(static_cast<QLabel*>(root.content())->text(), "Current.main");
  engine::async::setUncaughtErrorHandler({});
}

TEST(AsyncActionTest, BodyWithoutAwaitsEndsAtOnce) {
  engine::store::AsyncAction action{"_Test.quick"};
  engine::store::Observable<int> value{"value"};
  int runs = 0;
  auto disposer = engine::store::autorun([&] {
    ++runs;
    value.get();
  });
  auto body = [&value]() -> engine::store::ActionTask<void> {
    value.set(1);
    value.set(2);
    co_return;
  };
  auto task = action.run(body);
  EXPECT_TRUE(task.isReady());
  // One run when autorun is created and one for the whole body: both writes fall into the same
  // batch because nothing is awaited between them.
  EXPECT_EQ(runs, 2);
  EXPECT_FALSE(engine::store::isInBatch());
}

TEST(AsyncActionTest, EachStepIsOneAction) {
  SampleGlobalStore store;
  std::vector<std::string> seen;
  auto disposer = engine::store::autorun([&] {
    seen.push_back(store.accessToken().value_or("-") + "|" + store.currentUser() + "|" +
                   vellix::test::toString(store.current()));
  });
  engine::async::Completer<std::string> user;
  // signIn stores the token and then waits for the user. The first entry in the list below comes
  // from creating the autorun, the second from that write.
  auto task = store.signIn("token", user.future());
  // The first step ended at the await: its write is delivered.
  EXPECT_EQ(seen, (std::vector<std::string>{"-||Current.loading", "token||Current.loading"}));
  EXPECT_FALSE(engine::store::isInBatch());
  user.complete("ada");
  // The completion happens on this thread, but the second step still needs a turn of the loop.
  ASSERT_TRUE(vellix::test::waitUntil([&] { return task.isReady(); }));
  // The second step wrote two fields and reached the reaction once.
  EXPECT_EQ(seen.size(), 3u);
  EXPECT_EQ(seen.back(), "token|ada|Current.main");
  EXPECT_FALSE(engine::store::isInBatch());
}

TEST(AsyncActionTest, ResultAndFailureReachTheCaller) {
  SampleGlobalStore store;
  engine::async::Completer<std::string> user;
  engine::async::Completer<std::string> noUser;
  bool answer = false;
  std::string failure;
  auto run = [&]() -> QCoro::Task<> {
    answer = co_await store.signIn("t1", user.future());
    try {
      // An empty user makes signIn throw after its await, and the exception comes out here at the
      // caller's await.
      co_await store.signIn("t2", noUser.future());
    } catch (const std::runtime_error& error) {
      failure = error.what();
    }
  };
  auto task = run();
  user.complete("ada");
  // Completed before the second signIn has begun, so that call finds its answer waiting.
  noUser.complete("");
  ASSERT_TRUE(vellix::test::waitUntil([&] { return task.isReady(); }));
  EXPECT_TRUE(answer);
  EXPECT_EQ(failure, "no user");
  EXPECT_FALSE(engine::store::isInBatch());
  EXPECT_EQ(store.accessToken(), "t2");  // the failing action's first step was delivered
}

TEST(AsyncActionTest, AwaitsQCoroTasksAndLambdaBodies) {
  engine::store::AsyncAction action{"_Test.load"};
  engine::store::Observable<int> value{"value"};
  int runs = 0;
  auto disposer = engine::store::autorun([&] {
    ++runs;
    value.get();
  });
  // The lambda is a temporary, yet its capture is used again after both awaits. The action has to
  // keep the closure until the body ends.
  auto task = action.run([&value]() -> engine::store::ActionTask<int> {
    value.set(1);
    value.set(2);
    co_await QCoro::sleepFor(1ms);
    QTimer timer;  // a Qt object that QCoro knows how to await
    timer.setSingleShot(true);
    timer.start(1ms);
    co_await &timer;
    value.set(3);
    co_return 7;
  });
  // The initial run plus one for the writes of 1 and 2, which are delivered at the first await.
  EXPECT_EQ(runs, 2);
  ASSERT_TRUE(vellix::test::waitUntil([&] { return task.isReady(); }));
  // Only the write of 3 adds a run. The stretch between the sleep and the timer writes nothing
  // observable and causes none.
  EXPECT_EQ(runs, 3);
  int result = 0;
  // The task has already finished, so awaiting it gives 7 at once and the check is ready without
  // the loop.
  auto check = [&]() -> QCoro::Task<> { result = co_await std::move(task); };
  auto checked = check();
  EXPECT_TRUE(checked.isReady());
  EXPECT_EQ(result, 7);
}

}  // namespace
