/*
 * Feeds a FramePacer made-up time points and checks that deliveries stay an interval apart and
 * still end with the last rendering. The helper deliveriesOf plays the backend: it passes the time
 * of each rendering to rendered(), keeps the due time it may get back, and calls delivering() once
 * that time has come. No real clock is read, so the results do not depend on the speed of the
 * machine.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <vector>

#include "chromium/kit/frame_pacer.h"

namespace chromium::kit {
namespace {

using namespace std::chrono_literals;
using TimePoint = FramePacer::Clock::time_point;
using Offsets = std::vector<FramePacer::Clock::duration>;

struct Delivery {
  TimePoint at;
  // The index of the newest rendering the delivered frame shows.
  int shows = -1;
};

// Renderings at `offsets`; each due delivery happens at its due time and shows the newest rendering
// by then, as the backend's delivery grabs the frame as it stands.
std::vector<Delivery> deliveriesOf(const Offsets& offsets) {
  FramePacer pacer(30);
  const TimePoint start = TimePoint{} + 1h;
  std::optional<TimePoint> due;
  int newest = -1;
  std::vector<Delivery> deliveries;
  auto deliverBy = [&](TimePoint time) {
    if (!due || *due > time) return;
    pacer.delivering(*due);
    deliveries.push_back({*due, newest});
    due.reset();
  };
  for (std::size_t i = 0; i < offsets.size(); ++i) {
    const TimePoint time = start + offsets[i];
    // Runs before `newest` moves on, so a delivery due before or exactly at this rendering still
    // shows the one before it.
    deliverBy(time);
    newest = static_cast<int>(i);
    // An empty result means a delivery is already due, and its time must stay as it is.
    if (const auto next = pacer.rendered(time)) due = next;
  }
  // No rendering follows the last one to trigger its delivery, so time is run to the end.
  deliverBy(TimePoint::max());
  return deliveries;
}

struct PacingCase {
  const char* name;
  Offsets renderings;
  // An upper bound. Ten renderings over 90 ms are delivered at about 0, 33, 67 and 100 ms, which
  // makes 4.
  std::size_t mostDeliveries;
};

// GoogleTest finds this by argument-dependent lookup and prints the name in its messages instead
// of the raw bytes.
void PrintTo(const PacingCase& row, std::ostream* out) { *out << row.name; }

class FramePacing : public ::testing::TestWithParam<PacingCase> {};

TEST_P(FramePacing, DeliversAtMostThirtyFramesASecondAndAlwaysTheLastRendering) {
  const auto& renderings = GetParam().renderings;
  const auto deliveries = deliveriesOf(renderings);
  ASSERT_FALSE(deliveries.empty());
  EXPECT_LE(deliveries.size(), GetParam().mostDeliveries);
  EXPECT_EQ(deliveries.back().shows, static_cast<int>(renderings.size()) - 1);
  for (std::size_t i = 1; i < deliveries.size(); ++i) {
    EXPECT_GE(deliveries[i].at - deliveries[i - 1].at, FramePacer(30).interval()) << "delivery " << i;
  }
}

Offsets every(FramePacer::Clock::duration step, int count) {
  Offsets offsets;
  for (int i = 0; i < count; ++i) offsets.push_back(step * i);
  return offsets;
}

INSTANTIATE_TEST_SUITE_P(Cases, FramePacing,
                         ::testing::Values(PacingCase{"TenRenderingsWithin100Ms", every(10ms, 10), 4},
                                           PacingCase{"FortyRenderingsWithin100Ms", every(2500us, 40), 4},
                                           PacingCase{"SixtyRenderingsInOneSecond", every(16ms, 62), 31},
                                           PacingCase{"OneRendering", {0ms}, 1},
                                           PacingCase{"RenderingsFarApartAreEachDelivered", {0ms, 100ms, 250ms}, 3},
                                           PacingCase{
                                               "ARenderingJustAfterADeliveryWaitsForTheInterval", {0ms, 1ms}, 2}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(FramePacer, ARenderingWhileADeliveryIsDueAddsNone) {
  FramePacer pacer(30);
  const TimePoint start = TimePoint{} + 1h;
  ASSERT_EQ(pacer.rendered(start), start);
  EXPECT_FALSE(pacer.rendered(start + 1ms).has_value());
  pacer.delivering(start + 2ms);
  // The interval counts from the actual delivery at 2 ms, not from its due time at 0 or the
  // rendering at 3 ms.
  EXPECT_EQ(pacer.rendered(start + 3ms), start + 2ms + pacer.interval());
}

}  // namespace
}  // namespace chromium::kit
