#include "audio/decimate.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <numbers>
#include <numeric>

namespace corvane::audio {
namespace {

TEST(Decimation, TapsAreASymmetricUnitGainLowPass) {
  for (int d : {1, 2, 4, 8}) {
    const std::vector<float> taps = decimationTaps(d);
    ASSERT_EQ(taps.size(), size_t(16 * d + 1)) << d;
    EXPECT_NEAR(std::accumulate(taps.begin(), taps.end(), 0.0), 1.0, 1e-6) << d;
    for (size_t i = 0; i < taps.size(); ++i) EXPECT_FLOAT_EQ(taps[i], taps[taps.size() - 1 - i]) << d;
    // The centre tap of a windowed sinc at cutoff fc is 2·fc before normalising.
    const auto centre = std::max_element(taps.begin(), taps.end());
    EXPECT_EQ(centre - taps.begin(), 8 * d);
  }
}

TEST(Decimation, OutputCounts) {
  struct {
    size_t in;
    int factor;
    size_t out;
  } const cases[] = {{10000, 2, 4984}, {33, 2, 0}, {34, 2, 1}, {35, 2, 2}, {129, 8, 0}, {137, 8, 2}, {100, 1, 84}};
  for (const auto& c : cases)
    EXPECT_EQ(decimate(std::vector<float>(c.in, 1.0f), c.factor).size(), c.out)
        << c.in << " by " << c.factor;
}

std::vector<float> tone(double hz, size_t count) {
  std::vector<float> x(count);
  for (size_t i = 0; i < count; ++i) x[i] = float(std::sin(2 * std::numbers::pi * hz * double(i) / 8000.0));
  return x;
}

double rms(const std::vector<float>& x, size_t skip) {
  double sum = 0;
  for (size_t i = skip; i < x.size(); ++i) sum += double(x[i]) * x[i];
  return std::sqrt(sum / double(x.size() - skip));
}

// The filter passes what the lower rate can carry and stops what would fold
// back into it.
TEST(Decimation, PassesTheBandAndRejectsAliases) {
  for (int d : {2, 4, 8}) {
    const double outRate = 8000.0 / d;
    const auto passed = decimate(tone(0.2 * outRate, 16000), d);
    const auto stopped = decimate(tone(0.75 * outRate, 16000), d);
    EXPECT_NEAR(rms(passed, 0), std::sqrt(0.5), 0.01) << d;
    EXPECT_LT(rms(stopped, 0), std::sqrt(0.5) * 0.01) << d;  // below -40 dB
  }
}

// Output k is centred on input k·D + 8·D: an impulse there peaks at output k.
TEST(Decimation, DelayIsEightOutputSamples) {
  for (int d : {1, 2, 8}) {
    std::vector<float> x(4000, 0.0f);
    x[size_t(8 * d + 20 * d)] = 1.0f;
    const auto y = decimate(x, d);
    EXPECT_EQ(std::max_element(y.begin(), y.end()) - y.begin(), 20) << d;
  }
}

// A decoder hands the decimator whatever each frame gives: any way of
// cutting the signal into pieces yields the very samples of the whole.
TEST(Decimation, InPiecesGivesTheWhole) {
  std::vector<float> x(200000);
  uint32_t seed = 1;
  for (float& v : x) v = float((seed = seed * 1664525u + 1013904223u) >> 8) / float(1 << 24) - 0.5f;
  const struct {
    size_t count;
    size_t piece;  // 0: pieces of changing size
  } cases[] = {{200000, 1}, {200000, 1024}, {200000, 10000}, {200000, 0}, {200000, 200000}, {40, 7}, {0, 0}};
  for (int d : {1, 2, 8})
    for (const auto& c : cases) {
      const std::vector<float> whole(x.begin(), x.begin() + ptrdiff_t(c.count));
      Decimator decimator(d, c.count);
      for (size_t at = 0, n = 1; at < c.count; at += n, n = n * 7 % 5003 + 1) {
        if (c.piece) n = c.piece;
        n = std::min(n, c.count - at);
        decimator.add(std::span<const float>(whole).subspan(at, n));
      }
      EXPECT_EQ(decimator.added(), c.count);
      EXPECT_EQ(decimator.finish(), decimate(whole, d)) << c.count << " in pieces of " << c.piece << " by " << d;
    }
}

// The direct decimation from a decoder's rate: one output for every factor
// input samples, the last at the last multiple of the factor, however the
// input comes in; a click at input sample k·factor lands on output k.
TEST(Decimation, CentredOnItsInput) {
  for (int d : {2, 6, 12})
    for (bool lowBand : {false, true})
      for (size_t count : {size_t(1), size_t(95), size_t(96), size_t(97), size_t(50000)}) {
        std::vector<float> x(count, 0.0f);
        const size_t click = count / 2 / size_t(d) * size_t(d);
        x[click] = 1.0f;
        std::vector<float> whole, pieces;
        CentredDecimator all(d, lowBand), cut(d, lowBand);
        all.add(x, whole);
        all.finish(whole);
        for (size_t at = 0, n = 1; at < count; at += n, n = n * 7 % 4099 + 1)
          cut.add(std::span<const float>(x).subspan(at, std::min(n, count - at)), pieces);
        cut.finish(pieces);
        EXPECT_EQ(whole.size(), (count + size_t(d) - 1) / size_t(d)) << count << " by " << d;
        EXPECT_EQ(pieces, whole) << count << " by " << d;
        EXPECT_EQ(std::max_element(whole.begin(), whole.end()) - whole.begin(), ptrdiff_t(click) / d) << count;
      }
}

}  // namespace
}  // namespace corvane::audio
