// Whether placements can be trusted: no clip placed on a false peak, every
// genuine clip placed on its direct sound. The full sets live in
// bench/precision_bench.cpp; these are representative members of each.
#include <unistd.h>

#include <cmath>
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include "fcpxml/fcpxml_writer.h"
#include "model/rtime.h"
#include "sync/sync_pipeline.h"
#include "test_media.h"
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
      EXPECT_FALSE(clip.drift) << c.name;
    }
  }
}

// Everything a run tells its observer, to compare two runs by.
struct Transcript : SyncObserver {
  void progress(const std::string& text, double fraction) override { lines.push_back(text + " " + std::to_string(fraction)); }
  void matchTried(const MatchAttempt& m) override {
    lines.push_back(m.clip->name + " " + std::to_string(m.pass) + " " + std::to_string(m.lag) + " " +
                    std::to_string(m.score) + " " + std::to_string(m.ratio) + " " + std::to_string(m.partsAgreeing));
  }
  std::vector<std::string> lines;
};

// Decoding and matching run on several threads; what they find, the order
// in which the run reports it and the document it writes are the same with
// one thread as with several. The recorder is long enough for the parts of
// each match to be checked in windows of the reference; one camera was
// shot elsewhere and is left where it is.
TEST(Placement, SameResultWithOneWorkerOrMany) {
  Shoot shoot("workers");
  test::genuineShoot(shoot, 7, 660, 6, 30);
  test::shotElsewhere(shoot, "Elsewhere", 7, 40, 30, 99, 3);

  std::vector<SyncResult> results;
  std::vector<Transcript> transcripts(3);
  const unsigned workers[] = {1, 2, 5};
  for (size_t i = 0; i < 3; ++i) {
    SyncPipeline::Options options;
    options.workers = workers[i];
    results.push_back(shoot.run(&transcripts[i], options));
  }
  for (const test::ShootClip& c : shoot.clips) {
    const TimelineClip& one = Shoot::clip(results[0], c.name);
    if (c.name == "Elsewhere")
      EXPECT_FALSE(one.synced);
    else
      EXPECT_NEAR(one.position, shoot.truth(c.name, "Recorder"), 0.005) << c.name;
    for (size_t i = 1; i < 3; ++i) {
      const TimelineClip& many = Shoot::clip(results[i], c.name);
      EXPECT_EQ(many.synced, one.synced) << c.name << ", " << workers[i] << " workers";
      EXPECT_EQ(many.position, one.position) << c.name << ", " << workers[i] << " workers";
      EXPECT_EQ(many.score, one.score) << c.name;
      EXPECT_EQ(many.problem, one.problem) << c.name;
    }
  }
  for (size_t i = 1; i < 3; ++i) {
    EXPECT_EQ(transcripts[i].lines, transcripts[0].lines) << workers[i] << " workers";
    EXPECT_EQ(results[i].xml, results[0].xml) << workers[i] << " workers";
  }
}

// A 20-minute camera whose clock runs 140 ppm slow slips 168 ms against the
// recorder: its whole no longer lines up at one lag and misses the first
// gate. Its short parts still line up, on a slope a clock can have, and
// place it on its direct sound. Dropped three hours from its sound, its
// parts are searched at first only where the editor's rough placement says
// it may lie, and the first pass places nothing; they are then searched
// where they were not, and place it all the same.
TEST(Placement, DriftingLongClipIsPlacedByItsParts) {
  for (const double dropped : {0.0, 3 * 3600.0}) {
    SCOPED_TRACE(dropped);
    Shoot shoot("drift-parts-" + std::to_string(int(dropped)));
    test::genuineShoot(shoot, 31, 1300, 1, 1200);
    shoot.files["cam1.mov"].mic.driftPpm = -140;
    shoot.clips[1].position += dropped;
    Attempts seen;
    const SyncResult r = shoot.run(&seen);
    const TimelineClip& clip = Shoot::clip(r, "Cam 1");
    ASSERT_EQ(seen.all.size(), dropped > 0 ? 2u : 1u);
    if (dropped > 0) {
      EXPECT_FALSE(seen.all.front().inParts);
    }
    EXPECT_EQ(seen.all.back().pass, int(seen.all.size()));
    EXPECT_TRUE(seen.all.back().inParts);
    EXPECT_GE(seen.all.back().partsAgreeing, 2);
    ASSERT_TRUE(clip.synced);
    EXPECT_NEAR(clip.position, shoot.truth("Cam 1", "Recorder"), 0.005);
    ASSERT_TRUE(clip.drift);
    EXPECT_NEAR(clip.drift->ppm(), -140, 10);
  }
}

