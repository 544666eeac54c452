// The drift search and the clock measured along a placed clip, called
// directly on a reference laid out here from noise (which matches itself at
// one lag only, like speech in a room) and clips cut from it as a clock
// that runs off the reference's hears it.
#include "sync/drift_search.h"

#include <gtest/gtest.h>

#include "sync/clip_refiner.h"
#include "test_media.h"

namespace corvane {
namespace {

constexpr double kRate = 4000;

// A reference of one recording laid from timeline time 0.
struct Reference {
  explicit Reference(std::vector<float> recording) : signal(std::move(recording)), kept(signal) {
    layout.length = int64_t(signal.size()) + 1;
    layout.pieces.push_back({&kept, 0, 1.0f});
  }
  std::vector<float> signal;
  KeptAudio kept;
  ReferenceLayout layout;
};

// As a clock `ppm` fast hears `seconds` of `s` from `from`.
std::vector<float> drifting(const std::vector<float>& s, double from, double seconds, double ppm) {
  return test::drifting(s, kRate, from, seconds, ppm);
}

// How far the run lets a clip's windows lie from where its whole puts them.
double reachFor(const std::vector<float>& clip) {
  return ClipRefiner::kSearchSeconds * kRate + ClipRefiner::kMostDrift * double(clip.size());
}

// The clock along a clip that runs 120 ppm fast, placed 10 ms off: its
// windows lie on one line, which starts where the clip does and whose
// slope is its clock. Where the reference covers only the clip's start,
// the windows are read there; where it covers too little, and for sound it
// never heard, there is no line.
TEST(DriftSearch, TheClockMeasuredAlongAPlacedClip) {
  const std::vector<float> scene = test::roomNoise(size_t(300 * kRate), 7);
  const std::vector<float> clip = drifting(scene, 30, 150, 120);
  const Reference whole(scene);
  const std::optional<ClipLine> line =
      lineAlong(clip, whole.layout, kRate, 30 * kRate + 40, ClockDrift(), reachFor(clip));
  ASSERT_TRUE(line);
  EXPECT_NEAR(line->start, 30 * kRate, 1);
  EXPECT_NEAR(line->clock.ppm(), 120, 3);
  EXPECT_EQ(line->windows, 8);
  EXPECT_GE(line->onLine, 6);

  const Reference before({scene.begin(), scene.begin() + int64_t(50 * kRate)});  // the clip's first 20 s
  const std::optional<ClipLine> early = lineAlong(clip, before.layout, kRate, 30 * kRate, ClockDrift(), reachFor(clip));
  ASSERT_TRUE(early);
  EXPECT_EQ(early->windows, 5);  // one every 4 s of what is covered
  EXPECT_NEAR(early->start, 30 * kRate, 1);
  const Reference brief({scene.begin(), scene.begin() + int64_t(32.5 * kRate)});
  EXPECT_FALSE(lineAlong(clip, brief.layout, kRate, 30 * kRate, ClockDrift(), reachFor(clip)));
  EXPECT_FALSE(
      lineAlong(test::roomNoise(clip.size(), 8), whole.layout, kRate, 30 * kRate, ClockDrift(), reachFor(clip)));
}

// A clip whose clock runs a tenth of a percent off, too far for its whole
// or its parts to find it: searched at every speed near where it was
// dropped, it is found at its start with its clock, and matched as any clip
// is. Dropped farther than the search reaches, or unrelated, it is not.
TEST(DriftSearch, FindsAClockATenthOfAPercentOff) {
  const std::vector<float> scene = test::roomNoise(size_t(300 * kRate), 9);
  const Reference reference(scene);
  for (const double ppm : {1000.0, -800.0}) {
    const std::vector<float> clip = drifting(scene, 100, 90, ppm);
    const DriftSearch search(reference.layout, kRate, clip.size());
    const std::optional<DriftFind> found = search.find(clip, 105 * kRate);
    ASSERT_TRUE(found) << ppm;
    EXPECT_NEAR(found->line.start, 100 * kRate, 2) << ppm;
    EXPECT_NEAR(found->line.clock.ppm(), ppm, 5) << ppm;
    EXPECT_TRUE(found->verdict.accepted()) << ppm;
    EXPECT_FALSE(search.find(clip, (100 + DriftSearch::kRoughReachSeconds + 200) * kRate)) << ppm;
  }
  const DriftSearch search(reference.layout, kRate, size_t(90 * kRate));
  EXPECT_FALSE(search.find(test::roomNoise(size_t(90 * kRate), 10), 100 * kRate));
}

}  // namespace
}  // namespace corvane
