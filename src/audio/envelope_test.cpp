#include "audio/envelope.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace corvane::audio {
namespace {

// A bin's magnitude is rounded up to its 3 dB step: it stands for `most`,
// the loudest of its samples, when it reaches it and goes no further than
// the next step.
testing::AssertionResult standsFor(Envelope::Range r, float most) {
  const float step = std::pow(10.0f, float(Envelope::kStepDb) / 20);
  if (r.low == -r.high && r.high >= most && (r.high < most * step || r.high == 1.0f))
    return testing::AssertionSuccess();
  return testing::AssertionFailure() << "[" << r.low << ", " << r.high << "] for " << most;
}

Envelope envelopeOf(const std::vector<float>& samples, double rate, size_t piece = 0) {
  EnvelopeMaker maker(rate);
  maker.reserve(samples.size());
  if (piece == 0) piece = samples.size();
  for (size_t at = 0; at < samples.size(); at += piece)
    maker.add(std::span(samples).subspan(at, std::min(piece, samples.size() - at)));
  return maker.finish();
}

// Soft noise with one loud click: the click's bin, and no other, reaches it.
TEST(Envelope, AClickLandsInTheBinOfItsTime) {
  struct Case {
    double rate;
    size_t clickAt;  // sample
    size_t bin;      // where it must show
  };
  for (const Case& c : {Case{8000, 0, 0}, Case{8000, 15, 0}, Case{8000, 16, 1}, Case{8000, 80'017, 5001},
                        Case{1000, 1, 0}, Case{1000, 2, 1}, Case{4000, 40'000, 5000}, Case{48000, 96, 1}}) {
    std::vector<float> samples(size_t(c.rate) * 30);
    for (size_t i = 0; i < samples.size(); ++i) samples[i] = 0.05f * std::sin(0.37f * float(i));
    samples[c.clickAt] = -0.9f;
    const Envelope e = envelopeOf(samples, c.rate);
    SCOPED_TRACE(testing::Message() << c.rate << " Hz, click at " << c.clickAt);
    ASSERT_EQ(e.size(), 30u * Envelope::kBinsPerSecond);
    for (size_t b = 0; b < e.size(); ++b) {
      if (b == c.bin) {
        EXPECT_TRUE(standsFor(e.bin(b), 0.9f));
      } else {
        ASSERT_LT(e.bin(b).high, 0.075f) << "bin " << b;
      }
    }
  }
}

TEST(Envelope, HoldsEverySampleOfItsBinAndCutsDoNotMatter) {
  std::vector<float> samples(8000 * 3 + 5);
  for (size_t i = 0; i < samples.size(); ++i) samples[i] = 0.7f * std::sin(0.011f * float(i)) * std::cos(0.3f * float(i));
  const Envelope whole = envelopeOf(samples, 8000);
  for (size_t piece : {1u, 7u, 16u, 1000u, 4099u}) {
    const Envelope cut = envelopeOf(samples, 8000, piece);
    ASSERT_EQ(cut.size(), whole.size());
    for (size_t b = 0; b < whole.size(); ++b) {
      ASSERT_EQ(cut.code(b), whole.code(b)) << piece << ", bin " << b;
    }
  }
  for (size_t b = 0; b < whole.size(); ++b) {
    float most = 0;
    for (size_t i = b * 16; i < std::min(samples.size(), b * 16 + 16); ++i) most = std::max(most, std::fabs(samples[i]));
    ASSERT_TRUE(standsFor(whole.bin(b), most)) << "bin " << b;
  }
  // Two bins to a byte, and a little for the index of long spans.
  EXPECT_LE(whole.bytes(), whole.size() / 2 + whole.size() / 64 + 32);
  // A span, short or long, aligned with the index's blocks or not, gives
  // the loudest bin it touches.
  for (auto [from, to] : {std::pair{0.0, 3.0}, {0.128, 0.256}, {0.127, 0.257}, {1.0, 1.001}, {0.3, 2.9999}, {2.9, 9.0}}) {
    int most = 0;
    for (size_t b = size_t(from * 500); b < std::min(whole.size(), size_t(std::ceil(to * 500))); ++b)
      most = std::max(most, whole.code(b));
    EXPECT_EQ(whole.over(from, to).high, Envelope::level(most)) << from << " to " << to;
  }
}

// The ends and the extremes: silence, clipping, a length that ends inside a
// bin, nothing at all, and a rate that is no multiple of the bins'.
TEST(Envelope, Extremes) {
  const Envelope silence = envelopeOf(std::vector<float>(8000, 0.0f), 8000);
  ASSERT_EQ(silence.size(), 500u);
  EXPECT_EQ(silence.peak(), 0.0f);
  EXPECT_EQ(silence.over(0, 1).low, 0.0f);
  EXPECT_EQ(silence.over(0, 1).high, 0.0f);

  // Past full scale (a decoder's float output may go there) is full scale.
  std::vector<float> clipped(8000);
  for (size_t i = 0; i < clipped.size(); ++i) clipped[i] = i % 2 ? 3.0f : -3.0f;
  const Envelope loud = envelopeOf(clipped, 8000);
  EXPECT_EQ(loud.bin(0).low, -1.0f);
  EXPECT_EQ(loud.bin(499).high, 1.0f);
  // Full scale itself, and far below the lowest step, which still shows.
  EXPECT_EQ(envelopeOf(std::vector<float>(16, 1.0f), 8000).code(0), Envelope::kTop);
  EXPECT_EQ(envelopeOf(std::vector<float>(16, 1e-6f), 8000).code(0), 1);
  EXPECT_EQ(loud.peak(), 1.0f);

  // 33 samples at 8 kHz: two whole bins and one of a single sample.
  std::vector<float> odd(33, 0.0f);
  odd[32] = 0.5f;
  const Envelope part = envelopeOf(odd, 8000);
  ASSERT_EQ(part.size(), 3u);
  EXPECT_TRUE(standsFor(part.bin(2), 0.5f));
  EXPECT_EQ(part.bin(1).high, 0.0f);
  EXPECT_EQ(part.bin(3).high, 0.0f) << "beyond the end";

  EXPECT_TRUE(envelopeOf({}, 8000).empty());

  // A NaN from a broken decoder draws as nothing, not as a spike.
  std::vector<float> nan(32, 0.25f);
  nan[3] = std::nanf("");
  EXPECT_TRUE(standsFor(envelopeOf(nan, 8000).bin(0), 0.25f));

  // 44.1 kHz: 88.2 samples a bin; a sample across two bins' edge counts
  // in both, and ten seconds make 5000 bins.
  std::vector<float> cd(441'000, 0.0f);
  cd[88] = 0.5f;  // spans 1.9955 ms to 2.0181 ms
  const Envelope fromCd = envelopeOf(cd, 44100, 1000);
  ASSERT_EQ(fromCd.size(), 5000u);
  EXPECT_TRUE(standsFor(fromCd.bin(0), 0.5f));
  EXPECT_TRUE(standsFor(fromCd.bin(1), 0.5f));
  EXPECT_EQ(fromCd.bin(2).high, 0.0f);

  // Below the bins' rate, each sample fills every bin it spans.
  std::vector<float> slow(10, 0.0f);
  slow[1] = -0.5f;
  const Envelope fromSlow = envelopeOf(slow, 250);
  ASSERT_EQ(fromSlow.size(), 20u);
  EXPECT_EQ(fromSlow.bin(1).low, 0.0f);
  EXPECT_TRUE(standsFor(fromSlow.bin(2), 0.5f));
  EXPECT_TRUE(standsFor(fromSlow.bin(3), 0.5f));
  EXPECT_EQ(fromSlow.bin(4).low, 0.0f);
}

// What a pixel column shows, at every zoom: the click is in the column
// whose span holds its time, and in no other.
TEST(Envelope, APixelColumnShowsTheBinsItSpans) {
  std::vector<float> samples(8000 * 20, 0.0f);
  const size_t click = 8000 * 7 + 123;  // 7.015375 s, in bin 3507
  samples[click] = 0.8f;
  const Envelope e = envelopeOf(samples, 8000);
  const double t = double(click) / 8000;
  const double binStart = std::floor(t * Envelope::kBinsPerSecond) * Envelope::kBinSeconds;
  for (double secondsPerPixel : {0.0001, 0.0005, 0.002, 0.0031, 0.05, 1.0, 20.0 / 1200}) {
    SCOPED_TRACE(secondsPerPixel);
    const double columnOfClick = std::floor(t / secondsPerPixel);
    int lit = 0;
    for (double col = std::max(0.0, columnOfClick - 40); col < columnOfClick + 40; ++col) {
      const Envelope::Range r = e.over(col * secondsPerPixel, (col + 1) * secondsPerPixel);
      if (r.high > 0.5f) {
        ++lit;
        // A column narrower than a bin shows the whole bin it falls in.
        EXPECT_LT(col * secondsPerPixel, binStart + Envelope::kBinSeconds);
        EXPECT_GT((col + 1) * secondsPerPixel, binStart);
      }
    }
    EXPECT_GE(lit, 1);
    // A column as wide as a bin or wider: one, or two where the bin
    // straddles their edge.
    if (secondsPerPixel >= Envelope::kBinSeconds) {
      EXPECT_LE(lit, 2);
    }
  }
  EXPECT_EQ(e.over(-5, -1).high, 0.0f);
  EXPECT_EQ(e.over(25, 30).high, 0.0f);
  EXPECT_TRUE(standsFor(e.over(-5, 100), 0.8f));
  EXPECT_EQ(e.over(8, 7).high, 0.0f) << "a span that runs backwards";
}

}  // namespace
}  // namespace corvane::audio