// A minute-long clip shot elsewhere misses the gate whole and in short
// parts; once the cameras are placed, within the recorder's stretch, the
// second pass's reference covers nothing new, so the clip is not searched
// again: its verdict stands as the first pass gave it, score and all.
TEST(Placement, ClipsAreSearchedAgainOnlyOnMoreReference) {
  Shoot shoot("parts-again");
  test::genuineShoot(shoot, 12, 200, 2, 60);
  test::shotElsewhere(shoot, "Elsewhere", 3, 30, 60, 77, 5);
  Attempts seen;
  const SyncResult r = shoot.run(&seen);
  EXPECT_FALSE(Shoot::clip(r, "Elsewhere").synced);
  std::vector<MatchAttempt> tries;
  for (const MatchAttempt& m : seen.all)
    if (m.clip->name == "Elsewhere") tries.push_back(m);
  ASSERT_EQ(tries.size(), 2u);
  EXPECT_EQ(tries[1].pass, 2);
  EXPECT_TRUE(tries[0].inParts);
  EXPECT_EQ(tries[1].inParts, tries[0].inParts);
  EXPECT_EQ(tries[1].score, tries[0].score);
  EXPECT_EQ(tries[1].partsTried, tries[0].partsTried);
}

// A clip whose sound the first reference holds twice is refused. The next
// pass searches it only where the reference grew, and finds its sound a
// third time there: the places the older reference holds still count
// against that one, and the clip stays where the editor put it.
TEST(Placement, APlaceInTheOlderReferenceStillCounts) {
  const fs::path dir = fs::temp_directory_path() / ("corvane-older-rival-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  const int rate = 8000;
  const std::vector<float> song = test::roomNoise(size_t(12 * rate), 99);
  std::vector<float> scene = test::roomNoise(size_t(440 * rate), 5);
  // The first two under the room's noise, the third clean: the grown
  // stretch holds the clip's best place.
  for (int at : {20, 60, 420})
    for (size_t i = 0; i < song.size(); ++i) {
      float& s = scene[size_t(at * rate) + i];
      s = song[i] + (at < 400 ? 0.3f * s : 0.0f);
    }
  test::writeWav(dir / "rec.wav", {scene.begin(), scene.begin() + 400 * rate}, {.rate = rate});
  test::writeWav(dir / "cam.wav", {scene.begin() + 380 * rate, scene.end()}, {.rate = rate});
  test::writeWav(dir / "song.wav", song, {.rate = rate});
  const std::string project = R"(<?xml version="1.0" encoding="UTF-8"?>
<!DOCTYPE fcpxml>
<fcpxml version="1.11"><resources><format id="r1" frameDuration="1/25s"/>
  <asset id="r2" name="rec" start="0s" hasAudio="1"><media-rep kind="original-media" src="rec.wav"/></asset>
  <asset id="r3" name="cam" start="0s" hasAudio="1"><media-rep kind="original-media" src="cam.wav"/></asset>
  <asset id="r4" name="song" start="0s" hasAudio="1"><media-rep kind="original-media" src="song.wav"/></asset>
</resources><library><event name="E"><project name="P"><sequence format="r1"><spine>
  <gap offset="0s" duration="500s">
    <asset-clip ref="r2" lane="-1" offset="0s" duration="400s" name="Recorder"/>
    <asset-clip ref="r3" lane="1" offset="382s" duration="60s" name="Camera"/>
    <asset-clip ref="r4" lane="2" offset="5s" duration="12s" name="Song"/>
  </gap>
</spine></sequence></project></event></library></fcpxml>)";
  Attempts seen;
  const SyncResult r = SyncPipeline({}, &seen).run(project, Url::fromPath(dir, true));
  fs::remove_all(dir);
  EXPECT_NEAR(Shoot::clip(r, "Camera").position, 380, 0.01);
  const TimelineClip& clip = Shoot::clip(r, "Song");
  EXPECT_FALSE(clip.synced);
  EXPECT_NEAR(clip.position, 5, 0.01);
  int passes = 0;
  for (const MatchAttempt& m : seen.all) passes += m.clip == &clip;
  EXPECT_EQ(passes, 2);  // searched again once the camera was placed
}

