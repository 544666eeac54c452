// Whether placements can be trusted: no clip placed on a false peak, every
// genuine clip placed on its direct sound. The full sets live in
// bench/precision_bench.cpp; these are representative members of each.
#include <cmath>
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include "sync/sync_pipeline.h"
#include "test_sets.h"

namespace corvane {
namespace {

namespace fs = std::filesystem;
using test::Shoot;
using test::Unrelated;

// The demo shoot with its recorder cut in two: 0–20 s on lane -1, 30–42 s
// on a lane -2 of its own. The two takes share no audio; camera B overlaps
// the second. Matched against the first take alone, the second finds a
// chance peak at 14.156 s that passes the first gate.
TEST(Placement, SecondRecorderTakeIsNeverPlacedOnAChancePeak) {
  const fs::path demo = fs::path(CORVANE_SOURCE_DIR) / "examples/demo-shoot";
  std::stringstream text;
  text << std::ifstream(demo / "project.fcpxml").rdbuf();
  std::string project = text.str();
  const std::string whole =
      R"(<asset-clip ref="r5" lane="-1" offset="3600s" name="recorder" duration="42s" audioRole="dialogue"/>)";
  const size_t at = project.find(whole);
  ASSERT_NE(at, std::string::npos);
  project.replace(at, whole.size(),
                  R"(<asset-clip ref="r5" lane="-1" offset="3600s" name="recorder" duration="20s"/>)"
                  R"(<asset-clip ref="r5" lane="-2" offset="3628s" name="recorder 2" start="30s" duration="12s"/>)");

  const SyncResult r = SyncPipeline().run(project, Url::fromPath(demo, true));
  const TimelineClip& take = Shoot::clip(r, "recorder 2");
  if (take.synced)
    EXPECT_NEAR(take.position, 30.0, 0.02);
  else
    EXPECT_EQ(take.problem, "no reliable audio match");
  EXPECT_NEAR(Shoot::clip(r, "CAM_A").position, 3.517, 0.02);
  EXPECT_NEAR(Shoot::clip(r, "CAM_B").position, 11.7635, 0.02);
}

// What the check saw of each match.
struct Attempts : SyncObserver {
  void matchTried(const MatchAttempt& m) override { all.push_back(m); }
  std::vector<MatchAttempt> all;
};

// Pairs that share no sound, of every kind, among them pieces of music and
// click tracks whose whole-clip match passes the first gate: none may be
// placed.
TEST(Placement, UnrelatedSoundIsNeverPlaced) {
  const std::vector<std::pair<Unrelated, uint32_t>> pairs = {
      {Unrelated::sameVoice, 1},   {Unrelated::sameVoice, 2},     {Unrelated::music, 2},
      {Unrelated::music, 5},       {Unrelated::speechMusic, 3},   {Unrelated::humSpeech, 3},
      {Unrelated::clicks, 6},      {Unrelated::clicks, 8},        {Unrelated::disjointTakes, 3},
      {Unrelated::disjointTakes, 4}};
  int pastFirstGate = 0;
  for (auto [kind, seed] : pairs) {
    Shoot shoot("unrelated-" + std::to_string(int(kind)) + "-" + std::to_string(seed));
    test::unrelatedPair(shoot, kind, seed);
    Attempts seen;
    const SyncResult r = shoot.run(&seen);
    const TimelineClip& other = Shoot::clip(r, "Other");
    EXPECT_FALSE(other.synced) << test::unrelatedName(kind) << ", seed " << seed;
    EXPECT_EQ(other.problem, "no reliable audio match");
    for (const MatchAttempt& m : seen.all) {
      pastFirstGate += m.partsTried > 0;
      EXPECT_LT(m.partsAgreeing, 2);
    }
  }
  EXPECT_GE(pastFirstGate, 3);  // the check, not the first gate, refused these
}

// Shoots of a recorder and cameras across rooms whose first reflection often
// outweighs the direct sound, at the frame rates with the smallest and the
// largest half frame: every camera is placed on its direct sound.
TEST(Placement, CamerasLineUpOnTheirDirectSound) {
  for (uint32_t seed : {2u, 5u}) {
    Shoot shoot("direct-" + std::to_string(seed), seed == 2 ? test::FrameRate{1001, 60000} : test::FrameRate{1001, 24000});
    test::genuineShoot(shoot, seed, 60, 3, 20);
    const SyncResult r = shoot.run();
    for (const test::ShootClip& c : shoot.clips) {
      if (c.name == "Recorder") continue;
      const TimelineClip& clip = Shoot::clip(r, c.name);
      EXPECT_TRUE(clip.synced) << c.name;
      EXPECT_NEAR(clip.position, shoot.truth(c.name, "Recorder"), 0.002) << "seed " << seed << ", " << c.name;
      EXPECT_FALSE(clip.driftPpm) << c.name;
    }
  }
}

}  // namespace
}  // namespace corvane
