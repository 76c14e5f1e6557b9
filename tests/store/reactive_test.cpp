/*
 * Pins down the contract of the reactive store: a write reruns the reactions that read the value,
 * an action holds those reruns back until its outermost level ends, and an event stream reaches
 * only those listening at that moment. Many cases count runs from one, because autorun runs its
 * function at once to learn what it reads. Disposers and subscriptions are kept in locals for as
 * long as they should work, since destroying one ends it. Writes and publishes happen on the
 * test's own thread, except where the refusal of another thread is the subject.
 */
#include "engine/async/uncaught_error.h"
#include "engine/store/store.h"
#include "tests/store/sample_store.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace {

using engine::store::autorun;
using engine::store::Observable;
using vellix::test::Current;
using vellix::test::SampleGlobalStore;

// Collects what reaches the uncaught-error handler during a test.
class ErrorCapture {
 public:
  // The handler holds a pointer to this object, so a capture is declared before the reactions or
  // listeners that may fail and is destroyed after them.
  ErrorCapture() {
    // The text arrives as a view, so it is copied into a string that can be read after the report.
    engine::async::setUncaughtErrorHandler(
        [this](std::string_view error, std::string_view) { errors.emplace_back(error); });
  }
  // An empty handler replaces the capturing one, so a later report cannot write into the destroyed
  // vector.
  ~ErrorCapture() { engine::async::setUncaughtErrorHandler({}); }
  std::vector<std::string> errors;
};

TEST(ObservableTest, AtomCarriesTheStoreName) {
  SampleGlobalStore store;
  Observable<int> counter{"_GlobalStore.counter"};
  EXPECT_EQ(counter.name(), "_GlobalStore.counter");
  EXPECT_EQ(store.actions().name(), "_GlobalStore");
}

// No comparison stands between a write and its observers: the first run records loading, the two
// equal writes add two more, and account is the fourth entry.
TEST(ObservableTest, EveryWriteNotifiesAlsoWhenEqual) {
  SampleGlobalStore store;
  std::vector<Current> seen;
  auto disposer = autorun([&] { seen.push_back(store.current()); });
  store.setCurrent(Current::loading);
  store.setCurrent(Current::loading);
  store.setCurrent(Current::account);
  EXPECT_EQ(seen, (std::vector<Current>{Current::loading, Current::loading, Current::loading, Current::account}));
}

TEST(ActionTest, BatchesSeveralWritesIntoOneRun) {
  SampleGlobalStore store;
  int runs = 0;
  std::string lastUser;
  auto disposer = autorun([&] {
    ++runs;
    lastUser = store.currentUser() + "/" + vellix::test::toString(store.current());
  });
  // The three writes touch two observables that the same reaction reads, and one of them repeats a
  // value; together they still cost a single rerun when the action ends.
  store.actions().run("_GlobalStore.signInLocal", [&] {
    store.setCurrentUser("ada");
    store.setCurrent(Current::main);
    store.setCurrent(Current::main);
    EXPECT_EQ(runs, 1);  // nothing delivered inside the action
  });
  EXPECT_EQ(runs, 2);
  // The one rerun sees both final values, never the new user beside the old page.
  EXPECT_EQ(lastUser, "ada/Current.main");
}

TEST(ActionTest, NestedActionsDeliverWhenTheOutermostEnds) {
  SampleGlobalStore store;
  int runs = 0;
  auto disposer = autorun([&] {
    ++runs;
    // The result is dropped on purpose: the read alone makes the reaction depend on the value.
    store.current();
  });
  store.actions().run("outer", [&] {
    // switchTo() is an action of its own, so its end closes just the inner level and the count
    // stays at 1 while "outer" is open.
    store.switchTo(Current::account);
    EXPECT_EQ(runs, 1);
    store.switchTo(Current::main);
    EXPECT_TRUE(engine::store::isInBatch());
  });
  EXPECT_FALSE(engine::store::isInBatch());
  // The intermediate account page never reaches the reaction: one run at the start, one after
  // "outer".
  EXPECT_EQ(runs, 2);
  EXPECT_EQ(store.current(), Current::main);
}

TEST(ActionTest, ThrowingActionStillEndsAndRethrows) {
  SampleGlobalStore store;
  std::vector<Current> seen;
  auto disposer = autorun([&] { seen.push_back(store.current()); });
  // The write made before the throw is not rolled back. Ending the action during unwinding
  // delivers it, so update is already in the list when the exception arrives here.
  EXPECT_THROW(store.switchToAndFail(Current::update), std::runtime_error);
  EXPECT_FALSE(engine::store::isInBatch());
  EXPECT_EQ(seen, (std::vector<Current>{Current::loading, Current::update}));
  store.setCurrent(Current::main);  // no batch left open: delivered at once
  EXPECT_EQ(seen.back(), Current::main);
}

