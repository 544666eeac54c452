#include "audio/correlator.h"

#include <fftw3.h>
#include <gtest/gtest.h>

#include <chrono>
#include <stop_token>
#include <thread>

#include "audio/inverse_power.h"
#include "audio/lag_scan.h"
#include "base/sync_error.h"
#include "test_media.h"

namespace corvane::audio {
namespace {

using test::noise;

// The clip is reference samples [offset, offset + length); a negative offset
// puts silence-free noise of its own before the reference's first sample.
std::vector<float> cut(const std::vector<float>& reference, int64_t offset, size_t length) {
  std::vector<float> clip = noise(length, 99);
  for (size_t i = 0; i < length; ++i) {
    const int64_t at = offset + int64_t(i);
    if (at >= 0 && at < int64_t(reference.size())) clip[i] = reference[size_t(at)];
  }
  return clip;
}

struct LagCase {
  const char* name;
  double rate;
  size_t refLength;
  size_t clipLength;
  int64_t offset;
  size_t transformLength;
};

void PrintTo(const LagCase& c, std::ostream* os) { *os << c.name; }

class CorrelatorLag : public testing::TestWithParam<LagCase> {};

TEST_P(CorrelatorLag, RecoversTheOffsetExactly) {
  const LagCase& c = GetParam();
  const std::vector<float> reference = noise(c.refLength, 1);
  Correlator correlator(reference, c.clipLength, c.rate);
  EXPECT_EQ(correlator.transformLength(), c.transformLength);
  const auto match = correlator.match(cut(reference, c.offset, c.clipLength));
  ASSERT_TRUE(match);
  EXPECT_EQ(match->lag, c.offset);
  EXPECT_GT(match->score, 12.0f);  // the pipeline's acceptance thresholds
  EXPECT_GT(match->ratio, 1.2f);
}

INSTANTIATE_TEST_SUITE_P(
    Signals, CorrelatorLag,
    testing::Values(LagCase{"Inside4000", 4000, 40000, 12000, 5000, 65536},
                    LagCase{"Inside2000", 2000, 20000, 6000, 5000, 32768},
                    LagCase{"Inside1000", 1000, 10000, 3000, 5000, 16384},
                    // The clip's second half is the reference's first samples.
                    LagCase{"Before4000", 4000, 40000, 12000, -6000, 65536},
                    LagCase{"Before1000", 1000, 10000, 3000, -1500, 16384},
                    // Past the end of the reference, overlapping it by 2 s.
                    LagCase{"Past2000", 2000, 20000, 6000, 16000, 32768},
                    // A reference of 0.8·n and a clip 0.7·n into it.
                    LagCase{"FarInto1000", 1000, 52428, 6000, 45875, 65536}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Correlator, ShortestClipIs17Samples) {
  const std::vector<float> reference = noise(4000, 1);
  Correlator correlator(reference, 100, 1000);
  EXPECT_FALSE(correlator.match(cut(reference, 100, 16)));
  EXPECT_TRUE(correlator.match(cut(reference, 100, 17)));
}

TEST(Correlator, NoMatchWithoutReference) {
  Correlator correlator({}, 4000, 1000);
  EXPECT_FALSE(correlator.match(noise(4000, 2)));
}

// A constant clip is all zeros once its mean is gone: nothing correlates.
TEST(Correlator, ConstantClipScoresZero) {
  Correlator correlator(noise(8000, 1), 4000, 1000);
  for (float level : {0.0f, 0.1f, -3.0f}) {
    const auto match = correlator.match(std::vector<float>(4000, level));
    ASSERT_TRUE(match);
    EXPECT_EQ(match->score, 0.0f) << level;
    EXPECT_EQ(match->ratio, 0.0f) << level;
  }
}

// The clip's first 300 samples are the reference's last 300. With 1.5 s of
// overlap required at 1000 Hz (capped to half the clip, 1000 samples), that
// lag is out of bounds; with no overlap required it is found.
TEST(Correlator, OverlapRuleBoundsTheLags) {
  const std::vector<float> reference = noise(10000, 1);
  const std::vector<float> clip = cut(reference, 9700, 2000);
  Correlator correlator(reference, clip.size(), 1000);
  const auto free = correlator.match(clip, 0);
  ASSERT_TRUE(free);
  EXPECT_EQ(free->lag, 9700);
  const auto bounded = correlator.match(clip);
  ASSERT_TRUE(bounded);
  EXPECT_LE(bounded->lag, 10000 - 1000 - 1);
  EXPECT_GE(bounded->lag, -(2000 - 1000));
  EXPECT_LT(bounded->score, 12.0f);
}

// The clip is the sum of a strong part that lines up at lag 3 and a weaker
// part that lines up at `second`. A second lag within ±e (100 samples at
// 1000 Hz) of the winner's index is excluded from the second-peak search;
// the zone does not wrap, so lag -2 (index n - 2) still counts.
TEST(Correlator, ExclusionZoneAroundTheWinner) {
  struct {
    int64_t second;
    bool excluded;
  } const cases[] = {{-2, false}, {60, true}, {103, true}, {104, false}, {150, false}};
  for (const auto& c : cases) {
    const std::vector<float> strong = noise(16000, 1), weak = noise(16000, 2, 0.75f);
    std::vector<float> reference(8000, 0.0f);
    std::vector<float> clip(4000);
    for (size_t i = 0; i < clip.size(); ++i) clip[i] = strong[i] + weak[i];
    for (int64_t i = 0; i < 4000; ++i) {
      if (i + 3 < 8000) reference[size_t(i + 3)] += strong[size_t(i)];
      if (i + c.second >= 0 && i + c.second < 8000) reference[size_t(i + c.second)] += weak[size_t(i)];
    }
    Correlator correlator(reference, clip.size(), 1000);
    const auto match = correlator.match(clip, 0);
    ASSERT_TRUE(match);
    EXPECT_EQ(match->lag, 3) << c.second;
    if (c.excluded)
      EXPECT_GT(match->ratio, 3.5f) << c.second;
    else
      EXPECT_LT(match->ratio, 2.5f) << c.second;
  }
}

// The reference spectrum survives any number of matches: every match runs
// its transforms in the correlator's working buffer only.
TEST(Correlator, RepeatedMatchesAgree) {
  const std::vector<float> reference = noise(20000, 1);
  Correlator correlator(reference, 6000, 2000);
  const auto first = correlator.match(cut(reference, 7000, 6000));
  ASSERT_TRUE(first);
  ASSERT_TRUE(correlator.match(cut(reference, -2000, 5000)));
  ASSERT_TRUE(correlator.match(noise(6000, 7)));
  const auto again = correlator.match(cut(reference, 7000, 6000));
  ASSERT_TRUE(again);
  EXPECT_EQ(again->lag, first->lag);
  EXPECT_EQ(again->score, first->score);
  EXPECT_EQ(again->ratio, first->ratio);
}

// The scan passes over runs of lags below the blocks it keeps; fed in
// pieces of any size, it must still find the best lag and the rival block a
// look at every lag finds. The noise rises along the lags, so that later
// runs beat the kept blocks, and peaks lie where a run or a piece cuts a
// block in two.
TEST(LagScan, PassingOverQuietRunsFindsWhatEveryLagFinds) {
  struct Case {
    const char* name;
    int64_t lowest, end, e;
    std::vector<int64_t> peaks;  // lags, rising in value
    int64_t piece;               // the lags fed at once
  };
  const Case cases[] = {
      {"one piece", -3000, 40000, 100, {17000, 29000}, 50000},
      {"rival after the best", -3000, 40000, 100, {29000, 17000}, 50000},
      {"pieces cutting blocks", -3000, 40000, 100, {255, 4095, 9001}, 777},
      {"best at lag 0", -500, 20000, 8, {-400, 0}, 4096},
      {"rival just outside the zone", 0, 30000, 100, {20113, 20000}, 1000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const int64_t first = c.lowest - 1000, count = c.end + 1000 - first;
    std::vector<float> values = noise(size_t(count), 3);
    for (int64_t i = 0; i < count; ++i) values[size_t(i)] *= 1.0f + float(i) / float(count);
    float height = 10;
    for (int64_t lag : c.peaks) values[size_t(lag - first)] = height, height += 1;

    LagScan scan(c.lowest, c.end, c.e);
    for (int64_t at = 0; at < count; at += c.piece)
      scan.add(first + at, values.data() + at, std::min(c.piece, count - at));
    const std::optional<Match> found = scan.result();
    ASSERT_TRUE(found);

    // Every lag looked at: the best, then the best block of g lags not
    // wholly inside its zone.
    auto at = [&](int64_t lag) { return std::fabs(values[size_t(lag - first)]); };
    const int64_t g = std::max<int64_t>(1, c.e / 8);
    int64_t best = c.lowest;
    for (int64_t l = c.lowest; l < c.end; ++l)
      if (at(l) > at(best)) best = l;
    float rivalValue = 0;
    int64_t rival = c.lowest;
    for (int64_t b = c.lowest; b < c.end; b += g) {
      const int64_t last = std::min(c.end, b + g) - 1;
      if (b >= best - c.e && last <= best + c.e) continue;
      for (int64_t l = b; l <= last; ++l)
        if (at(l) > rivalValue) rivalValue = at(l), rival = l;
    }
    EXPECT_EQ(found->lag, best);
    EXPECT_EQ(found->rival, rival);
    EXPECT_EQ(found->ratio, at(best) / rivalValue);
  }
}

// A long reference cut into segments finds what the whole transform finds:
// lags before the reference, on either side of a segment's edge, past its
// end; a clip shorter than the longest; a clip heard nowhere scores low.
TEST(Correlator, SegmentsFindWhatTheWholeFinds) {
  const std::vector<float> reference = noise(100000, 1);
  const size_t clipLength = 3000;
  Correlator whole(reference, clipLength, 1000);
  Correlator segmented(reference, clipLength, 1000, nullptr, 16384);
  ASSERT_EQ(whole.segmentCount(), 1u);
  ASSERT_EQ(segmented.transformLength(), 16384u);
  ASSERT_GT(segmented.segmentCount(), 5u);
  // The second segment owns the lags from n - 2b + 2 on, and each later one
  // n - b + 1 of them: a clip of the bound at the last lag a segment owns
  // ends on its last sample.
  const int64_t second = 16384 - 2 * int64_t(clipLength) + 2, step = 16384 - int64_t(clipLength) + 1;
  const struct {
    int64_t offset;
    size_t length;
  } cases[] = {{-1400, 3000},           {0, 3000},
               {5000, 3000},            {second - 1, 3000},
               {second, 3000},          {second + step - 1, 3000},
               {second + step, 3000},   {second + 2 * step - 1500, 3000},
               {second + 3 * step + 1, 2000}, {97000, 3000},
               {98400, 3000},           {50000, 500}};
  for (const auto& c : cases) {
    const std::vector<float> clip = cut(reference, c.offset, c.length);
    const auto a = whole.match(clip), b = segmented.match(clip);
    ASSERT_TRUE(a && b) << c.offset;
    EXPECT_EQ(b->lag, c.offset);
    EXPECT_EQ(b->lag, a->lag);
    EXPECT_GT(b->score, 12.0f) << c.offset;
    EXPECT_GT(b->ratio, 1.2f) << c.offset;
  }
  const auto stranger = segmented.match(noise(3000, 5));
  ASSERT_TRUE(stranger);
  EXPECT_LT(stranger->score, 12.0f);
  EXPECT_LT(stranger->ratio, 1.2f);
  EXPECT_FALSE(segmented.match(noise(3001, 5)));  // longer than it was cut for
}

// Matches may run on several threads at once against one reference, each
// with buffers of its own, and find what one thread finds.
TEST(Correlator, ConcurrentMatchesAgree) {
  const std::vector<float> reference = noise(60000, 1);
  // With no limit on the buffers of the matches in progress, with room for
  // one at a time (a limit below any match's), and for a few: the whole
  // reference and the one in segments share the plan cache's pool, and each
  // match comes out the same bits as alone.
  for (uint64_t limit : {UINT64_MAX, uint64_t(1), uint64_t(600'000)}) {
    SCOPED_TRACE(limit);
    PlanCache plans;
    plans.buffers().setLimit(limit);
    const Correlator whole(reference, 4000, 1000, &plans, size_t(1) << 20),
        segments(reference, 4000, 1000, &plans, 16384);
    ASSERT_EQ(whole.segmentCount(), 1u);
    ASSERT_GT(segments.segmentCount(), 2u);
    const Correlator* correlators[] = {&whole, &segments};
    auto clipOf = [&](size_t i) { return cut(reference, int64_t(i % 8) * 7000 - 1000, 4000); };
    std::vector<std::optional<Match>> alone(16), together(16);
    for (size_t i = 0; i < 16; ++i) alone[i] = correlators[i / 8]->match(clipOf(i));
    std::vector<std::thread> threads;
    for (size_t i = 0; i < 16; ++i)
      threads.emplace_back([&, i] { together[i] = correlators[i / 8]->match(clipOf(i)); });
    for (auto& t : threads) t.join();
    for (size_t i = 0; i < 16; ++i) {
      ASSERT_TRUE(alone[i] && together[i]);
      EXPECT_EQ(together[i]->lag, int64_t(i % 8) * 7000 - 1000);
      EXPECT_EQ(together[i]->score, alone[i]->score);
      EXPECT_EQ(together[i]->ratio, alone[i]->ratio);
      EXPECT_EQ(together[i]->rival, alone[i]->rival);
    }
    // The whole's buffer alone is 2^17 floats, 512 KiB: with the least
    // room, never two matches at once; with more, never past it.
    const uint64_t wholeBuffer = (whole.transformLength() + 2) * sizeof(float);
    EXPECT_LE(plans.buffers().peakTaken(), limit == 1 ? wholeBuffer : limit);
  }
}

// The pool's buffers wait for room, and come back kept for their length;
// kept ones of another length make room before anyone waits, and a wait
// ends when it is stopped.
TEST(BufferPool, WaitsForRoomKeepsAndStops) {
  BufferPool pool;
  pool.setLimit(5000 * sizeof(float));
  const size_t big[] = {3000}, small[] = {1000, 500}, other[] = {2500};
  std::optional<std::vector<FftwBuffer>> a = pool.take(big);
  ASSERT_TRUE(a && (*a)[0]);
  float* const kept = (*a)[0].get();
  std::optional<std::vector<FftwBuffer>> b = pool.take(small);  // fits beside it
  ASSERT_TRUE(b && b->size() == 2 && (*b)[0] && (*b)[1]);

  // Another 3000 does not fit while both are held: it waits until one is
  // given back, and is then given the buffer kept for that length.
  std::optional<std::vector<FftwBuffer>> c;
  std::thread waiting([&] { c = pool.take(big); });
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_FALSE(c);
  pool.give(std::move(*a), big);
  waiting.join();
  ASSERT_TRUE(c && (*c)[0]);
  EXPECT_EQ((*c)[0].get(), kept);
  EXPECT_LE(pool.peakTaken(), 4500u * sizeof(float));

  // Stopped while it waits: nothing, and nothing left taken.
  std::stop_source stop;
  std::optional<std::vector<FftwBuffer>> d = std::vector<FftwBuffer>{};
  std::thread stopped([&] { d = pool.take(big, stop.get_token()); });
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  stop.request_stop();
  stopped.join();
  EXPECT_FALSE(d);

  // Everything given back is kept (4500 floats); a length nobody kept then
  // frees what it needs room from, rather than wait for buffers no match
  // holds.
  pool.give(std::move(*b), small);
  pool.give(std::move(*c), big);
  std::optional<std::vector<FftwBuffer>> e = pool.take(other);
  ASSERT_TRUE(e && (*e)[0]);
  pool.give(std::move(*e), other);
}

// A search narrowed to some lags finds its best among them, and its rival
// too: a sound heard twice stands out within a range that holds one of the
// places, whole or in segments.
TEST(Correlator, OnlyTheLagsAskedFor) {
  std::vector<float> reference = noise(60000, 1);
  const std::vector<float> clip = cut(reference, 20000, 4000);
  std::copy(clip.begin(), clip.end(), reference.begin() + 45000);
  for (size_t largest : {size_t(1) << 20, size_t(16384)}) {
    SCOPED_TRACE(largest);
    const Correlator correlator(reference, 4000, 1000, nullptr, largest);
    const std::optional<Match> both = correlator.match(clip);
    ASSERT_TRUE(both);
    EXPECT_LT(both->ratio, 1.05f);
    // The rival is the other place, to within a block of lags in segments.
    EXPECT_NEAR(double(both->rival), both->lag == 20000 ? 45000.0 : 20000.0, 12.0);
    const std::optional<Match> later = correlator.match(clip, Correlator::kMinOverlapSeconds, {}, {{30000, 60000}});
    ASSERT_TRUE(later);
    EXPECT_EQ(later->lag, 45000);
    EXPECT_GT(later->ratio, 2.0f);
    EXPECT_GE(later->rival, 30000);
    const std::optional<Match> neither = correlator.match(clip, Correlator::kMinOverlapSeconds, {}, {{0, 10000}});
    ASSERT_TRUE(neither);
    EXPECT_LT(neither->lag, 10000);
    EXPECT_LT(neither->score, both->score / 4);
  }
}

// From kHalfLengthFrom points on, the transforms are made of a complex one
// of half the length: they give FFTW's real transforms' bins, and a round
// trip gives n times the samples, to float precision; bins 0 and n/2 are
// real.
TEST(FftPlans, HalfLengthFormIsTheRealTransform) {
  const size_t n = FftPlans::kHalfLengthFrom;
  const std::vector<float> x = noise(n, 3);
  const FftwBuffer half = allocFloats(n + 2), real = allocFloats(n + 2);
  const auto plans = makePlans(n, half.get());
  const PlanPtr byFftw = planForward(int(n), real.get());
  ASSERT_TRUE(plans && byFftw);
  std::copy(x.begin(), x.end(), half.get());
  std::copy(x.begin(), x.end(), real.get());
  plans->forward(half.get());
  fftwf_execute_dft_r2c(byFftw.get(), real.get(), reinterpret_cast<fftwf_complex*>(real.get()));
  float largest = 0, apart = 0;
  for (size_t i = 0; i < n + 2; ++i) {
    largest = std::max(largest, std::abs(real[i]));
    apart = std::max(apart, std::abs(half[i] - real[i]));
  }
  EXPECT_LT(apart, 1e-5f * largest);
  EXPECT_EQ(half[1], 0.0f);
  EXPECT_EQ(half[n + 1], 0.0f);
  plans->inverse(half.get());
  float error = 0;
  for (size_t i = 0; i < n; ++i) error = std::max(error, std::abs(half[i] / float(n) - x[i]));
  EXPECT_LT(error, 1e-5f);
}

// The measured plans the engine ships are FFTW's own wisdom: made by the
// FFTW at hand, they are taken (elsewhere the plans are estimated, slower).
TEST(FftPlans, ShippedWisdomIsTakenByTheFftwThatMadeIt) {
  const std::string_view wisdom = shippedWisdom();
  ASSERT_EQ(wisdom.substr(0, 1), "(");
  const std::string_view madeBy = wisdom.substr(1, wisdom.find(' ') - 1);  // "fftw-3.3.10"
  const std::string_view version = fftwf_version;  // "fftw-3.3.10-sse2-avx"
  if (version.substr(0, madeBy.size()) != madeBy || (version.size() > madeBy.size() && version[madeBy.size()] != '-'))
    GTEST_SKIP() << "the wisdom was made by " << madeBy << ", this is " << version;
  EXPECT_TRUE(shippedWisdomTaken());
}

// The whitening's weights: within a few float roundings of pow over every
// magnitude a spectrum's bin can have (from the floor of 1e-20 to the
// largest float), for the exponent the correlator uses and others near it.
TEST(InversePower, FollowsPowOverEveryMagnitude) {
  for (const float beta : {0.5f, 0.85f, 0.95f}) {
    double worst = 0;
    for (float x = 1e-20f; std::isfinite(x); x *= 1.00731f) {
      const double exact = std::pow(double(x), -double(beta));
      worst = std::max(worst, std::fabs(double(inversePower(x, beta)) / exact - 1));
    }
    EXPECT_LT(worst, 1e-5) << "beta " << beta;
  }
  EXPECT_EQ(inversePower(1.0f, 0.85f), 1.0f);
}

TEST(Correlator, ImpossibleLengthIsOutOfMemory) {
  try {
    Correlator correlator(noise(100, 1), size_t(1) << 40, 1000);
    FAIL() << "no error";
  } catch (const SyncError& e) {
    EXPECT_STREQ(e.what(), "not enough memory for the analysis");
  }
}

}  // namespace
}  // namespace corvane::audio