// Clocks up to a tenth of a percent apart, the camera's or the recorder's
// (a 48.048 kHz pull-up played at 48 kHz): too far for the whole clip or
// its short parts to find a place, the clip is found at its own speed, its
// start on its direct sound, its rate measured closely enough that the
// correction brings its end in too.
TEST(Placement, ClocksATenthOfAPercentApart) {
  const struct {
    double camera, recorder;  // ppm
    double seconds;
  } cases[] = {{1000, 0, 90}, {-600, 0, 240}, {0, 1000, 90}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.camera) + " ppm camera, " + std::to_string(c.recorder) + " ppm recorder");
    Shoot shoot("clocks-" + std::to_string(int(c.camera)) + "-" + std::to_string(int(c.recorder)));
    test::genuineShoot(shoot, 44, c.seconds + 60, 1, c.seconds);
    shoot.files["cam1.mov"].mic.driftPpm = c.camera;
    shoot.files["rec.wav"].mic.driftPpm = c.recorder;
    SyncPipeline::Options options;
    options.fixDrift = true;
    const SyncResult r = shoot.run(nullptr, options);
    const TimelineClip& clip = Shoot::clip(r, "Cam 1");
    ASSERT_TRUE(clip.synced);
    EXPECT_NEAR(clip.position, shoot.truth("Cam 1", "Recorder"), 0.005);
    // Recorder seconds for each camera second, as ClockDrift counts them.
    const double truePpm = (1 - (1 + c.recorder * 1e-6) / (1 + c.camera * 1e-6)) * 1e6;
    ASSERT_TRUE(clip.drift);
    EXPECT_NEAR(clip.drift->ppm(), truePpm, 0.0005 / c.seconds * 1e6);
    EXPECT_TRUE(driftCorrected(clip, r.documents));
  }
}

// Both cameras' clocks run a tenth of a percent off the recorder's: the
// recorder is the odd clock (a 48.048 kHz pull-up played at 48 kHz), so the
// correction conforms its sound and leaves the pictures at their speed.
TEST(Placement, TheOddClockIsTheOneCorrected) {
  Shoot shoot("odd-clock");
  test::genuineShoot(shoot, 45, 200, 2, 90);
  shoot.files["rec.wav"].mic.driftPpm = 1000;
  SyncPipeline::Options options;
  options.fixDrift = true;
  const SyncResult r = shoot.run(nullptr, options);
  const TimelineClip& recorder = Shoot::clip(r, "Recorder");
  // The timeline counts the cameras' seconds, from the recorder's start.
  const double scale = 1 + 1000e-6;
  for (const char* name : {"Cam 1", "Cam 2"}) {
    const TimelineClip& camera = Shoot::clip(r, name);
    ASSERT_TRUE(camera.synced) << name;
    EXPECT_FALSE(camera.drift) << name << ": " << camera.drift->ppm();
    EXPECT_NEAR(camera.position, recorder.position + (shoot.truth(name, "Recorder") - recorder.position) / scale,
                0.005)
        << name;
  }
  ASSERT_TRUE(recorder.drift);
  EXPECT_NEAR(recorder.drift->ppm(), (1 - 1 / scale) * 1e6, 2);
  EXPECT_TRUE(driftCorrected(recorder, r.documents));
  ASSERT_FALSE(r.warnings.empty());
  EXPECT_NE(r.warnings.back().find("conformed to the cameras"), std::string::npos) << r.warnings.back();
}

// Where the written document plays `name`'s media at multicam time `x`
// (seconds), through its timeMap when it has one: media seconds.
double mediaAt(const pugi::xml_document& doc, const std::string& name, double x) {
  auto seconds = [](const char* text) { return RTime::parse(std::string_view(text))->seconds(); };
  const pugi::xml_node clip = doc.select_node(("//mc-angle/asset-clip[@name='" + name + "']").c_str()).node();
  const double offset = seconds(clip.attribute("offset").value());
  const double start = clip.attribute("start") ? seconds(clip.attribute("start").value()) : 0;
  const pugi::xml_node map = clip.child("timeMap");
  if (!map) return start + (x - offset);
  const pugi::xml_node a = map.first_child(), b = a.next_sibling();
  const double t0 = seconds(a.attribute("time").value()), v0 = seconds(a.attribute("value").value());
  const double t1 = seconds(b.attribute("time").value()), v1 = seconds(b.attribute("value").value());
  return v0 + (start + (x - offset) - t0) * (v1 - v0) / (t1 - t0);
}

// How far the camera `name`, which recorded the scene from `sceneStart` on
// a clock `ppm` fast, slips from the recorder between its first frame and
// its last as `doc` plays them, in scene time.
double slipAgainstTheRecorder(const pugi::xml_document& doc, const std::string& name, double sceneStart, double ppm) {
  const pugi::xml_node clip = doc.select_node(("//mc-angle/asset-clip[@name='" + name + "']").c_str()).node();
  const double offset = RTime::parse(std::string_view(clip.attribute("offset").value()))->seconds();
  const double length = RTime::parse(std::string_view(clip.attribute("duration").value()))->seconds();
  auto error = [&](double x) {
    const double camera = sceneStart + mediaAt(doc, name, x) / (1 + ppm * 1e-6);
    return camera - mediaAt(doc, "Recorder", x);
  };
  return error(offset + length) - error(offset);
}

