// The one measured rate: its signs in each form, and the two rules a drift
// is judged by, at frame rates where half a frame is more and less than the
// least drift kept.
#include "model/clock_drift.h"

#include <gtest/gtest.h>

namespace corvane {
namespace {

// A clock 100 ppm fast runs 600 s of its own in 599.94 s of the
// reference's: its slope is below 1, and its end comes 60 ms late.
TEST(ClockDrift, OneRateInEveryForm) {
  const ClockDrift fast = ClockDrift::fromPpm(100);
  EXPECT_DOUBLE_EQ(fast.slope(), 0.9999);
  EXPECT_DOUBLE_EQ(fast.atEnd(600), 0.06);
  EXPECT_NEAR(ClockDrift::fromSlope(1.00025).ppm(), -250, 1e-9);
  EXPECT_NEAR(ClockDrift::fromSlope(fast.slope()).ppm(), 100, 1e-9);
  EXPECT_EQ(ClockDrift().slope(), 1);
  // Against cameras 1,000 ppm fast, a camera at their clock keeps none, and
  // the reference's own clock runs the other way.
  const ClockDrift cameras = ClockDrift::fromPpm(1000);
  EXPECT_NEAR(cameras.against(cameras).ppm(), 0, 1e-9);
  EXPECT_NEAR(ClockDrift().against(cameras).ppm(), (1 - 1 / 0.999) * 1e6, 1e-6);
  EXPECT_TRUE(ClockDrift::fromPpm(-1100).possible());
  EXPECT_FALSE(ClockDrift::fromPpm(1200).possible());
  EXPECT_FALSE(ClockDrift::fromSlope(0.998).possible());
}

TEST(ClockDrift, WorthKeepingAndWorthARemark) {
  const struct {
    double ppm, duration, frame;
    bool kept, remarked;
  } cases[] = {
      {0, 3600, 0.04, false, false},
      {39, 100, 0.04, false, false},     // 3.9 ms: under the least drift kept
      {41, 100, 0.04, true, false},      // 4.1 ms: kept, and corrected without a word
      {-41, 100, 0.04, true, false},     // late or early alike
      {400, 60, 0.04, true, true},       // 24 ms: more than half a frame at 25 fps
      {30, 100, 1.0 / 240, true, true},  // 3 ms: at 240 fps half a frame is less than 4 ms
      {20, 100, 1.0 / 240, false, false},
  };
  for (const auto& c : cases) {
    const ClockDrift drift = ClockDrift::fromPpm(c.ppm);
    EXPECT_EQ(drift.worthKeeping(c.duration, c.frame), c.kept) << c.ppm << " ppm over " << c.duration << " s";
    EXPECT_EQ(drift.worthRemark(c.duration, c.frame), c.remarked) << c.ppm << " ppm over " << c.duration << " s";
  }
}

}  // namespace
}  // namespace corvane
