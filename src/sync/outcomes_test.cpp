// The recorder of a run's outcomes, given verdicts made here by hand: what
// it writes of each clip, the words it finds for a place not taken, and a
// clip's status as each report words it.
#include "sync/outcomes.h"

#include <gtest/gtest.h>

#include "fcpxml/fcpxml_reader.h"
#include "sync/clip_refiner.h"
#include "sync/sync_result.h"

namespace corvane {
namespace {

constexpr double kRate = 1000;

// A project of one recorder and one camera, at 25 fps, its timecode
// starting at one hour.
class OutcomeRecorder : public ::testing::Test {
 protected:
  OutcomeRecorder()
      : read(readFcpxml(R"(<fcpxml version="1.11"><resources><format id="r1" frameDuration="1/25s"/>
  <asset id="r2" name="rec" start="0s" hasAudio="1"><media-rep kind="original-media" src="file:///m/rec.wav"/></asset>
  <asset id="r3" name="cam" start="0s" hasAudio="1" hasVideo="1"><media-rep kind="original-media" src="file:///m/cam.mov"/></asset>
</resources><library><event name="E"><project name="P"><sequence format="r1" tcStart="3600s"><spine>
  <gap offset="0s" duration="500s">
    <asset-clip ref="r2" lane="-1" offset="0s" duration="400s" name="Recorder"/>
    <asset-clip ref="r3" lane="1" offset="100s" duration="60s" name="Camera"/>
  </gap>
</spine></sequence></project></event></library></fcpxml>)",
                        std::nullopt)),
        project(*read),
        outcomes(project), camera(*project.angles.front()->clips.front()) {
    layout.start = 10;  // the pass's reference starts 10 s into the timeline
  }

  static Verdict verdict(float score, float ratio, int tried, int agreeing, int64_t lag = 5000) {
    Verdict v;
    v.match = v.whole = audio::Match{lag, score, ratio};
    v.check = {tried, agreeing, score};
    return v;
  }