TEST(ActionTest, StartAndEndByHand) {
  SampleGlobalStore store;
  int runs = 0;
  auto disposer = autorun([&] {
    ++runs;
    store.current();
  });
  // Without the closure form nothing closes the batch by itself: the returned info has to reach
  // endAction(), or later writes would stay undelivered.
  auto info = store.actions().startAction("_GlobalStore.switchTo");
  EXPECT_EQ(info.name, "_GlobalStore.switchTo");
  store.setCurrent(Current::account);
  store.setCurrent(Current::main);
  EXPECT_EQ(runs, 1);
  store.actions().endAction(info);
  EXPECT_EQ(runs, 2);
}

TEST(ActionTest, RunInActionAnswersTheResult) {
  Observable<int> value{"value", 1};
  int runs = 0;
  auto disposer = autorun([&] {
    ++runs;
    value.get();
  });
  // Reads inside the action see its own writes at once, so the value goes from 1 to 2 to 3 and 3
  // is returned, while the observer waits for the end and runs once more.
  const int answer = engine::store::runInAction("_Test.bump", [&] {
    value.set(value.get() + 1);
    value.set(value.get() + 1);
    return value.get();
  });
  EXPECT_EQ(answer, 3);
  EXPECT_EQ(runs, 2);
}

// An action called from within a reaction suspends tracking for its body: the write to
// readInAction leaves the count at 1, and the one to tracked raises it to 2.
TEST(ActionTest, ReadsInsideAnActionAreNotTracked) {
  Observable<int> tracked{"tracked"};
  Observable<int> readInAction{"readInAction"};
  int runs = 0;
  auto disposer = autorun([&] {
    ++runs;
    tracked.get();
    engine::store::runInAction("inner", [&] { readInAction.get(); });
  });
  readInAction.set(1);
  EXPECT_EQ(runs, 1);
  tracked.set(1);
  EXPECT_EQ(runs, 2);
}

// The set of dependencies belongs to the latest run, not to the function, so a branch that was not
// taken costs nothing.
TEST(ReactionTest, DependenciesAreTrackedAnewAtEveryRun) {
  Observable<bool> useFirst{"useFirst", true};
  Observable<int> first{"first"};
  Observable<int> second{"second"};
  int runs = 0;
  auto disposer = autorun([&] {
    ++runs;
    if (useFirst.get()) {
      first.get();
    } else {
      second.get();
    }
  });
  // The first run read useFirst and first; second was never reached, so writing it next changes
  // nothing.
  EXPECT_EQ(disposer.reaction()->dependencyCount(), 2u);
  second.set(1);
  EXPECT_EQ(runs, 1);
  // This rerun takes the other branch, which swaps first for second in the dependencies.
  useFirst.set(false);
  EXPECT_EQ(runs, 2);
  first.set(1);  // no longer read
  EXPECT_EQ(runs, 2);
  // The reaction must also be gone from the atom's side, or the atom would keep notifying a reader
  // that no longer cares.
  EXPECT_FALSE(first.atom().isObserved());
  second.set(2);
  EXPECT_EQ(runs, 3);
}

TEST(ReactionTest, DisposerStopsIt) {
  Observable<int> value{"value"};
  int runs = 0;
  auto disposer = autorun([&] {
    ++runs;
    value.get();
  });
  // Calling the disposer detaches the reaction from what it read, so the write below finds no
  // observer and the atom reports none.
  disposer();
  EXPECT_FALSE(disposer.isActive());
  value.set(1);
  EXPECT_EQ(runs, 1);
  EXPECT_FALSE(value.atom().isObserved());
}

TEST(ReactionTest, DroppingTheDisposerStopsIt) {
  Observable<int> value{"value"};
  int runs = 0;
  {
    // The disposer dies at the end of this block without being called, and its destructor has to
    // stop the reaction; runs stays at the 1 of the first run.
    auto disposer = autorun([&] {
      ++runs;
      value.get();
    });
  }
  value.set(1);
  EXPECT_EQ(runs, 1);
}