// A recorder and two cameras over ten minutes: one 40 ppm fast (it runs
// 24 ms longer than the recorder), one on time. The run
// corrects drift; the same result written without correction shows what it
// corrects.
TEST(Placement, DriftIsMeasuredReportedAndCorrected) {
  Shoot shoot("drift");
  test::Scene voice;
  voice.seed = 21;
  test::Mic far = test::closeMic(5);
  far.direct = 0.6;
  far.reflections = {{0.013, 0.8}};
  shoot.files["rec.wav"] = {voice, test::closeMic(1), 0, 640};
  const std::vector<std::pair<std::string, double>> cameras = {{"Fast", 40}, {"On time", 0}};
  int lane = 1;
  for (auto [name, ppm] : cameras) {
    test::Mic mic = far;
    mic.driftPpm = ppm;
    mic.noiseSeed = uint32_t(lane) + 10;
    shoot.files[name + ".mov"] = {voice, mic, 12.5 + lane, 620};
    shoot.clips.push_back({name, lane, name + ".mov", 13.0 + lane, 600});
    ++lane;
  }
  shoot.clips.push_back({"Recorder", -1, "rec.wav", 0, 640, 0, false});
  SyncPipeline::Options options;
  options.fixDrift = true;
  const SyncResult r = shoot.run(nullptr, options);

  for (auto [name, ppm] : cameras) {
    const TimelineClip& clip = Shoot::clip(r, name);
    ASSERT_TRUE(clip.synced) << name;
    EXPECT_NEAR(clip.position, shoot.truth(name, "Recorder"), 0.005) << name;
    if (ppm == 0) {
      EXPECT_FALSE(clip.drift) << clip.drift->ppm();
      EXPECT_EQ(statusText(clip), "aligned");
      continue;
    }
    ASSERT_TRUE(clip.drift) << name;
    EXPECT_NEAR(clip.drift->ppm(), ppm, 10) << name;
    EXPECT_TRUE(driftCorrected(clip, r.documents)) << name;
    EXPECT_EQ(statusText(clip), "aligned, drifts 40 ppm (24 ms by its end)");
  }
  EXPECT_EQ(r.warnings,
            (std::vector<std::string>{
                "“Fast” drifts 40 ppm against the reference (24 ms by its end): its speed is corrected."}));

  // In each document: how far each camera slips from the recorder between
  // its first frame and its last, in scene time.
  for (bool fixed : {true, false}) {
    pugi::xml_document doc;
    ASSERT_TRUE(doc.load_string(fixed ? r.xml.c_str() : buildMulticam(*r.project, *r.reference).data.c_str()));
    for (auto [name, ppm] : cameras) {
      const double slip = slipAgainstTheRecorder(doc, name, shoot.files.at(name + ".mov").sceneStart, ppm);
      EXPECT_EQ(bool(doc.select_node(("//mc-angle/asset-clip[@name='" + name + "']/timeMap").c_str())),
                fixed && ppm != 0)
          << name;
      if (fixed || ppm == 0)
        EXPECT_NEAR(slip, 0, 0.005) << name;
      else
        EXPECT_NEAR(std::fabs(slip), 0.024, 0.005) << name;
    }
  }
}

// A recorder that split the day into two files, which share no audio: the
// second is reached through a camera that films across the split and
// overlaps it for a minute and a half. No clock drifts; a rate read from
// that overlap would be its windows' spread over 90 s, and would slide
// every clip placed through the second file, the more the farther from
// the split.
TEST(Placement, NoRateIsReadFromAnOverlapTooShortToShowIt) {
  Shoot shoot("split");
  test::Scene voice;
  voice.seed = 33;
  auto camera = [](uint32_t seed) {
    test::Mic m = test::closeMic(seed);
    m.direct = 0.6;
    m.reflections = {{0.011, 0.5}};
    m.highCut = 5000;
    m.noise = 0.02;
    m.codecKbps = 128;
    return m;
  };
  shoot.files["rec1.wav"] = {voice, test::boomMic(1), 0, 1500};
  shoot.files["rec2.wav"] = {voice, test::boomMic(2), 1500, 1400};
  shoot.files["across.mov"] = {voice, camera(3), 1410, 180};
  shoot.files["late.mov"] = {voice, camera(4), 2800, 90};
  shoot.clips = {{"Rec 1", -1, "rec1.wav", 0, 1500, 0, false},
                 {"Rec 2", -1, "rec2.wav", 1500, 1400, 0, false},
                 {"Across", 1, "across.mov", 1412, 180},
                 {"Late", 1, "late.mov", 2797, 90}};
  const SyncResult r = shoot.run();
  for (const char* name : {"Rec 2", "Across", "Late"}) {
    const TimelineClip& clip = Shoot::clip(r, name);
    ASSERT_TRUE(clip.synced) << name;
    EXPECT_FALSE(clip.drift) << name << " " << clip.drift->ppm();
    EXPECT_NEAR(clip.position, shoot.truth(name, "Rec 1"), 0.001) << name;
  }
}

}  // namespace
}  // namespace corvane
