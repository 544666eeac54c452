// The loops as the loader chose them for this processor (AVX2 where it has
// it) against the same source built for the baseline alone: the same bits,
// on signals of every size and scale the analysis gives them.
#define CORVANE_LOOPS_BASELINE baseline
#include "audio/vector_loops.cpp"
#undef CORVANE_LOOPS_BASELINE
#undef CORVANE_LOOPS
#undef CORVANE_EVERY_X86

#include <cstring>
#include <random>
#include <vector>

#include <gtest/gtest.h>

namespace corvane::audio {
namespace {

std::vector<float> noise(size_t n, uint32_t seed, float scale) {
  std::mt19937 rng(seed);
  std::normal_distribution<float> d(0.0f, scale);
  std::vector<float> out(n);
  for (float& x : out) x = d(rng);
  return out;
}

bool sameBits(const std::vector<float>& a, const std::vector<float>& b) {
  return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof(float)) == 0;
}

TEST(VectorLoops, EveryBuildGivesTheSameBits) {
  for (const size_t n : {size_t(1), size_t(7), size_t(8), size_t(61), size_t(4096), size_t(4097), size_t(100003)}) {
    SCOPED_TRACE(n);
    for (const float scale : {1e-6f, 1.0f, 3e4f}) {
      const std::vector<float> x = noise(2 * n, uint32_t(n), scale), r = noise(2 * n, uint32_t(n) + 1, scale);
      std::vector<float> a(2 * n), b(2 * n);
      loops::crossSpectrum(x.data(), r.data(), a.data(), n);
      baseline::crossSpectrum(x.data(), r.data(), b.data(), n);
      EXPECT_TRUE(sameBits(a, b)) << "cross-spectrum";
      a = x, b = x;  // in place, as the whole reference's match does it
      loops::crossSpectrum(a.data(), r.data(), a.data(), n);
      baseline::crossSpectrum(b.data(), r.data(), b.data(), n);
      EXPECT_TRUE(sameBits(a, b)) << "cross-spectrum in place";

      EXPECT_EQ(loops::addMagnitudes(x.data(), 1, n, 0.5), baseline::addMagnitudes(x.data(), 1, n, 0.5));
      a = x, b = x;
      loops::whiten(a.data(), 0, n, 1e-3f * scale, 0.85f);
      baseline::whiten(b.data(), 0, n, 1e-3f * scale, 0.85f);
      EXPECT_TRUE(sameBits(a, b)) << "whiten";

      EXPECT_EQ(loops::largestMagnitude(x.data(), int64_t(n)), baseline::largestMagnitude(x.data(), int64_t(n)));
      double sa = 0.25, qa = 0, sb = 0.25, qb = 0;
      loops::addSums(x.data(), int64_t(2 * n), sa, qa);
      baseline::addSums(x.data(), int64_t(2 * n), sb, qb);
      EXPECT_EQ(sa, sb);
      EXPECT_EQ(qa, qb);
    }
  }
  // The filter: outputs in runs of 16, as the decimator hands them.
  for (const size_t taps : {size_t(1), size_t(3), size_t(37), size_t(129)}) {
    SCOPED_TRACE(taps);
    const size_t outputs = 1024;
    const std::vector<float> y = noise(outputs + taps, 7, 1.0f), t = noise(taps, 8, 0.1f);
    std::vector<float> a(outputs, 0.5f), b(outputs, 0.5f);
    loops::accumulate(a.data(), y.data(), t.data(), taps, outputs);
    baseline::accumulate(b.data(), y.data(), t.data(), taps, outputs);
    EXPECT_TRUE(sameBits(a, b)) << "accumulate";
  }
}

}  // namespace
}  // namespace corvane::audio
