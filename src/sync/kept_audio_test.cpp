#include "sync/kept_audio.h"

#include <gtest/gtest.h>

#include <cmath>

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

}  // namespace
}  // namespace corvane
