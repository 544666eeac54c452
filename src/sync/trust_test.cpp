// Clips whose whole matches well but whose place, drift or confidence has
// been wrong: each must be placed within 5 ms of its direct sound, report
// no drift its clock does not have, and, when it was decided on less than a
// clip normally has, say so by a confidence below high.
#include <cmath>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "sync/sync_pipeline.h"
#include "sync/sync_result.h"
#include "test_encoded.h"
#include "test_sets.h"

namespace corvane {
namespace {

using test::Shoot;

struct TrustCase {
  const char* name;
  void (*layOut)(Shoot&);
  /// Files written as real media, each in its own rate and codec; none: the
  /// shoot plays through the pipeline's audio seam.
  std::map<std::string, test::Encoding> files;
  /// Each must be placed within 5 ms of its direct sound, without a drift.
  std::vector<std::string> clips;
  /// Decided on less than a clip's parts can confirm: rated medium at most.
  bool decidedOnLess = false;
};

void PrintTo(const TrustCase& c, std::ostream* os) { *os << c.name; }

// An interview on one clock: a recorder on a stand that hears the room
// (96 kHz, 24 bits), a backup recorder as 44.1 kHz MP3, an 18-s lavalier
// as 48 kHz FLAC, dry, and two cameras with AAC. The lavalier's whole
// lines up on its direct sound; its refinement against the recorder took
// a reflection of the room for it and made a drift of two windows that
// disagreed.
void lavalierBesideMp3Backup(Shoot& shoot) { test::interviewShoot(shoot, 5, 18, test::CloseMic::lavalier); }

// Two microphones of one recording, the second cut into clips of 2.9 and
// 2.94 s: too short for two parts of 1.5 s each, so no part could confirm
// them, though their wholes stand clear.
void clipsOf2_9Seconds(Shoot& shoot) { test::shortClipsShoot(shoot, 19, 2.9, 4); }
void clipsOf2_94Seconds(Shoot& shoot) { test::shortClipsShoot(shoot, 19, 2.94, 4); }

// A camera 5 m away in a reverberant room, against a boom whose takes are
// split on two lanes, the camera across the split.
void reverberantCameraAcrossSplit(Shoot& shoot) {
  test::reverberantShoot(shoot, 26, 0.6, 5, test::SplitTakes::apart, true, true);
}

class Trust : public testing::TestWithParam<TrustCase> {};

TEST_P(Trust, PlacedOnItsDirectSoundWithoutADriftItHasNot) {
  const TrustCase& c = GetParam();
  Shoot shoot(std::string("trust-") + c.name);
  c.layOut(shoot);
  std::optional<SyncResult> r;
  if (c.files.empty()) {
    r = shoot.run();
  } else {
    if (!test::haveFfmpegTool()) GTEST_SKIP() << "the ffmpeg tool is needed to make media";
    const std::string project = shoot.project();
    ASSERT_TRUE(test::encodeShoot(shoot, c.files));
    r = SyncPipeline().run(project, Url::fromPath(shoot.folder(), true));
  }
  std::string anchor;
  for (const auto& angle : r->project->angles)
    for (const auto& clip : angle->clips)
      if (clip->isReference) anchor = clip->name;
  for (const std::string& name : c.clips) {
    const TimelineClip& clip = Shoot::clip(*r, name);
    const std::string seen = name + " (score " + std::to_string(clip.score) + ", ratio " + std::to_string(clip.ratio) +
                             ", " + confidenceWord(clip) + " confidence)";
    ASSERT_TRUE(clip.synced) << seen << ": " << clip.problem.value_or("") << " (" << clip.refusal.value_or("") << ")";
    EXPECT_NEAR(clip.position, shoot.truth(name, anchor), 0.005) << seen;
    EXPECT_FALSE(clip.drift) << seen << " drifts " << clip.drift->ppm() << " ppm";
    if (c.decidedOnLess) {
      EXPECT_NE(clip.confidence, Confidence::high) << name;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(
    Clips, Trust,
    testing::Values(TrustCase{"LavalierBesideMp3Backup",
                              lavalierBesideMp3Backup,
                              {{"rec.wav", test::kWav96k24},
                               {"backup.mp3", test::kMp3At44k},
                               {"close.flac", test::kFlac48k},
                               {"cam1.mov", test::kCameraAac},
                               {"cam2.mov", test::kCameraAac}},
                              {"Close"}},
                    TrustCase{"ClipsOf2_9Seconds", clipsOf2_9Seconds, {}, {"Clip 1", "Clip 2", "Clip 3", "Clip 4"}, true},
                    TrustCase{"ClipsOf2_94Seconds", clipsOf2_94Seconds, {}, {"Clip 1", "Clip 2", "Clip 3", "Clip 4"}, true},
                    TrustCase{"ReverberantCameraAcrossSplitTakes", reverberantCameraAcrossSplit, {}, {"Cam"}, true}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace corvane
