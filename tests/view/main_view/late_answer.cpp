/*
 * Tells when a late gateway answer has been fully handled, by reading the analytics events the
 * program sends to its own collector. The constructor records the store's state and sends a
 * numbered mark event; handled() then waits for the call's report and all events between the two,
 * and expectNothingCameOfIt() compares the store and looks for a toast. They must be called in
 * that order, since a missing event proves nothing until the earlier ones have arrived.
 */
#include "tests/view/main_view/late_answer.h"

#include "dorvel/utils/analytics.h"
#include "dorvel/widgets/toast.h"
#include "tests/support/test_servers.h"
#include "tests/support/test_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace vellix::test {

namespace {

constexpr char kMarkEvent[] = "test_mark";

// Made before the first test and kept for the whole program, since the sender keeps the collector
// it started with; stopped after the last test, before the program's static objects go away under a
// request still arriving.
class LateAnswerEnvironment final : public ::testing::Environment {
 public:
  void SetUp() override {
    collector_ = std::make_unique<AnalyticsCollector>();
    dorvel::GAEvent::initialize(std::nullopt);
  }
  void TearDown() override { collector_.reset(); }
  const AnalyticsCollector* collector() const { return collector_.get(); }

 private:
  std::unique_ptr<AnalyticsCollector> collector_;
};

// Registered during static initialization, so before any test runs. gtest owns the environment and
// deletes it; this pointer only gives access to the collector.
LateAnswerEnvironment* const lateAnswerEnvironment =
    static_cast<LateAnswerEnvironment*>(::testing::AddGlobalTestEnvironment(new LateAnswerEnvironment));

std::string parameter(const RecordedRequest& request, const std::string& key) {
  const auto found = request.parameters.find(key);
  return found == request.parameters.end() ? std::string() : found->second;
}

// The event's number ("_s"); none for a request that carries no number.
std::optional<std::int64_t> numberOf(const RecordedRequest& request) {
  const std::string text = parameter(request, "_s");
  // Only plain digits are accepted, so "-3" or "12a" gives none and std::stoll always has a number
  // to read.
  if (text.empty() || text.find_first_not_of("0123456789") != std::string::npos) return std::nullopt;
  return std::stoll(text);
}

std::vector<RecordedRequest> received() {
  const AnalyticsCollector* collector = lateAnswerEnvironment->collector();
  // Before SetUp() and after TearDown() there is no collector, and the list is simply empty.
  return collector == nullptr ? std::vector<RecordedRequest>() : collector->requests();
}

}  // namespace

LateAnswer::LateAnswer(const dorvel::main_view::MainPageStore& store)
    : store_(store), page_(store.page()), pageData_(store.pageData()), history_(store.pageStack().length()) {
  // Counts over the whole program, so a mark from an earlier LateAnswer is not taken for this one.
  static int marks = 0;
  const std::string mark = std::to_string(++marks);
  dorvel::GAEvent::custom(kMarkEvent, {{"mark", mark}}).send();
  waitUntil([&] {
    for (const RecordedRequest& request : received()) {
      if (parameter(request, "en") == kMarkEvent && parameter(request, "ep.mark") == mark) mark_ = numberOf(request);
    }
    return mark_.has_value();
  });
}

bool LateAnswer::handled(const std::string& method) const {
  if (!mark_) return false;
  const std::string path = "/Gateway/" + method;
  return waitUntil([&] {
    std::set<std::int64_t> arrived;
    std::optional<std::int64_t> report;
    for (const RecordedRequest& request : received()) {
      const std::optional<std::int64_t> number = numberOf(request);
      // Drops events up to the mark, which belong to what happened before it.
      if (!number || *number <= *mark_) continue;
      arrived.insert(*number);
      const std::string name = parameter(request, "en");
      if ((name == "korvan_grpc_latency" || name == "korvan_grpc_fail") && parameter(request, "ep.api_name") == path) {
        report = report ? std::min(*report, *number) : *number;
      }
    }
    if (!report) return false;
    // With the mark at 7 and the report at 10, events 8 and 9 must both be there; if 9 is still on
    // its way, the wait goes on.
    for (std::int64_t number = *mark_ + 1; number < *report; ++number) {
      if (!arrived.contains(number)) return false;
    }
    return true;
  });
}

void LateAnswer::expectNothingCameOfIt() const {
  const dorvel::widgets::SingleToast* toast = dorvel::widgets::Toast::singleToast();
  EXPECT_TRUE(toast == nullptr || toast->entry() == nullptr) << "a toast is shown";
  std::size_t loaded = 0;
  for (const RecordedRequest& request : received()) {
    const std::optional<std::int64_t> number = numberOf(request);
    if (number && mark_ && *number > *mark_ && parameter(request, "en") == "page_loaded") ++loaded;
  }
  EXPECT_EQ(loaded, 0u) << "\"page_loaded\" was sent";
  EXPECT_EQ(store_.page(), page_);
  EXPECT_TRUE(store_.pageData() == pageData_) << "the page's arguments changed";
  EXPECT_EQ(store_.pageStack().length(), history_);
}

}  // namespace vellix::test
