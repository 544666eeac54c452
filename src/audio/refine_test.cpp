#include "audio/refine.h"

#include <gtest/gtest.h>

#include "test_media.h"
#include "test_scenes.h"

namespace corvane::audio {
namespace {

using test::kSceneRate;

// A voice in a room: the clip hears it through `mic` from scene time 10 s,
// the reference stretch from scene time 9.9 s, close up (or on a boom). The
// clip's direct sound lines up with reference sample 0.1 × 8000 = 800.
struct RoomCase {
  const char* what;
  test::Mic mic;
  bool reflectionWins;  // the strongest peak is a reflection's
  test::Mic reference = {};
};

test::Mic room(double direct, std::vector<std::pair<double, double>> reflections, double reverb = 0) {
  test::Mic m;
  m.direct = direct;
  m.reflections = std::move(reflections);
  m.reverb = reverb;
  m.rt60 = 0.8;
  m.noise = 0.004;
  return m;
}

// A lavalier: the direct sound alone, and little noise.
test::Mic dry() {
  test::Mic m = room(1.0, {});
  m.noise = 0.001;
  return m;
}

// A recorder on a stand, its noise filling its pauses as a room's does.
test::Mic roomy(test::Mic m) {
  m.noise = 0.012;
  return m;
}

TEST(Refine, FindsTheDirectSoundToAFractionOfASample) {
  const std::vector<RoomCase> cases = {
      {"direct sound only", room(1.0, {}), false},
      {"a weaker reflection", room(1.0, {{0.012, 0.5}}), false},
      {"a reflection stronger than the direct sound", room(0.5, {{0.015, 0.9}}), true},
      {"two strong reflections and a tail", room(0.45, {{0.009, 0.8}, {0.021, 0.7}}, 0.5), true},
      {"a reflection of opposite sign", room(0.6, {{0.011, -1.0}}), true},
      {"a far wall's reflection outweighs the direct sound", room(0.5, {{0.011, 0.6}, {0.037, -0.9}}), true},
      {"the reference's own floor reflection", room(0.5, {{0.015, 0.9}}), true, room(1.0, {{0.008, 0.2}}, 0.1)},
      // A dry close microphone against a reference that hears the room:
      // the reference's paths line up after the direct sound, so the
      // earliest strong one is it, not the latest.
      {"a dry clip, the reference across the room", dry(), false, room(0.7, {{0.004, 0.55}, {0.018, 0.4}}, 0.5)},
      {"a dry clip, the reference's floor outweighs its direct sound", dry(), true,
       room(0.5, {{0.004, 0.9}, {0.021, -0.35}}, 0.5)},
      // Both hear the room: whose room the paths are in, their delay says.
      {"both across the room, the clip's reflection outweighs its direct sound", room(0.5, {{0.02, 0.9}}, 0.5), true,
       roomy(room(0.9, {{0.006, 0.3}}, 0.5))},
  };
  test::Scene voice;
  voice.seed = 5;
  for (const RoomCase& c : cases) {
    const std::vector<float> reference = test::record(voice, c.reference, 9.9, size_t(6.2 * kSceneRate));
    const std::vector<float> clip = test::record(voice, c.mic, 10.0, size_t(6 * kSceneRate));
    const std::optional<Refinement> r = refineLag(reference, clip, kSceneRate, 0, 1600);
    ASSERT_TRUE(r) << c.what;
    EXPECT_NEAR(r->lag, 800, 0.3) << c.what;
    EXPECT_EQ(r->beforeStrongest, c.reflectionWins) << c.what;
  }
}

// A camera across the room against a reference that falls near silence in
// its pauses: a lavalier, or a recorder in a quiet room, whose own room's
// path behind its direct sound lines up behind the camera's direct sound,
// where the camera's direct sound is looked for when its reflection is the
// strongest. The delay between the two paths says whose room each is in:
// the recorder's path is passed over however dry the recorder reads. When
// the camera's direct sound is the strongest and the recorder is not surely
// dry, its direct sound might itself lie hidden under its room, and the
// refinement says it may be either's.
TEST(Refine, APathBehindTheStrongestIsToldToBeEitherSidesByItsDelay) {
  test::Mic reflected = room(0.5, {{0.012, 0.9}}, 0.5), direct = room(1.0, {{0.007, 0.5}}, 0.5);
  reflected.noise = direct.noise = 0.03;
  // A recorder whose own path 19 ms behind its direct sound is `path` of it.
  const auto recorder = [](double path, double reverb, double noise) {
    test::Mic m = room(0.9, {{0.019, path}}, reverb);
    m.noise = noise;
    return m;
  };
  const test::Mic quiet = recorder(0.5, 0.15, 0.0045), quietStronger = recorder(0.8, 0.15, 0.0045),
                  stiller = recorder(0.8, 0.05, 0.001);
  struct Case {
    const char* what;
    test::Mic camera, reference;
    double quietest, loudest;  // where the reference's quiet moments lie against its loud ones
    bool amongEchoes;
  };
  const std::vector<Case> cases = {
      {"a lavalier, the camera's reflection strongest", reflected, dry(), 0.0, 0.03, false},
      {"a recorder in a quiet room, the camera's reflection strongest", reflected, quiet, 0.03, 0.06, false},
      {"a recorder in a quiet room, the camera's direct sound strongest", direct, quietStronger, 0.03, 0.06, true},
      {"a recorder as dry as a lavalier, the camera's direct sound strongest", direct, stiller, 0.0, 0.03, false},
  };
  test::Scene voice;
  voice.seed = 5;
  for (const Case& c : cases) {
    const std::vector<float> clip = test::record(voice, c.camera, 10.0, size_t(6 * kSceneRate));
    const std::vector<float> reference = test::record(voice, c.reference, 9.9, size_t(6.2 * kSceneRate));
    const double quiet = quietOverLoud(reference, kSceneRate);
    EXPECT_GE(quiet, c.quietest) << c.what;
    EXPECT_LT(quiet, c.loudest) << c.what;
    const std::optional<Refinement> r = refineLag(reference, clip, kSceneRate, 0, 1600);
    ASSERT_TRUE(r) << c.what;
    EXPECT_NEAR(r->lag, 800, 0.3) << c.what;
    EXPECT_EQ(r->amongEchoes, c.amongEchoes) << c.what;
  }
}

TEST(Refine, BetweenSamples) {
  // Band-limited noise at twice the rate: its even samples are the
  // reference, its odd ones from 33 on the clip, which so starts 16.5
  // samples into the reference.
  std::vector<float> twice = test::noise(size_t(2 * 5 * kSceneRate), 17);
  test::Biquad a = test::Biquad::make(0, 3400, 0.707, 2 * kSceneRate), b = a;
  for (float& v : twice) v = b(a(v));
  std::vector<float> reference, clip;
  for (size_t i = 0; i < twice.size(); ++i) (i % 2 == 0 ? reference : clip).push_back(twice[i]);
  clip.erase(clip.begin(), clip.begin() + 16);
  clip.resize(size_t(4 * kSceneRate));
  const std::optional<Refinement> r = refineLag(reference, clip, kSceneRate, 0, 400);
  ASSERT_TRUE(r);
  EXPECT_NEAR(r->lag, 16.5, 0.1);
}

TEST(Refine, NothingClearInUnrelatedSoundOrSilence) {
  test::Scene a, b;
  a.seed = 3;
  b.seed = 4;
  const std::vector<float> reference = test::record(a, test::Mic{}, 0, size_t(6.2 * kSceneRate));
  const std::vector<float> other = test::record(b, test::Mic{}, 0, size_t(6 * kSceneRate));
  EXPECT_FALSE(refineLag(reference, other, kSceneRate, 0, 1600));
  const std::vector<float> silence(size_t(6 * kSceneRate), 0.0f);
  EXPECT_FALSE(refineLag(reference, silence, kSceneRate, 0, 1600));
}

}  // namespace
}  // namespace corvane::audio