TEST(ReactionTest, EffectRunsWhenTheTrackedValueChanges) {
  Observable<int> value{"value"};
  Observable<int> other{"other"};
  std::vector<int> effects;
  // Only the first function is tracked, and the effect runs when its result differs from the last
  // one. The start gives 0 without an effect, 5 gives 0 again, 12 gives 1 and 25 gives 2.
  auto disposer = engine::store::reaction<int>([&] { return value.get() / 10; },
                                               [&](const int& tens) {
                                                 effects.push_back(tens);
                                                 // Were this read tracked, the write to other below
                                                 // could wake the reaction.
                                                 other.get();  // untracked
                                               });
  EXPECT_TRUE(effects.empty());
  value.set(5);
  EXPECT_TRUE(effects.empty());
  value.set(12);
  other.set(1);
  value.set(25);
  EXPECT_EQ(effects, (std::vector<int>{1, 2}));
}

TEST(ReactionTest, DisposingFromItsOwnEffectIsSafe) {
  Observable<int> value{"value"};
  // Declared empty first, so the effect can capture it by reference before the reaction exists.
  engine::store::ReactionDisposer disposer;
  int effects = 0;
  // The effect does not run during creation, so the disposer is already assigned when the effect
  // calls it.
  disposer = engine::store::reaction<int>([&] { return value.get(); },
                                          [&](const int&) {
                                            ++effects;
                                            // The reaction is disposed while its own effect is
                                            // still on the call stack, so its state must survive
                                            // until the effect returns. The second write then
                                            // finds it stopped.
                                            disposer();
                                          });
  value.set(1);
  value.set(2);
  EXPECT_EQ(effects, 1);
}

TEST(ReactionTest, CycleIsStoppedWithAnError) {
  ErrorCapture capture;
  Observable<int> value{"value"};
  int runs = 0;
  auto disposer = autorun(
      [&] {
        ++runs;
        // Reading and writing the same value makes each run the cause of another; equal values
        // would not end it either, since every write notifies.
        value.set(value.get() + 1);
      },
      "_Test.cycle");
  value.set(0);
  // The exact cut-off is left open; the bound covers the runs from creation and from the explicit
  // write together.
  EXPECT_LE(runs, 110);
  // Asserted rather than expected, because back() on an empty vector is undefined.
  ASSERT_FALSE(capture.errors.empty());
  // The name given to autorun has to appear in the report, so the looping reaction can be found.
  EXPECT_NE(capture.errors.back().find("_Test.cycle"), std::string::npos);
  // The system still works afterwards.
  Observable<int> other{"other"};
  int otherRuns = 0;
  auto second = autorun([&] {
    ++otherRuns;
    other.get();
  });
  other.set(1);
  EXPECT_EQ(otherRuns, 2);
}

TEST(ReactionTest, ThrowingReactionIsReportedAndTheWriterGoesOn) {
  ErrorCapture capture;
  Observable<int> value{"value"};
  auto disposer = autorun([&] {
    // The value is read before the throw, so the dependency is recorded even in a run that fails.
    if (value.get() == 1) throw std::runtime_error("bad value");
  });
  // The failure goes to the uncaught-error handler, not to the code that wrote the value.
  EXPECT_NO_THROW(value.set(1));
  ASSERT_EQ(capture.errors.size(), 1u);
  EXPECT_EQ(capture.errors[0], "bad value");
  value.set(2);  // still observed after the failed run
  value.set(1);
  EXPECT_EQ(capture.errors.size(), 2u);
}

TEST(ReactionTest, AtomDestroyedBeforeItsReaction) {
  int runs = 0;
  auto value = std::make_unique<Observable<int>>("value");
  auto disposer = autorun([&] {
    ++runs;
    // The pointer is already null while reset() destroys the observable, so a run at that point or
    // later skips the read.
    if (value) value->get();
  });
  // The dying atom has to remove itself from the reaction, otherwise disposing the reaction later
  // would touch freed memory.
  value.reset();
  EXPECT_EQ(disposer.reaction()->dependencyCount(), 0u);
}

TEST(ObservableTest, WritingOffTheUiLoopIsRefused) {
  Observable<int> value{"_GlobalStore.value"};
  std::string failure;
  std::thread([&] {
    // Caught on the thread itself, since an exception leaving a thread function ends the process;
    // join() makes the text readable afterwards.
    try {
      value.set(1);
    } catch (const std::logic_error& error) {
      failure = error.what();
    }
  }).join();
  EXPECT_EQ(failure, "Store state written off the UI loop: _GlobalStore.value");
  EXPECT_EQ(value.get(), 0);  // refused before anything changed
}

