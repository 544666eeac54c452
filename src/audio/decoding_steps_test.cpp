#include "audio/decoding_steps.h"

#include <gtest/gtest.h>

#include <cmath>

namespace corvane::audio {
namespace {

TEST(DecodingSteps, StartAndCount) {
  EXPECT_EQ(clampStart(-2.0), 0.0);
  EXPECT_EQ(clampStart(std::nan("")), 0.0);
  EXPECT_EQ(clampStart(3.5), 3.5);

  EXPECT_EQ(expectedCount(1.0), 8000);
  EXPECT_EQ(expectedCount(0.05), 400);  // the duration asked for, not a 0.1 s floor
  EXPECT_EQ(expectedCount(-1.0), 0);
  EXPECT_EQ(expectedCount(std::nan("")), 0);
  EXPECT_EQ(expectedCount(1e300), 1000000000000000);
  // Halves round away from zero: 0.0000625 s is exactly half a sample.
  EXPECT_EQ(secondsToSamples(0.0000625), 1);
  EXPECT_EQ(secondsToSamples(-0.0000625), -1);
}

// Buffers of one stream whose samples count up from 1, so the mix shows which
// delivered sample landed where.
struct AlignCase {
  const char* name;
  double start;
  int64_t expected;
  double firstTime;            // presentation time of the first buffer
  std::vector<size_t> buffers;  // sample counts, in order
  size_t zeros;                 // leading silence expected
  float firstKept;              // first delivered sample kept
  size_t length;                // mix length expected
};

void PrintTo(const AlignCase& c, std::ostream* os) { *os << c.name; }

class StreamAlignment : public testing::TestWithParam<AlignCase> {};

TEST_P(StreamAlignment, LinesFirstBufferUpWithStart) {
  const AlignCase& c = GetParam();
  StreamAligner aligner(c.start, c.expected);
  std::vector<float> mix;
  float next = 1;
  double time = c.firstTime;
  for (size_t count : c.buffers) {
    std::vector<float> buffer(count);
    for (float& s : buffer) s = next++;
    aligner.add(time, buffer, mix);
    time = std::nan("");  // later buffer times must not matter
  }
  ASSERT_EQ(mix.size(), c.length);
  for (size_t j = 0; j < c.zeros; ++j) ASSERT_EQ(mix[j], 0.0f) << "at " << j;
  for (size_t j = c.zeros; j < mix.size(); ++j) ASSERT_EQ(mix[j], c.firstKept + float(j - c.zeros)) << "at " << j;
  EXPECT_EQ(aligner.full(), c.length == size_t(c.expected));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, StreamAlignment,
    testing::Values(
        AlignCase{"OnTime", 0, 20000, 0.0, {3000, 3000}, 0, 1, 6000},
        AlignCase{"UnknownTime", 5, 20000, std::nan(""), {3000}, 0, 1, 3000},
        AlignCase{"QuarterSecondLate", 10, 20000, 10.25, {1000, 1000}, 2000, 1, 4000},
        AlignCase{"LateByMoreThanTheStretch", 0, 1500, 0.25, {1000}, 1500, 0, 1500},
        AlignCase{"LateWithEmptyFirstBuffer", 0, 20000, 0.25, {0, 500}, 2000, 1, 2500},
        AlignCase{"EarlyDropAcrossBuffers", 1, 20000, 0.9, {300, 300, 300, 300}, 0, 801, 400},
        AlignCase{"EarlyDropsWholeStream", 1, 20000, 0.0, {3000, 3000}, 0, 0, 0},
        AlignCase{"MoreThanAskedStopsAtN", 0, 4500, 0.0, {4000, 4000}, 0, 1, 4500}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(DecodingSteps, AlignersSumStreamsAtUnitGain) {
  std::vector<float> mix;
  StreamAligner a(2.0, 8000), b(2.0, 8000);
  a.add(2.0, std::vector<float>(6000, 1.0f), mix);
  b.add(2.5, std::vector<float>(6000, 2.0f), mix);  // starts 4000 samples later
  a.add(0, std::vector<float>(6000, 1.0f), mix);
  ASSERT_EQ(mix.size(), 8000u);
  EXPECT_EQ(mix[3999], 1.0f);
  EXPECT_EQ(mix[4000], 3.0f);
  EXPECT_EQ(mix[7999], 3.0f);
  EXPECT_TRUE(a.full());
  EXPECT_TRUE(b.full());
}

TEST(DecodingSteps, FinishTrimsThenRequiresMoreThan4000) {
  struct {
    size_t have;
    int64_t expected;
    bool ok;
    size_t length;
  } const cases[] = {
      {4000, 8000, false, 4000}, {4001, 8000, true, 4001}, {9000, 8000, true, 8000},
      {4800, 4000, false, 4000},  // trimmed before the length check
      {800, 400, false, 400},     // 0.05 s asked for
  };
  for (const auto& c : cases) {
    std::vector<float> samples(c.have, 0.5f);
    const AudioStatus status = finishSamples(samples, c.expected);
    EXPECT_EQ(status.ok(), c.ok) << c.have << " of " << c.expected;
    EXPECT_EQ(samples.size(), c.length) << c.have << " of " << c.expected;
    EXPECT_EQ(status.message(), c.ok ? "" : "audio too short or empty");
  }
}

}  // namespace
}  // namespace corvane::audio
