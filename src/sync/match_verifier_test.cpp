// The verifier on signals made here: noise stands for recorded sound, since
// it matches itself at one lag only, like speech in a room.
#include "sync/match_verifier.h"

#include <cmath>

#include <gtest/gtest.h>

#include "test_media.h"

namespace corvane {
namespace {

constexpr double kRate = 4000;

// A pass's reference of one recording laid from its sample 0, and a
// correlator that holds it.
struct Pass {
  explicit Pass(std::vector<float> signal, size_t longestClip)
      : reference(std::move(signal)), kept(reference), correlator(reference, longestClip, kRate) {
    layout.length = int64_t(reference.size());
    layout.pieces.push_back({&kept, 0, 1.0f});
  }
  MatchVerifier verifier() const { return MatchVerifier(correlator, layout, kRate); }

  std::vector<float> reference;
  KeptAudio kept;
  audio::Correlator correlator;
  ReferenceLayout layout;
};

std::vector<float> slice(const std::vector<float>& s, double from, double seconds) {
  return {s.begin() + int64_t(from * kRate), s.begin() + int64_t((from + seconds) * kRate)};
}

// As a clock `ppm` fast hears `seconds` of `s` from `from`.
std::vector<float> drifting(const std::vector<float>& s, double from, double seconds, double ppm) {
  return test::drifting(s, kRate, from, seconds, ppm);
}

TEST(MatchVerifier, GenuineClipsPartsAgree) {
  const Pass pass(test::roomNoise(size_t(60 * kRate), 1), size_t(20 * kRate));
  const std::vector<float> clip = slice(pass.reference, 25, 20);
  const Verdict v = pass.verifier().verify(clip);
  ASSERT_TRUE(v.match);
  EXPECT_EQ(v.match->lag, int64_t(25 * kRate));
  EXPECT_FALSE(v.inParts);
  EXPECT_EQ(v.check.tried, MatchVerifier::kMostShortParts);  // 20 s: parts of about 2 s, four at most
  EXPECT_EQ(v.check.agreeing, MatchVerifier::kMostShortParts);
  EXPECT_TRUE(v.accepted());
}

// A lag the whole would have found by chance: each part finds its own true
// place, far from it, so none agrees and the match is refused.
TEST(MatchVerifier, ChancePeaksPartsDisagree) {
  const Pass pass(test::roomNoise(size_t(60 * kRate), 2), size_t(20 * kRate));
  const std::vector<float> clip = slice(pass.reference, 25, 20);
  const MatchVerifier verifier = pass.verifier();
  for (double wrong : {3.0, 24.9, 25.2, 38.0}) {
    const PartsCheck check = verifier.checkParts(clip, int64_t(wrong * kRate));
    EXPECT_GE(check.tried, 2) << wrong;
    EXPECT_EQ(check.agreeing, 0) << wrong;
  }
  // Sound the reference never heard passes nothing.
  const Verdict stranger = verifier.verify(test::roomNoise(size_t(20 * kRate), 3));
  EXPECT_FALSE(stranger.accepted());
}

// Parts are cut from the stretch of the clip that the reference covers at
// the lag: a clip that runs past the reference's end is confirmed by what
// lies on it; one with too little on it cannot be.
TEST(MatchVerifier, ClipTheReferenceCoversOnlyInPart) {
  const std::vector<float> scene = test::roomNoise(size_t(90 * kRate), 4);
  const Pass pass(slice(scene, 0, 40), size_t(40 * kRate));
  const MatchVerifier verifier = pass.verifier();
  const struct {
    double start;    // where the clip starts in the scene
    int agreeing;    // parts that find its lag
  } cases[] = {{30, 4}, {35, 2}, {38.5, 0}};
  for (const auto& c : cases) {
    const std::vector<float> clip = slice(scene, c.start, 40);
    const PartsCheck check = verifier.checkParts(clip, int64_t(c.start * kRate));
    EXPECT_EQ(check.agreeing, c.agreeing) << c.start;
    if (c.agreeing == 0) {
      EXPECT_EQ(check.tried, 0) << c.start;  // 1.5 s covered: too little for two parts
    }
  }
}

// A long clip whose clock drifts 120 ppm: its whole slips by 72 lags and
// smears its peak, but its short parts, each slipping a lag or two, lie on
// one line that starts where the clip does. So they do when matched through
// a transform made for their own length, as a pass matches them.
TEST(MatchVerifier, DriftingClipsShortPartsLieOnOneLine) {
  const std::vector<float> scene = test::roomNoise(size_t(200 * kRate), 5);
  const double start = 30;
  const std::vector<float> clip = drifting(scene, start, 150, 120);
  const Pass pass(scene, clip.size());
  const audio::Correlator forParts(pass.reference, size_t(MatchVerifier::kDriftPartSamples), kRate);
  ASSERT_LT(forParts.transformLength(), pass.correlator.transformLength());
  const MatchVerifier throughParts(pass.correlator, pass.layout, kRate, nullptr, {}, 0,
                                   [&]() -> const audio::Correlator& { return forParts; });
  for (const MatchVerifier& verifier : {pass.verifier(), throughParts}) {
    const Verdict v = verifier.matchInParts(clip);
    EXPECT_TRUE(v.inParts);
    EXPECT_EQ(v.check.tried, MatchVerifier::kDriftParts);
    EXPECT_GE(v.check.agreeing, 4);
    ASSERT_TRUE(v.accepted());
    EXPECT_NEAR(double(v.match->lag) / kRate, start, 0.005);

    // Unrelated sound of the same length lines up nowhere.
    const Verdict stranger = verifier.matchInParts(test::roomNoise(clip.size(), 6));
    EXPECT_FALSE(stranger.accepted());
    EXPECT_LT(stranger.check.agreeing, MatchVerifier::kPartsToConfirm);
  }
}

// A long drifting clip the reference holds only in its middle: the parts on
// that audio are tried first, so the ends, which find nothing, cannot end
// the search before the middle places it.
TEST(MatchVerifier, ShortPartsOnCoveredAudioFirst) {
  const std::vector<float> scene = test::roomNoise(size_t(200 * kRate), 8);
  const double start = 20;
  const std::vector<float> clip = drifting(scene, start, 120, 80);  // six parts of 20 s
  const Pass pass(slice(scene, start + 40, 40), clip.size());      // the clip's 40 s … 80 s
  const int64_t wholeLag = int64_t(-40 * kRate);
  const Verdict blind = pass.verifier().matchInParts(clip);
  EXPECT_FALSE(blind.accepted());  // ends first: three parts find nothing, and the search stops
  const Verdict v = pass.verifier().matchInParts(clip, wholeLag);
  ASSERT_TRUE(v.accepted());
  EXPECT_NEAR(double(v.match->lag) / kRate, -40, 0.005);
}

}  // namespace
}  // namespace corvane