TEST(CollectionTest, ListReportsReadsAndMutations) {
  engine::store::ObservableList<std::string> blocked{"_MurmelStore.blocked"};
  std::vector<std::size_t> sizes;
  auto disposer = autorun([&] { sizes.push_back(blocked.size()); });
  blocked.add("a");
  blocked.insert(0, "b");
  EXPECT_EQ(blocked.values(), (std::vector<std::string>{"b", "a"}));
  // The size stays 2, yet the replacement notifies, which gives the second 2 in the recorded
  // sizes.
  blocked.replaceAt(1, "c");
  EXPECT_TRUE(blocked.remove("c"));
  EXPECT_FALSE(blocked.remove("missing"));  // nothing changed, nobody notified
  // Three elements arrive with one notification, so the sizes jump from 1 to 3.
  blocked.assign({"x", "y", "z"});
  blocked.removeAt(0);
  blocked.clear();
  EXPECT_EQ(sizes, (std::vector<std::size_t>{0, 1, 2, 2, 1, 3, 2, 0}));
  // The list is empty here, so index 0 has nothing to remove and index 1 lies past the end for
  // inserting.
  EXPECT_THROW(blocked.removeAt(0), std::out_of_range);
  EXPECT_THROW(blocked.insert(1, "q"), std::out_of_range);
}

TEST(CollectionTest, IteratingAListIsARead) {
  engine::store::ObservableList<int> list{"list", {1, 2}};
  int sum = 0;
  auto disposer = autorun([&] {
    // Reset on each run, or the rerun after add(3) would give 3 + 6 instead of 6.
    sum = 0;
    for (int value : list) sum += value;
  });
  list.add(3);
  EXPECT_EQ(sum, 6);
}

TEST(CollectionTest, MapKeepsInsertionOrderAndNotifies) {
  engine::store::ObservableMap<std::string, int> contacts{"_MurmelStore.contacts"};
  int runs = 0;
  std::vector<std::string> keys;
  auto disposer = autorun([&] {
    ++runs;
    keys = contacts.keys();
  });
  contacts.set("zed", 1);
  contacts.set("amy", 2);
  contacts.set("zed", 3);  // keeps its place
  EXPECT_EQ(keys, (std::vector<std::string>{"zed", "amy"}));
  EXPECT_EQ(contacts.at("zed"), 3);
  EXPECT_EQ(contacts.find("nobody"), nullptr);
  EXPECT_THROW(contacts.at("nobody"), std::out_of_range);
  EXPECT_TRUE(contacts.remove("zed"));
  EXPECT_FALSE(contacts.remove("zed"));
  // One run at the start, three for the sets and one for the successful remove; removing a missing
  // key notifies nobody.
  EXPECT_EQ(runs, 5);
  // A repeated key keeps its first place but takes its last value: b stays ahead of a and ends as
  // 3. The whole assignment counts as one run.
  contacts.assign({{"b", 1}, {"a", 2}, {"b", 3}});
  EXPECT_EQ(keys, (std::vector<std::string>{"b", "a"}));
  EXPECT_EQ(contacts.at("b"), 3);
  contacts.clear();
  EXPECT_TRUE(keys.empty());
  EXPECT_EQ(runs, 7);
}

TEST(CollectionTest, MapUpdateChangesInPlaceAndNotifies) {
  engine::store::ObservableMap<std::string, std::vector<int>> messages{"_MurmelStore.messages"};
  std::size_t total = 0;
  auto disposer = autorun([&] {
    total = 0;
    for (const auto& [channel, list] : messages) total += list.size();
  });
  // The key does not exist yet, so update() hands the function an empty vector to fill; the second
  // call gets the same vector and puts 2 before 1.
  messages.update("c1", [](std::vector<int>& list) { list.insert(list.begin(), 1); });
  messages.update("c1", [](std::vector<int>& list) { list.insert(list.begin(), 2); });
  EXPECT_EQ(total, 2u);
  EXPECT_EQ(messages.at("c1"), (std::vector<int>{2, 1}));
}

TEST(CollectionTest, CollectionWritesInsideAnActionAreBatched) {
  engine::store::ObservableMap<int, std::string> channels{"channels"};
  engine::store::ObservableList<int> order{"order"};
  int runs = 0;
  auto disposer = autorun([&] {
    ++runs;
    channels.size();
    order.size();
  });
  // Ten writes over two collections share the batch, so the reaction runs once at the start and
  // once at the end.
  engine::store::runInAction("_MurmelStore.appendHeadMessages", [&] {
    for (int i = 0; i < 5; ++i) {
      channels.set(i, "c");
      order.add(i);
    }
  });
  EXPECT_EQ(runs, 2);
}

