// A keyring that stops answering: the remembered session's calls give up after their bound with
// nothing, and the UI loop keeps running meanwhile. The daemon is the private one of
// tools/with-keyring.sh, stopped and woken again by its process id.

#include "dorvel/view/account_view/session_worker.h"
#include "dorvel/session/session_store.h"
#include "tests/support/test_support.h"

#include <gtest/gtest.h>

#include <QTimer>

#include <csignal>
#include <cstdlib>
#include <string>

namespace {

using dorvel::account::RememberedSession;
using vellix::test::await;
using vellix::test::ScopedVariable;

class StoppedKeyringTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* pid = std::getenv("VELLIX_TEST_KEYRING_PID");
    ASSERT_NE(pid, nullptr) << "run through tools/with-keyring.sh";
    // A real session is there to be read, so only the bound can answer with none.
    ASSERT_TRUE(dorvel::session::persistSession("u-ann", "t-keyring"));
    keyring_ = std::stoi(pid);
    ASSERT_EQ(::kill(keyring_, SIGSTOP), 0);
  }
  void TearDown() override {
    if (keyring_ > 0) ::kill(keyring_, SIGCONT);
  }

  pid_t keyring_ = 0;
};

// The number of ticks of a 10 ms timer when `task` ends.
template <typename T>
QCoro::Task<int> ticksWhenDone(QCoro::Task<T> task, const int& ticks) {
  co_await std::move(task);
  co_return ticks;
}

TEST_F(StoppedKeyringTest, EachCallGivesUpAfterItsBoundWhileTheLoopRuns) {
  ScopedVariable bound("VELLIX_KEYRING_TIMEOUT_MS", "300");
  int ticks = 0;
  QTimer ticker;
  ticker.setInterval(10);
  QObject::connect(&ticker, &QTimer::timeout, [&] { ++ticks; });
  ticker.start();

  const RememberedSession recovered = await(dorvel::account::recoverSessionInBackground());
  EXPECT_EQ(recovered.accessToken, std::nullopt);
  EXPECT_EQ(recovered.userId, std::nullopt);
  EXPECT_FALSE(await(dorvel::account::persistSessionInBackground("u-bob", "t-bob")));
  // The loop ran while the removal waited on the keyring.
  ticks = 0;
  EXPECT_GT(await(ticksWhenDone(dorvel::account::removeSessionInBackground(), ticks)), 0);
}

}  // namespace
