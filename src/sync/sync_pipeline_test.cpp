#include "fcpxml/fcpxml_reader.h"
#include "sync/sync_pipeline.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <fstream>
#include <map>
#include <mutex>
#include <tuple>

#include "base/sync_error.h"
#include "sync/sync_result.h"
#include "test_media.h"

namespace corvane {
namespace {

namespace fs = std::filesystem;

constexpr double kRate = 4000;  // the analysis rate of short projects
constexpr double kFrame = 0.04; // 25 fps

// Every media file is a stretch of one recorded scene (white noise at the
// analysis rate) starting at a known scene time.
using test::noise;

struct File {
  double sceneStart;  // where the file's first sample lies in its scene
  uint32_t scene = 1; // which scene it recorded; another number is unrelated sound
  bool hasAudio = true;
  bool exists = true;
  bool silent = false;  // digital silence, the length of the stretch
};

struct ClipSpec {
  std::string name;
  int lane;
  std::string file;
  double position;  // rough position on the input timeline
  double duration;
  bool video = true;
  double fileStart = 0;
};

class Pipeline : public ::testing::Test {
 protected:
  void SetUp() override {
    folder = fs::temp_directory_path() / ("corvane-pipeline-" + std::to_string(::getpid()) + "-" +
                                          ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::create_directories(folder);
  }
  void TearDown() override { fs::remove_all(folder); }

  std::string Project(const std::vector<ClipSpec>& clips) {
    std::string resources = R"(<resources><format id="r1" frameDuration="1/25s"/>)";
    std::map<std::string, std::string> ids;
    for (const auto& c : clips) {
      if (ids.contains(c.file + (c.video ? "v" : "a"))) continue;
      std::string id = "r" + std::to_string(ids.size() + 2);
      ids[c.file + (c.video ? "v" : "a")] = id;
      resources += "<asset id=\"" + id + "\" name=\"" + c.file + "\" start=\"0s\" hasAudio=\"1\"" +
                   (c.video ? " hasVideo=\"1\"" : "") + "><media-rep kind=\"original-media\" src=\"" + c.file +
                   "\"/></asset>";
      if (files[c.file].exists) std::ofstream(folder / c.file) << "media";
    }
    resources += "</resources>";
    auto frames = [](double s) { return std::to_string(std::llround(s * 25)) + "/25s"; };
    std::string spine = "<gap offset=\"0s\" duration=\"1000s\">";
    for (const auto& c : clips)
      spine += "<asset-clip ref=\"" + ids[c.file + (c.video ? "v" : "a")] + "\" name=\"" + c.name + "\" lane=\"" +
               std::to_string(c.lane) + "\" offset=\"" + frames(c.position) + "\" start=\"" + frames(c.fileStart) +
               "\" duration=\"" + frames(c.duration) + "\"/>";
    spine += "</gap>";
    return R"(<fcpxml version="1.11">)" + resources +
           R"(<library><event name="E"><project name="Scene"><sequence format="r1"><spine>)" + spine +
           "</spine></sequence></project></event></library></fcpxml>";
  }

  // The audio seam: a stretch of the file's scene at the analysis rate, or
  // at the full rate (each sample twice) when the run refines.
  std::vector<float> Audio(const Url& url, double start, double duration, int decim) {
    EXPECT_TRUE(decim == 2 || decim == 1) << decim;
    const File& f = files.at(url.lastPathComponent());
    if (!f.hasAudio) throw SyncError("no audio track");
    auto& scene = scenes[f.scene];
    if (scene.empty()) scene = noise(size_t(200 * kRate), f.scene);
    size_t from = size_t(std::llround((f.sceneStart + start) * kRate));
    size_t count = size_t(std::llround(duration * kRate));
    std::vector<float> stretch(scene.begin() + from, scene.begin() + from + count);
    if (f.silent) std::fill(stretch.begin(), stretch.end(), 0.0f);
    if (decim == 2) return stretch;
    std::vector<float> full;
    for (float v : stretch) full.insert(full.end(), {v, v});
    return full;
  }

  // Everything the run reports, as it arrives.
  struct Recorder : SyncObserver {
    void progress(const std::string& m, double f) override {
      messages.emplace_back(m, f);
      events.push_back(m);
    }
    void matchTried(const MatchAttempt& m) override { attempts.push_back(m); }
    void stageFinished(SyncStage stage, int pass, double seconds) override {
      EXPECT_GE(seconds, 0);
      stages.emplace_back(stageName(stage), pass);
      events.push_back(std::string(stageName(stage)) + " finished");
    }
    std::vector<std::pair<std::string, double>> messages;
    std::vector<MatchAttempt> attempts;
    std::vector<std::pair<std::string, int>> stages;
    std::vector<std::string> events;  ///< messages and finished stages, in order
  };

  SyncResult Run(const std::vector<ClipSpec>& clips, SyncPipeline::Options options = {}) {
    std::string data = Project(clips);
    options.audio = [this](const Url& u, double s, double d, int decim) {
      ++reads;
      std::lock_guard<std::mutex> hold(scenesLock);  // the run reads on several threads
      if (decim == 2) ++analysisReads[{u.lastPathComponent(), s, d}];
      if (decim == 1) ++fullRateReads[{u.lastPathComponent(), s, d}];
      return Audio(u, s, d, decim);
    };
    return SyncPipeline(options, &observed).run(data, Url::fromPath(folder, true));
  }

  const TimelineClip& Clip(const SyncResult& r, const std::string& name) {
    for (const auto& a : r.project->angles)
      for (const auto& c : a->clips)
        if (c->name == name) return *c;
    throw std::runtime_error("no clip " + name);
  }

  fs::path folder;
  std::map<std::string, File> files;
  std::map<uint32_t, std::vector<float>> scenes;
  static SyncPipeline::Options WithMemory(uint64_t bytes) {
    SyncPipeline::Options options;
    options.availableMemory = [bytes] { return std::optional<uint64_t>(bytes); };
    return options;
  }

  Recorder observed;
  std::atomic<int> reads = 0;
  std::map<std::tuple<std::string, double, double>, int> analysisReads;  // by file, start, duration
  std::map<std::tuple<std::string, double, double>, int> fullRateReads;  // the refinement's, likewise
  std::mutex scenesLock;
};

TEST_F(Pipeline, PlacesCamerasThroughEarlierPasses) {
  // The recorder covers scene 0…20 s. Camera A overlaps it; camera B only
  // overlaps A, so it can be placed only once A is.
  files = {{"rec.wav", {0}}, {"A.mov", {15}}, {"B.mov", {31.3}}};
  SyncResult r = Run({{"Recorder", -1, "rec.wav", 100, 20, false},
                      {"A", 1, "A.mov", 117.3, 20},
                      {"B", 2, "B.mov", 128.5, 8}});
  EXPECT_TRUE(Clip(r, "Recorder").isReference);
  EXPECT_EQ(Clip(r, "Recorder").position, 100);
  EXPECT_NEAR(Clip(r, "A").position, 115, kFrame);
  EXPECT_NEAR(Clip(r, "B").position, 131.3, kFrame);
  EXPECT_NEAR(Clip(r, "A").originalPosition, 117.32, 1e-9);
  EXPECT_EQ(r.syncedCount(), 2);
  EXPECT_TRUE(r.failed().empty());
  EXPECT_EQ(r.reference->name, "Recorder");
  EXPECT_GE(Clip(r, "B").score, SyncPipeline::minScore);
}

// One file cut into many clips that play the same stretch (a project that
// repeats one take on many lanes) is read, matched and refined once for all
// of them, and each is placed as if it had been read alone.
TEST_F(Pipeline, StretchPlayedByManyClipsIsReadOnce) {
  files = {{"rec.wav", {0}}, {"A.mov", {5}}};
  std::vector<ClipSpec> clips = {{"Recorder", -1, "rec.wav", 0, 30, false}};
  for (int lane = 1; lane <= 6; ++lane)
    clips.push_back({"A" + std::to_string(lane), lane, "A.mov", 4 + lane * 0.4, 8, true, lane == 6 ? 2.0 : 0.0});
  SyncResult r = Run(clips);
  for (int lane = 1; lane <= 6; ++lane)
    EXPECT_NEAR(Clip(r, "A" + std::to_string(lane)).position, lane == 6 ? 7 : 5, kFrame) << lane;
  using Key = std::tuple<std::string, double, double>;
  EXPECT_EQ(analysisReads, (std::map<Key, int>{{{"rec.wav", 0, 30}, 1}, {{"A.mov", 0, 8}, 1}, {{"A.mov", 2, 8}, 1}}));
  for (const auto& [key, count] : fullRateReads) EXPECT_EQ(count, 1) << std::get<0>(key) << " " << std::get<1>(key);
  EXPECT_FALSE(fullRateReads.empty());
  int matched = 0;
  for (const MatchAttempt& m : observed.attempts) matched += m.clip->name != "A6" && m.score > 0;
  EXPECT_EQ(matched, 5);  // reported for each clip, as each was placed
  // Each keeps the envelope of what it plays, 2 ms a bin, for the window
  // to draw; the clips of one stretch share theirs.
  EXPECT_EQ(Clip(r, "Recorder").envelope->size(), 30u * 500);
  for (int lane = 1; lane <= 6; ++lane) {
    const TimelineClip& clip = Clip(r, "A" + std::to_string(lane));
    ASSERT_TRUE(clip.envelope) << lane;
    EXPECT_EQ(clip.envelope->size(), 8u * 500);
    EXPECT_GT(clip.envelope->peak(), 0.0f);
    EXPECT_EQ(clip.envelope == Clip(r, "A1").envelope, lane != 6) << lane;
  }
}

// A chain of twelve cameras, each sharing 3 s with the one before it and
// nothing with the others: each pass can place one more, and no number of
// passes leaves the last ones unplaced. (The chain stays within a minute of
// the scene: the test's noise generator repeats itself faintly further on.)
TEST_F(Pipeline, ChainOfCamerasTakesAsManyPassesAsItNeeds) {
  files = {{"rec.wav", {0}}};
  std::vector<ClipSpec> clips{{"Recorder", -1, "rec.wav", 0, 8, false}};
  for (int k = 1; k <= 12; ++k) {
    const std::string name = "Cam " + std::to_string(k);
    files[name + ".mov"] = {5.0 * k};
    clips.push_back({name, k, name + ".mov", 5.0 * k + 0.6, 8});
  }
  const SyncResult r = Run(clips);
  for (int k = 1; k <= 12; ++k) EXPECT_NEAR(Clip(r, "Cam " + std::to_string(k)).position, 5.0 * k, kFrame) << k;
  int passes = 0;
  for (const auto& [stage, pass] : observed.stages) passes = std::max(passes, pass);
  EXPECT_EQ(passes, 12);
}

TEST_F(Pipeline, ObserverHearsEveryMatchAndStage) {
  files = {{"rec.wav", {0}}, {"A.mov", {5}}, {"B.mov", {31.3}}};
  SyncResult r = Run({{"Recorder", -1, "rec.wav", 0, 20, false}, {"A", 1, "A.mov", 0, 10}, {"B", 2, "B.mov", 0, 8}});
  // B fails in pass 1 (it overlaps nothing) and pass 2 (nothing new was placed
  // that it overlaps), then in the drift search (3), so passes stop there.
  std::vector<std::tuple<int, std::string, bool>> attempts;
  for (const MatchAttempt& m : observed.attempts) attempts.emplace_back(m.pass, m.clip->name, m.accepted);
  EXPECT_EQ(attempts, (std::vector<std::tuple<int, std::string, bool>>{
                          {1, "A", true}, {1, "B", false}, {2, "B", false}}));
  EXPECT_NEAR(observed.attempts[0].lag, 5.0, 1e-9);
  EXPECT_GE(observed.attempts[0].score, SyncPipeline::minScore);
  EXPECT_EQ(observed.stages, (std::vector<std::pair<std::string, int>>{{"reading", 0},
                                                                       {"decoding", 0},
                                                                       {"reference", 1},
                                                                       {"matching", 1},
                                                                       {"reference", 2},
                                                                       {"matching", 2},
                                                                       {"matching", 3},
                                                                       {"refining", 0},
                                                                       {"writing", 0}}));
  EXPECT_EQ(*Clip(r, "B").problem, "no reliable audio match");
  EXPECT_EQ(Clip(r, "B").position, 0);
  EXPECT_GT(Clip(r, "B").score, 0);  // the last attempt's figures stay
}

TEST_F(Pipeline, ReferenceLaneWithSeveralClips) {
  // The longest recorder clip anchors; the other one is matched like a camera.
  // A clip that starts inside its file reads from there.
  files = {{"rec1.wav", {0}}, {"rec2.wav", {22}}, {"A.mov", {10}}};
  SyncResult r = Run({{"Rec 1", -1, "rec1.wav", 50, 20, false},
                      {"Rec 2", -1, "rec2.wav", 74, 15, false},
                      {"A", 1, "A.mov", 60, 20, true, 3}});
  EXPECT_TRUE(Clip(r, "Rec 1").isReference);
  EXPECT_NEAR(Clip(r, "Rec 2").position, 72, kFrame);
  EXPECT_NEAR(Clip(r, "A").position, 63, kFrame);  // scene 13 s, since it starts 3 s into A.mov
  EXPECT_EQ(r.syncedCount(), 2);
}

TEST_F(Pipeline, ClipProblemsStayWithTheirClips) {
  files = {{"rec.wav", {0}},
           {"A.mov", {2}},
           {"Other.mov", {0, 7}},
           {"Gone.mov", {0, 1, true, false}},
           {"Silent.mov", {0, 1, false}}};
  SyncResult r = Run({{"Recorder", -1, "rec.wav", 0, 30, false},
                      {"A", 1, "A.mov", 0, 10},
                      {"Other", 2, "Other.mov", 4, 10},
                      {"Gone", 3, "Gone.mov", 0, 10},
                      {"Silent", 4, "Silent.mov", 0, 10}});
  EXPECT_EQ(Clip(r, "Other").problem, "no reliable audio match");
  EXPECT_EQ(Clip(r, "Other").position, 4);
  EXPECT_FALSE(Clip(r, "Other").synced);
  EXPECT_EQ(Clip(r, "Gone").problem, "missing file: Gone.mov");
  EXPECT_EQ(Clip(r, "Silent").problem, "no audio track");
  EXPECT_EQ(Clip(r, "Silent").score, 0);
  EXPECT_NEAR(Clip(r, "A").position, 2, kFrame);
  std::vector<std::string> failed;
  for (const TimelineClip* c : r.failed()) failed.push_back(c->name);
  EXPECT_EQ(failed, (std::vector<std::string>{"Other", "Gone", "Silent"}));
  // A clip found whole, in every part, and by the refinement, is sure; one
  // left where it was is not, however high its chance peak.
  std::string confidences;
  for (const char* name : {"A", "Other", "Gone", "Silent"}) confidences += confidenceWord(Clip(r, name)) + std::string(" ");
  EXPECT_EQ(confidences, "high low low low ");
}

TEST_F(Pipeline, NoAudioOnlyLaneUsesTheLongestAndSaysSo) {
  files = {{"A.mov", {0}}, {"B.mov", {4}}};
  SyncResult r = Run({{"A", 1, "A.mov", 0, 20}, {"B", 2, "B.mov", 0, 10}});
  EXPECT_EQ(r.reference->name, "A");
  ASSERT_FALSE(r.warnings.empty());
  EXPECT_EQ(r.warnings.front(), "No audio-only lane: “A” is used as the reference.");
  EXPECT_NEAR(Clip(r, "B").position, 4, kFrame);
  EXPECT_NE(r.xml.find("srcEnable=\"all\""), std::string::npos);
}

// A reference that recorded nothing: every clip is refused, and the
// remarks say why.
TEST_F(Pipeline, SilentReferenceIsSaid) {
  files = {{"rec.wav", {.sceneStart = 0, .silent = true}}, {"A.mov", {4}}};
  SyncResult r = Run({{"rec", -1, "rec.wav", 0, 30, false}, {"A", 1, "A.mov", 0, 10}});
  EXPECT_FALSE(Clip(r, "A").synced);
  EXPECT_EQ(r.warnings, std::vector<std::string>{"The reference “rec” is silent: no clip can be matched against it."});
  // The same recorder with its sound: nothing to say.
  files["rec.wav"].silent = false;
  EXPECT_EQ(Run({{"rec", -1, "rec.wav", 0, 30, false}, {"A", 1, "A.mov", 0, 10}}).warnings,
            std::vector<std::string>{});
}

TEST_F(Pipeline, ReferenceLaneAskedFor) {
  files = {{"rec.wav", {0}}, {"A.mov", {5}}, {"B.mov", {8}}};
  const std::vector<ClipSpec> clips = {{"Recorder", -1, "rec.wav", 0, 20, false}, {"A", 1, "A.mov", 0, 10}, {"B", 2, "B.mov", 0, 10}};
  struct Case {
    std::optional<int> lane;
    bool required;
    std::string reference;  // the lane's name, or the error
  };
  for (const Case& c : std::vector<Case>{
           {std::nullopt, true, "Recorder"},
           {1, false, "A"},
           {2, true, "B"},
           {7, false, "Recorder"},  // an unknown lane falls back to the automatic choice…
           {7, true, "There is no lane 7 in this project. Its lanes are: 1 (A), 2 (B), -1 (Recorder)."},  // …unless required
       }) {
    SCOPED_TRACE(c.reference);
    try {
      SyncPipeline::Options options;
      options.referenceLane = c.lane;
      options.requireReferenceLane = c.required;
      SyncResult r = Run(clips, options);
      EXPECT_EQ(r.reference->name, c.reference);
      EXPECT_TRUE(r.reference->clips.front()->isReference);
    } catch (const SyncError& e) {
      EXPECT_EQ(e.description(), c.reference);
    }
  }
}

TEST_F(Pipeline, UnreadableReferenceLaneEndsTheRun) {
  files = {{"rec.wav", {0, 1, true, false}}, {"A.mov", {0}}};
  try {
    Run({{"Recorder", -1, "rec.wav", 0, 20, false}, {"A", 1, "A.mov", 0, 10}});
    FAIL() << "ran";
  } catch (const SyncError& e) {
    EXPECT_EQ(e.description(), "The audio of the reference lane “Recorder” can't be read: missing file: rec.wav.");
  }
}

TEST_F(Pipeline, ProgressMessagesAndFractions) {
  files = {{"rec.wav", {0}}, {"A.mov", {2}}, {"B.mov", {5}}, {"C.mov", {0, 9}}};
  Run({{"Recorder", -1, "rec.wav", 0, 30, false},
       {"A", 1, "A.mov", 0, 10},
       {"B", 2, "B.mov", 0, 10},
       {"C", 3, "C.mov", 0, 10}});
  std::vector<std::pair<std::string, double>> expected = {
      {"Reading project…", 0.0},     {"Reading audio: A", 0.05},      {"Reading audio: B", 0.1875},
      {"Reading audio: C", 0.325},   {"Reading audio: Recorder", 0.4625}, {"Syncing: A", 0.6},
      {"Syncing: B", 0.6 + 0.3 / 3}, {"Syncing: C", 0.6 + 0.6 / 3},  {"Syncing: C", 0.6 + 0.6 / 3},
      {"Syncing, allowing for clock drift: C", 0.6 + 0.6 / 3},
      {"Refining: A", 0.9},          {"Refining: B", 0.94},  // C is never placed
      {"Creating the multicam project…", 0.99}, {"Done", 1.0}};
  const auto& progress = observed.messages;
  ASSERT_EQ(progress.size(), expected.size());
  for (size_t i = 0; i < expected.size(); ++i) {
    EXPECT_EQ(progress[i].first, expected[i].first);
    EXPECT_NEAR(progress[i].second, expected[i].second, 1e-9) << progress[i].first;
  }
  // The first pass's matches are tried while the clips decode, and said
  // then: the last "Reading audio" line does not stay up while they run.
  const auto& events = observed.events;
  EXPECT_LT(std::find(events.begin(), events.end(), "Syncing: A"),
            std::find(events.begin(), events.end(), "decoding finished"));
}

// A run the machine cannot hold is refused before any audio is read, with
// the message the analysis gives when memory runs out.
// A clip dropped thirty days away on its lane: the reference can only grow
// by the audio placed, so the run fits a small machine and keeps its
// analysis rate (the audio seam accepts no other).
TEST_F(Pipeline, StrayClipFarAwayNeitherRefusedNorSlowed) {
  files = {{"rec.wav", {0}}, {"A.mov", {2}}, {"Stray.mov", {3}}};
  const std::vector<ClipSpec> clips{{"Recorder", -1, "rec.wav", 0, 20, false},
                                    {"A", 1, "A.mov", 0, 10},
                                    {"Stray", 2, "Stray.mov", 30 * 86400, 10}};
  const std::unique_ptr<FCPProject> projectRead = readFcpxml(Project(clips), std::nullopt);
  const FCPProject& project = *projectRead;
  // The program's own 56 MB, and a few more for 40 s of audio.
  EXPECT_LT(SyncPipeline::estimateMemory(project, *project.angles.back()), 80'000'000u);
  const SyncResult r = Run(clips, WithMemory(200'000'000));
  EXPECT_NEAR(Clip(r, "A").position, 2, kFrame);
  EXPECT_NEAR(Clip(r, "Stray").position, 3, kFrame);
}

TEST_F(Pipeline, RunLargerThanTheMachineIsRefusedFirst) {
  files = {{"rec.wav", {0}}, {"A.mov", {2}}};
  std::vector<ClipSpec> day{{"Recorder", -1, "rec.wav", 0, 2000, false}};
  for (int lane = 1; lane <= 20; ++lane)
    day.push_back({"Cam " + std::to_string(lane), lane, "A.mov", 0, 2000, true, double(lane)});
  const std::unique_ptr<FCPProject> projectRead = readFcpxml(Project(day), std::nullopt);
  const FCPProject& project = *projectRead;
  // 21 clips of 2000 s at 4 kHz in 16 bits (336 MB) and one of them in
  // floats for the match in progress (32 MB), then the reference laid out
  // (32 MB) and the correlator for a camera beside it: a 2^24-point
  // spectrum, one thread's buffer and the tables of the half-length
  // transforms (138 MB), and a drift search's at 1 kHz, a quarter as long,
  // in segments of 2^19 points, and the program's own 56 MB: about 0.61 GB.
  // A second thread adds a second camera's match buffers (67 MB) and its
  // clip (32 MB); a third a third camera's buffers, but no clip: the clips
  // being searched share 64 MB. A fourth adds what is left of the 256 MB
  // the matches in progress share (the drift search's among them), and
  // more threads nothing.
  const uint64_t estimate = SyncPipeline::estimateMemory(project, *project.angles.back());
  EXPECT_GT(estimate, 580'000'000u);
  EXPECT_LT(estimate, 640'000'000u);
  auto onThreads = [&](unsigned threads) {
    return double(SyncPipeline::estimateMemory(project, *project.angles.back(), threads));
  };
  EXPECT_NEAR(onThreads(2) - onThreads(1), 99.1e6, 1e6);
  EXPECT_NEAR(onThreads(3) - onThreads(2), 67.1e6, 1e6);
  EXPECT_NEAR(onThreads(4) - onThreads(3), 256e6 - 3 * 67.1e6, 1e6);
  EXPECT_EQ(onThreads(16), onThreads(4));
  try {
    Run(day, WithMemory(512'000'000));
    FAIL() << "ran";
  } catch (const SyncError& e) {
    EXPECT_EQ(e.description(), "not enough memory for the analysis");
  }
  EXPECT_EQ(reads, 0);

  const std::vector<ClipSpec> small{{"Recorder", -1, "rec.wav", 0, 20, false}, {"A", 1, "A.mov", 0, 10}};
  const std::unique_ptr<FCPProject> smallProjectRead = readFcpxml(Project(small), std::nullopt);
  const FCPProject& smallProject = *smallProjectRead;
  const uint64_t needed = SyncPipeline::estimateMemory(smallProject, *smallProject.angles.back());
  // One clip to match beside the anchor keeps one thread busy, however many
  // the machine has.
  EXPECT_EQ(SyncPipeline::estimateMemory(smallProject, *smallProject.angles.back(), 16), needed);
  EXPECT_THROW(Run(small, WithMemory(needed - 1)), SyncError);
  EXPECT_NEAR(Clip(Run(small, WithMemory(needed)), "A").position, 2, kFrame);
}

TEST_F(Pipeline, ReadersRefusalPassesThrough) {
  try {
    SyncPipeline().run("not xml", std::nullopt);
    FAIL() << "ran";
  } catch (const SyncError& e) {
    EXPECT_EQ(e.description(), "This file isn't a readable FCPXML.");
  }
}

}  // namespace
}  // namespace corvane
