#include "sync/kept_audio.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <span>
#include <vector>

#include "test_media.h"

namespace corvane {
namespace {

// Loud noise, a block of silence, then noise 80 dB quieter, the last block
// part full: each sample comes back within half a step of its own block's
// scale, so the quiet stretch keeps its shape.
TEST(KeptAudio, EachBlockKeepsItsOwnDetail) {
  constexpr size_t B = KeptAudio::kBlock;
  std::vector<float> signal = test::noise(3 * B + 100, 4);
  std::fill(signal.begin() + B, signal.begin() + 2 * B, 0.0f);
  for (size_t i = 2 * B; i < signal.size(); ++i) signal[i] *= 1e-4f;
  const KeptAudio kept(signal);
  ASSERT_EQ(kept.size(), signal.size());
  const std::vector<float> back = kept.floats();
  double energy = 0;
  for (size_t b = 0; b * B < signal.size(); ++b) {
    float peak = 0;
    for (size_t i = b * B; i < std::min(signal.size(), (b + 1) * B); ++i) peak = std::max(peak, std::fabs(signal[i]));
    for (size_t i = b * B; i < std::min(signal.size(), (b + 1) * B); ++i)
      ASSERT_NEAR(back[i], signal[i], peak / 65534 * 1.01 + 1e-12) << i;
  }
  for (float v : back) energy += double(v) * v;
  EXPECT_NEAR(kept.energy(), energy, energy * 1e-6);

  // Across block edges, scaled, into a buffer that already holds sound.
  std::vector<float> out(2 * B, 1.0f);
  kept.addTo(B / 2, 2 * B, 0.5f, out.data());
  for (size_t j = 0; j < out.size(); ++j) ASSERT_FLOAT_EQ(out[j], 1.0f + 0.5f * back[B / 2 + j]) << j;

  EXPECT_EQ(KeptAudio(std::vector<float>{}).size(), 0u);
  EXPECT_EQ(KeptAudio().energy(), 0.0);
}

// Kept as a decode hands its samples over, in pieces of any size (a block
// cut anywhere, pieces of one sample, none at all between), the audio is the
// same bits as kept whole: the blocks fall where they would, each scaled by
// its own samples. The signal ends part-way through a block, and its loud
// and quiet blocks give every block its own scale.
TEST(KeptAudio, KeptPieceByPieceIsKeptWhole) {
  constexpr size_t B = KeptAudio::kBlock;
  std::vector<float> signal = test::noise(5 * B + 123, 9);
  for (size_t i = 2 * B; i < 3 * B; ++i) signal[i] *= 1e-3f;
  std::fill(signal.begin() + 3 * B, signal.begin() + 4 * B, 0.0f);
  const KeptAudio whole(signal);
  const std::vector<float> expected = whole.floats();

  const std::vector<std::vector<size_t>> cuts = {
      {signal.size()},  // all at once
      {1, B - 1, 1, B, 0, 2 * B + 7, 0},
      {B + 1, B - 2, 3, 1000},
      {B / 2},  // repeated to the end
      {1},
      {3 * B},
  };
  for (const std::vector<size_t>& pieces : cuts)
    for (size_t expectedSize : {size_t(0), signal.size(), 3 * B}) {
      KeptAudio::Writer writer(expectedSize);
      for (size_t at = 0, p = 0; at < signal.size(); ++p) {
        const size_t count = std::min(pieces[p % pieces.size()], signal.size() - at);
        writer.add(std::span<const float>(signal).subspan(at, count));
        at += count;
      }
      const KeptAudio kept = std::move(writer).finish();
      ASSERT_EQ(kept.size(), signal.size()) << pieces.size();
      const std::vector<float> back = kept.floats();
      EXPECT_EQ(std::memcmp(back.data(), expected.data(), back.size() * sizeof(float)), 0) << pieces.front();
      EXPECT_EQ(kept.energy(), whole.energy()) << pieces.front();
    }
  EXPECT_EQ(KeptAudio::Writer().finish().size(), 0u);
}

}  // namespace
}  // namespace corvane