  std::unique_ptr<FCPProject> read;
  FCPProject& project;  // its lanes: the camera's, then the recorder's
  Outcomes outcomes;
  TimelineClip& camera;
  ReferenceLayout layout;
};

// Why a place was not taken, and where it was, in the project's timecode
// when the sound occurs twice.
TEST_F(OutcomeRecorder, APlaceNotTakenSaysWhy) {
  const struct {
    Verdict verdict;
    std::vector<int64_t> repeats;
    const char* problem;
    const char* refusal;
  } cases[] = {
      {verdict(5.3f, 2.0f, 0, 0), {}, nullptr, "its match is too weak (score 5.3, below 12)"},
      {verdict(30, 1.1f, 0, 0), {}, nullptr, "another place matches almost as well (ratio 1.10, below 1.2)"},
      {verdict(30, 3, 3, 1), {}, nullptr, "1 of its 3 parts found it there"},
      {verdict(14, 1.05f, 0, 0), {20000, 80000},
       "its sound occurs more than once in the reference: at 01:00:30:00 and 01:01:30:00", nullptr},
  };
  for (const auto& c : cases) {
    Verdict v = c.verdict;
    v.repeats = c.repeats;
    outcomes.matched(camera, *v.match);
    outcomes.refused(camera, v, layout, kRate);
    EXPECT_EQ(camera.problem, c.problem ? std::optional<std::string>(c.problem) : std::nullopt);
    EXPECT_EQ(camera.refusal, c.refusal ? std::optional<std::string>(c.refusal) : std::nullopt);
    const std::vector<double> candidates = c.repeats.empty() ? std::vector<double>{15} : std::vector<double>{30, 90};
    EXPECT_EQ(camera.candidates, candidates);
    EXPECT_EQ(camera.score, v.match->score);
    EXPECT_FALSE(camera.synced);
  }
  outcomes.leftUnplaced({&camera});
  EXPECT_EQ(camera.problem, "its sound occurs more than once in the reference: at 01:00:30:00 and 01:01:30:00");
  camera.problem.reset();
  outcomes.leftUnplaced({&camera});
  EXPECT_EQ(camera.problem, "no reliable audio match");
  EXPECT_EQ(statusText(camera), "NOT ALIGNED (no reliable audio match)");
}

// Placed: what was said of it before goes, and how sure its place is
// follows how clear of the gate its whole stood; a refinement whose windows
// disagreed lowers that.
TEST_F(OutcomeRecorder, APlacedClipIsAsSureAsItsMatch) {
  camera.problem = "no reliable audio match";
  camera.candidates = {15};
  camera.refusal = "its match is too weak (score 5.3, below 12)";
  outcomes.placed(camera, verdict(40, 2, 3, 3), 97.5, ClockDrift::fromPpm(12));
  EXPECT_TRUE(camera.synced);
  EXPECT_EQ(camera.position, 97.5);
  EXPECT_EQ(camera.clock.ppm(), 12.0);
  EXPECT_EQ(camera.confidence, Confidence::high);
  EXPECT_FALSE(camera.problem);
  EXPECT_TRUE(camera.candidates.empty());
  EXPECT_FALSE(camera.refusal);
  for (const Verdict& lessSure : {verdict(20, 2, 3, 3), verdict(40, 1.4f, 3, 3), verdict(40, 2, 3, 2)})
    EXPECT_EQ(confidenceOf(lessSure), Confidence::medium);
  Verdict inParts = verdict(40, 2, 6, 6);
  inParts.inParts = true;
  EXPECT_EQ(confidenceOf(inParts), Confidence::medium);

  outcomes.refined(camera, RefinedPlace{97.4998, ClockDrift::fromPpm(3), std::nullopt, true});
  EXPECT_EQ(camera.position, 97.4998);
  EXPECT_EQ(camera.confidence, Confidence::high);
  outcomes.refined(camera, RefinedPlace{97.4997, ClockDrift::fromPpm(80), ClockDrift::fromPpm(80), false});
  EXPECT_EQ(camera.confidence, Confidence::medium);
  EXPECT_EQ(camera.drift->ppm(), 80);
  EXPECT_EQ(camera.clock.ppm(), 80);
}

// A clip's status in the words of each report: the JSON's never localised,
// the text report's with its drift, the window's list with its shift, the
// timeline's card.
TEST_F(OutcomeRecorder, AStatusInTheWordsOfEachReport) {
  TimelineClip& recorder = *project.angles.back()->clips.front();
  outcomes.anchored(recorder);
  auto words = [](const TimelineClip& clip) {
    std::vector<std::string> out;
    for (StatusWords w : {StatusWords::json, StatusWords::report, StatusWords::list, StatusWords::card})
      out.push_back(statusText(clip, w));
    return out;
  };
  EXPECT_EQ(words(recorder), (std::vector<std::string>{"reference", "reference", "reference", "reference"}));
  EXPECT_EQ(words(camera), (std::vector<std::string>{"not aligned", "NOT ALIGNED (not aligned)", "not aligned",
                                                     "not aligned"}));
  camera.problem = "missing file: cam.mov";
  EXPECT_EQ(words(camera), (std::vector<std::string>{"not aligned", "NOT ALIGNED (missing file: cam.mov)",
                                                     "missing file: cam.mov", "not aligned: missing file: cam.mov"}));
  outcomes.placed(camera, verdict(40, 2, 3, 3), 96.4951, std::nullopt);
  EXPECT_EQ(words(camera), (std::vector<std::string>{"aligned", "aligned", "shifted by -3.50 s", "shifted by -3.50 s"}));
  camera.drift = ClockDrift::fromPpm(-40);
  EXPECT_EQ(words(camera),
            (std::vector<std::string>{"aligned", "aligned, drifts -40 ppm (2 ms by its end)",
                                      "shifted by -3.50 s, drifts -40 ppm (2 ms by its end)", "shifted by -3.50 s"}));
  // "corrected" only where every document written corrects it.
  Document fcpxml{DocumentFormat::fcpxml, "", {{&camera, Correction::corrected}}};
  Document mlt{DocumentFormat::mlt, "", {{&camera, Correction::unwritable}}};
  EXPECT_EQ(statusText(camera, StatusWords::list, {fcpxml}),
            "shifted by -3.50 s, drifts -40 ppm (2 ms by its end), corrected");
  EXPECT_EQ(statusText(camera, StatusWords::list, {fcpxml, mlt}), "shifted by -3.50 s, drifts -40 ppm (2 ms by its end)");
}

// A drift's remark says what the documents made did with it: each writer
// has its own rules, so where they differ each document is named.
TEST_F(OutcomeRecorder, ADriftsRemarkSaysWhatEachDocumentDid) {
  camera.drift = ClockDrift::fromPpm(400);  // 24 ms over its minute
  auto made = [&](DocumentFormat format, std::optional<Correction> correction) {
    Document d{format, "", {}};
    if (correction) d.corrections.push_back({&camera, *correction});
    return d;
  };
  using F = DocumentFormat;
  using C = Correction;
  const std::string drifts = "“Camera” drifts 400 ppm against the reference (24 ms by its end)";
  const struct {
    const char* what;
    std::vector<Document> documents;
    std::string says;
  } kCases[] = {
      {"no document", {}, drifts + "."},
      {"not asked", {made(F::fcpxml, C::notAsked), made(F::mlt, C::notAsked)}, drifts + "."},
      {"both corrected", {made(F::fcpxml, C::corrected), made(F::mlt, C::corrected)},
       drifts + ": its speed is corrected."},
      {"the MLT alone, past its speeds", {made(F::mlt, C::unwritable)},
       drifts + ": not corrected, as its corrected speed is past what MLT plays."},
      {"the FCPXML alone, its times too large", {made(F::fcpxml, C::unwritable)},
       drifts + ": not corrected, as its corrected times are too large to write."},
      {"retimed in the project", {made(F::fcpxml, C::alreadyRetimed), made(F::mlt, C::alreadyRetimed)},
       drifts + ": not corrected, as it already has a speed change in the project."},
      {"the two differ", {made(F::fcpxml, C::corrected), made(F::mlt, C::unwritable)},
       drifts + ": its speed is corrected in the FCPXML, not in the MLT, as its corrected speed is past what MLT plays."},
      {"a document without the clip says nothing of it", {made(F::fcpxml, std::nullopt), made(F::mlt, C::corrected)},
       drifts + ": its speed is corrected."},
  };
  for (const auto& c : kCases) {
    EXPECT_EQ(driftNote(camera, c.documents), c.says) << c.what;
    EXPECT_EQ(driftCorrected(camera, c.documents), c.says.ends_with("is corrected.")) << c.what;
  }
}

// Remarks go after the notes made before, and a drift is remarked on only
// where it moves a clip's end by half a frame. Once the reference is
// conformed to the cameras, its clips are left to the remark that says so,
// and the cameras' drifts are counted against their common clock.
TEST_F(OutcomeRecorder, RemarksInOrder) {
  const size_t before = project.notes.size();
  TimelineClip& recorder = *project.angles.back()->clips.front();
  outcomes.anchored(recorder);
  outcomes.remark("first");
  camera.drift = ClockDrift::fromPpm(100);  // 6 ms over its minute: under half a frame
  outcomes.noteDrift({&recorder, &camera}, {});
  EXPECT_EQ(project.notes.size(), before + 1);
  camera.drift = ClockDrift::fromPpm(400);  // 24 ms
  camera.clock = ClockDrift::fromPpm(400);
  outcomes.noteDrift({&recorder, &camera}, {});
  outcomes.conformReference({&recorder, &camera}, ClockDrift::fromPpm(1000), -1);
  ASSERT_TRUE(recorder.drift);  // the recorder now drifts against the cameras' clock
  outcomes.noteDrift({&recorder, &camera}, {});
  EXPECT_EQ(std::vector<std::string>(project.notes.begin() + int64_t(before), project.notes.end()),
            (std::vector<std::string>{
                "first", "“Camera” drifts 400 ppm against the reference (24 ms by its end).",
                "Every camera's clock runs 1000 ppm off the reference's: the reference's clips are conformed to the "
                "cameras, and the pictures keep their speed.",
                "“Camera” drifts -601 ppm against the reference (36 ms by its end)."}));
}

}  // namespace
}  // namespace corvane