TEST(EventStreamTest, EachEventReachesEveryListenerOnceInOrder) {
  SampleGlobalStore store;
  std::vector<std::string> seen;
  auto first = store.toasts().listen([&](const std::string& text) { seen.push_back("first: " + text); });
  auto second = store.toasts().listen([&](const std::string& text) { seen.push_back("second: " + text); });
  // An empty name publishes a toast and writes no state. Publishing the same text twice delivers
  // it twice, to the listeners in the order they subscribed.
  store.rename("");
  store.rename("");
  EXPECT_EQ(seen,
            (std::vector<std::string>{"first: The name must not be empty", "second: The name must not be empty",
                                      "first: The name must not be empty", "second: The name must not be empty"}));
  EXPECT_EQ(store.currentUser(), "");
  store.rename("bo");
  EXPECT_EQ(seen.size(), 4u) << "a change is state, not an event";
}

TEST(EventStreamTest, ALateListenerNeverSeesAnEarlierEvent) {
  engine::store::EventStream<std::string> notices{"notices"};
  // With no listener the event is gone; nothing is stored for replay.
  notices.publish("before anyone listened");
  std::vector<std::string> seen;
  auto subscription = notices.listen([&](const std::string& text) { seen.push_back(text); });
  EXPECT_TRUE(seen.empty());
  notices.publish("now");
  EXPECT_EQ(seen, (std::vector<std::string>{"now"}));
}

TEST(EventStreamTest, CancelledOrDestroyedSubscriptionsStopListening) {
  engine::store::EventStream<> pulses{"pulses"};
  int count = 0;
  auto kept = pulses.listen([&] { ++count; });
  {
    // Adding 10 rather than 1 shows which listener ran: 1 + 10 gives 11, and after the block only
    // the kept one adds, giving 12.
    auto scoped = pulses.listen([&] { count += 10; });
    pulses.publish();
  }
  EXPECT_EQ(count, 11);
  pulses.publish();
  EXPECT_EQ(count, 12);
  kept.cancel();
  pulses.publish();
  EXPECT_EQ(count, 12);
  EXPECT_FALSE(pulses.hasListeners());
}

TEST(EventStreamTest, ASubscriptionMayOutliveItsStream) {
  engine::store::EventSubscription subscription;
  {
    engine::store::EventStream<int> numbers{"numbers"};
    subscription = numbers.listen([](int) {});
  }
  // The stream is already destroyed, so cancelling must not reach back into it, nor may the
  // destructor that follows.
  subscription.cancel();
  SUCCEED();
}

TEST(EventStreamTest, ListenersMayCancelAndSubscribeWhileAnEventIsDelivered) {
  engine::store::EventStream<int> numbers{"numbers"};
  std::vector<std::string> seen;
  engine::store::EventSubscription second;
  engine::store::EventSubscription late;
  auto first = numbers.listen([&](int n) {
    seen.push_back("first " + std::to_string(n));
    // Cancelled during delivery of 1, before its turn, so second never records anything. For event
    // 2 this cancels an already cancelled subscription again.
    second.cancel();
    // A listener added during delivery misses the event in progress and starts with the next one,
    // here 2.
    if (n == 1) late = numbers.listen([&](int m) { seen.push_back("late " + std::to_string(m)); });
  });
  second = numbers.listen([&](int n) { seen.push_back("second " + std::to_string(n)); });
  numbers.publish(1);
  numbers.publish(2);
  EXPECT_EQ(seen, (std::vector<std::string>{"first 1", "first 2", "late 2"}));
}

TEST(EventStreamTest, AFailingListenerIsReportedAndTheOthersStillRun) {
  ErrorCapture capture;
  engine::store::EventStream<int> numbers{"_Store.numbers"};
  int reached = 0;
  // Subscribed first, so the throw comes before the other listener's turn and would cut it off if
  // delivery stopped there.
  auto failing = numbers.listen([](int) { throw std::runtime_error("broken listener"); });
  auto other = numbers.listen([&](int) { ++reached; });
  numbers.publish(7);
  EXPECT_EQ(reached, 1);
  ASSERT_EQ(capture.errors.size(), 1u);
  // The report carries both the stream's name and the exception's text.
  EXPECT_NE(capture.errors[0].find("_Store.numbers"), std::string::npos);
  EXPECT_NE(capture.errors[0].find("broken listener"), std::string::npos);
}

TEST(EventStreamTest, PublishingOffTheUiLoopIsRefused) {
  engine::store::EventStream<> pulses{"_Store.pulses"};
  int count = 0;
  auto subscription = pulses.listen([&] { ++count; });
  bool refused = false;
  std::thread([&] {
    try {
      pulses.publish();
    } catch (const std::logic_error&) {
      refused = true;
    }
  }).join();
  EXPECT_TRUE(refused);
  // The refusal comes before delivery, so no listener ran on the foreign thread.
  EXPECT_EQ(count, 0);
}

}  // namespace
