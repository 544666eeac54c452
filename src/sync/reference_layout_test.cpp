// A pass's reference laid out from clips placed by hand, on plain numbers:
// where each piece lies, what the signal holds there, and which stretches
// of it the pieces cover.
#include "sync/reference_layout.h"

#include <cmath>
#include <map>
#include <memory>

#include <gtest/gtest.h>

#include "model/timeline.h"

namespace corvane {
namespace {

constexpr double kRate = 10;  // ten samples a second: every sample is a tenth of a second

// Clips placed by hand, each with audio of its own: `level` throughout.
struct Placed {
  void add(double position, size_t samples, float level) {
    clips.push_back(std::make_unique<TimelineClip>(pugi::xml_node(), "clip", Asset{}, 0, double(samples) / kRate,
                                                   position, 1));
    audio[clips.back().get()] = std::make_unique<KeptAudio>(std::vector<float>(samples, level));
    order.push_back(clips.back().get());
  }
  ReferenceLayout layout() const {
    return layOut(order, [this](const TimelineClip* c) -> const KeptAudio& { return *audio.at(c); }, kRate);
  }
  std::vector<std::unique_ptr<TimelineClip>> clips;
  std::vector<TimelineClip*> order;
  std::map<const TimelineClip*, std::unique_ptr<KeptAudio>> audio;
};

// Three clips: one from 10 s for 2.5 s, one overlapping its end, one after
// a gap. The signal starts at the earliest and holds each clip at its place,
// brought to one loudness, summed where two overlap.
TEST(ReferenceLayout, EachClipAtItsPlaceAtOneLoudness) {
  Placed placed;
  placed.add(12.04, 10, 0.5f);  // rounds to sample 20
  placed.add(10, 25, 2.0f);
  placed.add(15, 5, 0.25f);
  const ReferenceLayout layout = placed.layout();
  EXPECT_DOUBLE_EQ(layout.start, 10);
  EXPECT_EQ(layout.length, 56);  // ceil((15.5 - 10) × 10) + 1
  ASSERT_EQ(layout.pieces.size(), 3u);
  EXPECT_EQ(layout.pieces[0].at, 20);
  EXPECT_EQ(layout.pieces[1].at, 0);
  EXPECT_EQ(layout.pieces[2].at, 50);
  const std::vector<float> signal = lay(layout, 0, layout.length);
  ASSERT_EQ(signal.size(), 56u);
  for (const auto& [i, value] : std::map<size_t, float>{{0, 1}, {19, 1}, {20, 2}, {24, 2}, {25, 1}, {29, 1}, {30, 0}, {49, 0}, {50, 1}, {54, 1}, {55, 0}})
    EXPECT_NEAR(signal[i], value, 1e-3) << "sample " << i;
  // A window of it, running past its end.
  const std::vector<float> window = lay(layout, 28, 80);
  ASSERT_EQ(window.size(), 28u);
  EXPECT_NEAR(window[0], 1, 1e-3);
  EXPECT_NEAR(window[2], 0, 1e-3);
  EXPECT_NEAR(window[22], 1, 1e-3);
}

// The covered stretches are the pieces', merged where they touch or
// overlap; a gap stays one.
TEST(ReferenceLayout, CoverageMergesWhatTouches) {
  const struct {
    const char* what;
    std::vector<std::pair<double, size_t>> clips;  // position, samples
    Spans coverage;
  } cases[] = {
      {"one clip", {{0, 10}}, {{0, 10}}},
      {"overlapping", {{0, 10}, {0.5, 10}}, {{0, 15}}},
      {"touching", {{0, 10}, {1, 10}}, {{0, 20}}},
      {"apart", {{0, 10}, {2, 10}}, {{0, 10}, {20, 30}}},
      {"placed in another order", {{5, 10}, {0, 10}, {0.8, 10}}, {{0, 18}, {50, 60}}},
      {"one inside another", {{0, 40}, {1, 5}}, {{0, 40}}},
  };
  for (const auto& c : cases) {
    Placed placed;
    for (auto [position, samples] : c.clips) placed.add(position, samples, 1);
    const ReferenceLayout layout = placed.layout();
    EXPECT_EQ(coverage(layout), c.coverage) << c.what;
    int64_t total = 0;
    for (auto [b, e] : c.coverage) total += e - b;
    EXPECT_EQ(covered(layout), total) << c.what;
  }
  EXPECT_EQ(merged({{30, 40}, {0, 10}, {10, 12}, {35, 50}}), (Spans{{0, 12}, {30, 50}}));
}

// Timeline stretches and signal spans, each into the other: samples round
// to the nearest, from the layout's start.
TEST(ReferenceLayout, StretchesAndSpans) {
  ReferenceLayout layout;
  layout.start = 100;
  EXPECT_EQ(spansOf({{100, 101}, {99.96, 100.34}}, layout, kRate), (Spans{{0, 10}, {0, 3}}));
  EXPECT_EQ(stretchesOf({{-5, 20}}, layout, kRate), (Stretches{{99.5, 102}}));
  EXPECT_EQ(spansOf(stretchesOf({{-5, 20}, {40, 41}}, layout, kRate), layout, kRate), (Spans{{-5, 20}, {40, 41}}));
}

}  // namespace
}  // namespace corvane
