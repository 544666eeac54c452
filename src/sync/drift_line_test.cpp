// The refinement's arithmetic on plain numbers: which partner, which
// windows, and what the line through the windows says.
#include "sync/drift_line.h"

#include <gtest/gtest.h>

#include "sync/clip_refiner.h"

namespace corvane {
namespace {

// Points of a clip starting at `start` whose clock drifts by `drift`.
std::vector<LinePoint> onLine(double start, double drift, std::vector<double> clipTimes) {
  std::vector<LinePoint> points;
  for (double u : clipTimes) points.push_back({u, start + u * (1 - drift)});
  return points;
}

TEST(DriftLine, AtTheReferencesClock) {
  const std::vector<float> ramp = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9};
  EXPECT_EQ(atReferenceClock(ramp, 2, 4, 0.5), (std::vector<float>{2, 4, 6, 8}));  // its clock slow: fewer of its samples a second
  EXPECT_EQ(atReferenceClock(ramp, 2, 4, 2), (std::vector<float>{2, 2.5, 3, 3.5}));
  EXPECT_EQ(atReferenceClock(ramp, 7.5, 3, 1), (std::vector<float>{7.5, 8.5, 0}));  // silence past its end
}

TEST(DriftLine, FitsTheWindowsLeavingOutOneOnAnotherPath) {
  std::vector<LinePoint> points = onLine(12.5, 40e-6, {10, 200, 400, 590});
  points.insert(points.begin() + 2, {300, 12.5 + 300 * (1 - 40e-6) + 0.012});  // locked onto a reflection
  const DriftLine line = fitWithoutOutliers(points, ClipRefiner::kFitSeconds);
  EXPECT_EQ(points.size(), 4u);
  EXPECT_NEAR(line.slope, 1 - 40e-6, 1e-9);
  EXPECT_NEAR(line.intercept, 12.5, 1e-6);

  // Two points always make the line, however far apart.
  std::vector<LinePoint> two = {{0, 1}, {10, 11.5}};
  EXPECT_NEAR(fitWithoutOutliers(two, ClipRefiner::kFitSeconds).slope, 1.05, 1e-12);
  EXPECT_EQ(two.size(), 2u);
}

// Three windows, one on a path 0.9 ms behind the direct sound: least
// squares through the three cannot say which is off, and tilts the line by
// tens of ppm. Among seven, the line most of them lie on is the direct one.
TEST(DriftLine, TheLineMostWindowsLieOn) {
  std::vector<LinePoint> points = onLine(70.06, 300e-6, {0.2, 9, 18, 27, 36, 45});
  points.push_back({53.8, 70.06 + 53.8 * (1 - 300e-6) + 0.0009});
  points.push_back({4, 70.06 + 4 * (1 - 300e-6) + 0.0009});
  const std::optional<DriftLine> line = fitConsensus(points, ClipRefiner::kAgreeSeconds);
  ASSERT_TRUE(line);
  EXPECT_EQ(points.size(), 6u);
  EXPECT_NEAR(line->slope, 1 - 300e-6, 1e-9);
  EXPECT_NEAR(line->intercept, 70.06, 1e-6);
}

// Two lines as full, a loose one through the first points and a tight one
// through the others: the one each rule of a tie takes. And no line where
// none has a slope a clock can have.
TEST(DriftLine, OfTwoLinesAsFullAndNoneNoClockHas) {
  const std::vector<LinePoint> two = {{0, 5}, {10, 15.00012}, {20, 25}, {5, 0}, {15, 10.00001}, {25, 20}};
  const struct {
    Tie tie;
    double firstClipTime, intercept;
  } cases[] = {{Tie::closer, 5, -5}, {Tie::earliest, 0, 5}};
  for (const auto& c : cases) {
    std::vector<LinePoint> points = two;
    const std::optional<DriftLine> line = fitConsensus(points, ClipRefiner::kAgreeSeconds, c.tie);
    ASSERT_TRUE(line);
    ASSERT_EQ(points.size(), 3u);
    EXPECT_EQ(points.front().clipTime, c.firstClipTime);
    EXPECT_NEAR(line->intercept, c.intercept, 1e-4);
  }

  std::vector<LinePoint> steep = onLine(0, -0.01, {0, 10, 20});  // 1 % off
  EXPECT_FALSE(fitConsensus(steep, ClipRefiner::kAgreeSeconds));
  EXPECT_EQ(steep.size(), 3u);
}

TEST(DriftLine, ClipTimingFromTheLine) {
  const struct {
    const char* what;
    std::vector<LinePoint> points;
    double start;
    std::optional<double> ppm;
  } cases[] = {
      {"on time", onLine(5, 0, {1, 50, 99}), 5, 0},
      // 40 ppm over 100 s is 4 ms, too little to keep (ClockDrift::worthKeeping), but the start is the line's.
      {"a small drift", onLine(5, 40e-6, {1, 50, 99}), 5, 40},
      {"a clock slow", onLine(5, -40e-6, {10, 300, 590}), 5, -40},
      {"one window", {{20, 25.003}}, 5.003, std::nullopt},
      // A slope no clock has: the middle start of the windows.
      {"slope beyond any clock", {{0, 5.0}, {10, 15.02}, {20, 25.04}}, 5.02, std::nullopt},
  };
  for (const auto& c : cases) {
    const DriftLine line = fitLine(c.points);
    const ClipTiming timing = clipTiming(c.points, line);
    EXPECT_NEAR(timing.start, c.start, 1e-6) << c.what;
    EXPECT_EQ(timing.clock.has_value(), c.ppm.has_value()) << c.what;
    if (timing.clock && c.ppm) {
      EXPECT_NEAR(timing.clock->ppm(), *c.ppm, 1e-3) << c.what;
    }
  }
}

TEST(ClipRefiner, WindowsSpreadOverTheSharedStretch) {
  const struct {
    double from, to;
    std::vector<double> starts;
    double length;
  } cases[] = {
      {0, 100.4, {0.2, 23.7, 47.2, 70.7, 94.2}, 6},  // five windows of 6 s, from end to end
      {0, 14.4, {0.2, 3.0, 5.8, 8.6, 11.4}, 2.8},    // five shorter ones side by side, enough to read a clock
      {0, 10.4, {0.2, 2.2, 4.2, 6.2, 8.2}, 2},       // the shortest that can
      {0, 8.4, {0.2}, 6},                            // too short for them: one, for the start alone
      {0, 3.4, {0.2}, 3},                // a shorter one
      {0, 1.3, {}, 0.9},                 // too short to line up
  };
  for (const auto& c : cases) {
    const RefineWindows plan = ClipRefiner::planWindows(c.from, c.to, 0.2);
    EXPECT_NEAR(plan.length, c.length, 1e-9) << c.to;
    ASSERT_EQ(plan.starts.size(), c.starts.size()) << c.to;
    for (size_t k = 0; k < c.starts.size(); ++k) EXPECT_NEAR(plan.starts[k], c.starts[k], 1e-9) << c.to;
  }
}

// The recorder, close to the source, is the partner before a camera that
// shares more of the clip, unless it shares less than a quarter as much.
TEST(ClipRefiner, PartnerIsTheRecorderBeforeACamera) {
  Asset media;
  media.id = "r2";
  media.name = "media";
  media.hasVideo = media.hasAudio = true;
  media.url = Url::fromPath("/media/file.mov");
  auto clip = [&](const char* name, double position, double duration, int lane) {
    return std::make_unique<TimelineClip>(pugi::xml_node(), name, media, 0, duration, position, lane);
  };
  const auto camera = clip("Camera", 10, 60, 1), recorder = clip("Recorder", 50, 100, -1),
             wide = clip("Wide", 0, 100, 2), brief = clip("Brief", 60, 5, -1);
  const AudioSource none;
  const ClipRefiner refiner(none, -1, 0.04, 4000);
  const std::optional<Partner> p = refiner.choosePartner(*camera, std::vector<const TimelineClip*>{wide.get(), recorder.get()});
  ASSERT_TRUE(p);
  EXPECT_EQ(p->clip, recorder.get());
  EXPECT_DOUBLE_EQ(p->from, 50);
  EXPECT_DOUBLE_EQ(p->to, 70);
  EXPECT_EQ(refiner.choosePartner(*camera, std::vector<const TimelineClip*>{wide.get(), brief.get()})->clip, wide.get());
  const auto later = clip("Later", 80, 10, -1);
  EXPECT_FALSE(refiner.choosePartner(*camera, std::vector<const TimelineClip*>{later.get()}));
}

}  // namespace
}  // namespace corvane
