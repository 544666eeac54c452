#include "fcpxml/fcpxml_reader.h"
#include "mlt/mlt_writer.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <sstream>

#include "audio/audio_decoder.h"
#include "fcpxml/fcpxml_fixture.h"
#include "mlt/kdenlive_writer.h"
#include "model/xml.h"
#include "test_mlt_document.h"
#include "test_media.h"
#include "test_melt.h"

namespace corvane {
namespace {

namespace fs = std::filesystem;
using test::fcpxml;
using test::property;
using test::kResources;

// Reads a project, lets a test move its clips, and writes the MLT document.
class Mlt : public test::MltDocumentTest<buildMlt> {
 protected:
  // Every track of the tractor after the background, as "hide | name |
  // items", an item being "blank <frames>" or "<caption> <in>-<out>".
  std::vector<std::string> Tracks() {
    pugi::xml_node mlt = out.document_element();
    std::vector<std::string> tracks;
    bool background = true;
    for (pugi::xml_node track : mlt.child("tractor").children("track")) {
      if (std::exchange(background, false)) {
        EXPECT_STREQ(track.attribute("producer").value(), "background");
        continue;
      }
      pugi::xml_node playlist = mlt.find_child_by_attribute("playlist", "id", track.attribute("producer").value());
      std::string t = std::string(track.attribute("hide").value()) + " | " + property(playlist, "shotcut:name");
      for (pugi::xml_node item : xml::childElements(playlist)) {
        const std::string_view kind = item.name();
        if (kind == "blank") t += std::string(" | blank ") + item.attribute("length").value();
        if (kind == "entry")
          t += " | " + property(Service(item.attribute("producer").value()), "shotcut:caption") + " " +
               item.attribute("in").value() + "-" + item.attribute("out").value();
      }
      tracks.push_back(t);
    }
    return tracks;
  }

};

// Two cameras and a recorder at 25 fps. The recorder (its media starts at
// 10 s, the clip 2 s into it) starts 1.5 s before the first camera and
// becomes frame 0; the other positions are counted from it and rounded to
// frames. Each clip's in point is its start in its file.
const std::string kShoot = R"(<asset-clip ref="r2" offset="0s" duration="20s" name="A001">
    <asset-clip ref="r3" lane="1" offset="2s" start="3s" duration="5s" name="B001"/>
    <asset-clip ref="r3" lane="1" offset="9s" start="1s" duration="1s" name="B002"/>
    <asset-clip ref="r4" lane="-1" offset="0s" start="12s" duration="30s" name="Recorder"/></asset-clip>)";

TEST_F(Mlt, TracksFollowTheSyncedPositions) {
  Read(fcpxml(kShoot));
  Clip(2, 0).position = -1.5;
  Clip(1, 0).position = 2.013;  // 87.825 frames from the recorder
  Clip(1, 1).position = 9.0;    // 262.5 frames: rounded away from zero
  pugi::xml_node mlt = Write(2);
  EXPECT_EQ(Tracks(), (std::vector<std::string>{
                          "audio | A001 | blank 38 | A001 0-499",
                          "audio | B001 | blank 88 | B001 75-199 | blank 50 | B002 25-49",
                          "video | Recorder (reference) | Recorder 50-799",
                      }));
  // The background and the timeline are as long as the longest track.
  EXPECT_STREQ(mlt.find_child_by_attribute("playlist", "id", "background").child("entry").attribute("out").value(),
               "749");
  EXPECT_STREQ(mlt.child("tractor").attribute("out").value(), "749");
  EXPECT_EQ(property(Service("producer0"), "resource"), "/m/A001.mov");
}

// Only the reference is heard, whichever lane it is; the cameras and every
// other audio lane are muted. The lowest video track is not blended and
// every one above it is blended onto it, as Shotcut's own projects are:
// Shotcut rewrites any other layout when it opens it, and then shows the
// lower camera over the upper one.
TEST_F(Mlt, WhatIsHeardAndHowTheTracksAreStacked) {
  const std::string threeCameras = R"(<asset-clip ref="r2" offset="0s" duration="20s" name="A001">
      <asset-clip ref="r3" lane="1" offset="2s" duration="5s" name="B001"/>
      <asset-clip ref="r3" lane="2" offset="2s" duration="5s" name="C001"/>
      <asset-clip ref="r4" lane="-1" offset="0s" duration="30s" name="Recorder"/>
      <asset-clip ref="r4" lane="-2" offset="0s" duration="30s" name="Lavalier"/></asset-clip>)";
  const struct {
    std::string spine;
    size_t reference;
    const char* hides;        // of each track after the background
    const char* transitions;  // service a-b, with "off" for one disabled
  } cases[] = {
      {threeCameras, 3, "audio audio audio video both",
       "mix 0-1 qtblend 0-1 off mix 0-2 qtblend 1-2 mix 0-3 qtblend 1-3 mix 0-4 mix 0-5"},
      {threeCameras, 1, "audio - audio both both",
       "mix 0-1 qtblend 0-1 off mix 0-2 qtblend 1-2 mix 0-3 qtblend 1-3 mix 0-4 mix 0-5"},
      {test::kTwoLanes, 1, "audio video", "mix 0-1 qtblend 0-1 off mix 0-2"},
      // Without pictures, nothing to blend.
      {R"(<asset-clip ref="r4" offset="0s" duration="20s"><asset-clip ref="r4" lane="-1" offset="0s" duration="30s"/></asset-clip>)",
       0, "video both", "mix 0-1 mix 0-2"},
  };
  for (const auto& c : cases) {
    Read(fcpxml(c.spine));
    pugi::xml_node mlt = Write(c.reference);
    std::string hides, transitions;
    for (pugi::xml_node t : mlt.child("tractor").children("track")) {
      if (std::string_view(t.attribute("producer").value()) == "background") continue;
      hides += std::string(hides.empty() ? "" : " ") + (t.attribute("hide") ? t.attribute("hide").value() : "-");
    }
    for (pugi::xml_node t : mlt.child("tractor").children("transition"))
      transitions += std::string(transitions.empty() ? "" : " ") + property(t, "mlt_service") + " " +
                     property(t, "a_track") + "-" + property(t, "b_track") + (property(t, "disable") == "1" ? " off" : "");
    EXPECT_EQ(hides, c.hides) << c.spine;
    EXPECT_EQ(transitions, c.transitions) << c.spine;
  }
}

// A clip not aligned is under a marker of Shotcut's saying why, over the
// frames it plays; a clip placed has none.
TEST_F(Mlt, MarkersOverClipsNotAligned) {
  Read(fcpxml(kShoot));
  Clip(2, 0).isReference = Clip(2, 0).synced = true;
  Clip(0, 0).synced = true;
  Clip(1, 0).position = 2.5;  // 62.5 frames: frame 63
  Clip(1, 0).problem = "its sound occurs more than once in the reference";
  Clip(1, 1).position = 9;
  pugi::xml_node mlt = Write(2);
  std::vector<std::string> markers;
  for (pugi::xml_node m : mlt.child("tractor").find_child_by_attribute("properties", "name", "shotcut:markers").children())
    markers.push_back(std::string(m.attribute("name").value()) + " " + property(m, "start") + "-" + property(m, "end") +
                      " " + property(m, "color") + " " + property(m, "text"));
  EXPECT_EQ(markers, (std::vector<std::string>{
                         "0 00:00:02.520-00:00:07.480 #ff0000 B001: not aligned: its sound occurs more than once in "
                         "the reference",
                         "1 00:00:09.000-00:00:09.960 #ff0000 B002: not aligned",
                     }));
  Clip(1, 0).synced = Clip(1, 1).synced = true;
  EXPECT_FALSE(Write(2).child("tractor").child("properties"));
}

TEST_F(Mlt, ProfileFromTheSequenceFormat) {
  const struct {
    const char* format;
    const char* expected;  // rate, size, aspect, progressive, colorspace
  } cases[] = {
      {R"(frameDuration="1/25s")", "25/1 1920x1080 16:9 1 709"},
      {R"(frameDuration="1001/30000s" width="1280" height="720")", "30000/1001 1280x720 16:9 1 709"},
      {R"(frameDuration="100/6000s" width="3840" height="2160")", "60/1 3840x2160 16:9 1 709"},
      {R"(frameDuration="1/25s" width="720" height="576" fieldOrder="upper first")", "25/1 720x576 5:4 0 601"},
      {R"(frameDuration="1/25s" width="0" height="-3")", "25/1 1920x1080 16:9 1 709"},
  };
  for (const auto& c : cases) {
    std::string resources = kResources;
    resources.replace(resources.find(R"(frameDuration="1/25s")"), 21, c.format);
    Read(fcpxml(test::kTwoLanes, resources));
    pugi::xml_node p = Write(1).child("profile");
    auto a = [&](const char* name) { return std::string(p.attribute(name).value()); };
    EXPECT_EQ(a("frame_rate_num") + "/" + a("frame_rate_den") + " " + a("width") + "x" + a("height") + " " +
                  a("display_aspect_num") + ":" + a("display_aspect_den") + " " + a("progressive") + " " +
                  a("colorspace"),
              c.expected)
        << c.format;
    EXPECT_EQ(a("sample_aspect_num") + ":" + a("sample_aspect_den"), "1:1");
  }
}

// Names and paths reach the document as they are, whatever XML makes of
// their characters; media the document cannot name, and media that are not
// a local file (which melt would go and fetch), are left out (the run says
// so, document_layout.h).
TEST_F(Mlt, OddNamesEscapedAndUnnamableMediaLeftOut) {
  const std::string resources = R"(<resources><format id="r1" frameDuration="1/25s"/>
      <asset id="r2" name="A" start="0s" hasVideo="1" hasAudio="1" src="file:///m/R%26D%20%3Ctake%3E%20%22%C3%A9%22.mov"/>
      <asset id="r3" name="B" start="0s" hasVideo="1" hasAudio="1" src="file:///m/bad%01name.mov"/>
      <asset id="r4" name="C" start="0s" hasVideo="1" hasAudio="1" src="https://example.com/a%20b.mov?x=1&amp;y=2"/>
      <asset id="r5" name="Rec" start="0s" hasAudio="1" src="file:///m/rec.wav"/></resources>)";
  Read(fcpxml(R"(<asset-clip ref="r2" offset="0s" duration="20s" name="Take &lt;1&gt; &amp; &quot;2&quot; 'é'">
      <asset-clip ref="r3" lane="1" offset="0s" duration="5s" name="Broken"/>
      <asset-clip ref="r4" lane="2" offset="0s" duration="5s" name="Remote"/>
      <asset-clip ref="r5" lane="-1" offset="0s" duration="30s" name="Rec"/></asset-clip>)",
              resources));
  Write(3);
  std::map<std::string, std::string> resourceOf;  // by caption
  for (pugi::xml_node p : out.document_element().children("producer"))
    resourceOf[property(p, "shotcut:caption")] = property(p, "resource");
  resourceOf.erase("");  // the background
  EXPECT_EQ(resourceOf, (std::map<std::string, std::string>{
                            {"Take <1> & \"2\" 'é'", "/m/R&D <take> \"é\".mov"},
                            {"Rec", "/m/rec.wav"},
                        }));
  EXPECT_EQ(Tracks()[1], "audio | " + project->angles[1]->name);  // an empty track keeps its place
  EXPECT_EQ(Tracks()[2], "audio | " + project->angles[2]->name);
}

// The run puts a clip that overlaps another on a lane of its own before any
// writer runs (document_layout.h); given overlapping clips all the same, the
// writer still writes a track whose clips follow one another.
TEST_F(Mlt, OverlapFollowsTheClipBefore) {
  Read(fcpxml(kShoot));
  Clip(2, 0).position = 0;
  Clip(1, 0).position = 0;     // B001: frames 0-124
  Clip(1, 1).position = 4.88;  // 3 frames before its end
  Write(2);
  EXPECT_EQ(Tracks()[1], "audio | B001 | B001 75-199 | B002 25-49");
  Clip(1, 1).position = 4.92;  // 2 frames before
  Write(2);
  EXPECT_EQ(Tracks()[1], "audio | B001 | B001 75-199 | B002 25-49");
}

// A drifting camera is retimed only when asked: a chain whose time remap
// starts at its in point and runs 1 / slope seconds of the file a second.
// 10000 ppm fast, B001's 500 frames from 3 s play in 495; slow, in 505,
// past what the file may hold, so the chain says it is that long.
TEST_F(Mlt, DriftCorrectedOnlyWhenAsked) {
  const std::string plain = R"(<asset-clip ref="r3" lane="1" offset="2s" start="3s" duration="20s" name="B001"/>)";
  const std::string retimed = R"(<asset-clip ref="r3" lane="1" offset="2s" start="3s" duration="20s" name="B001">)"
                              R"(<timeMap><timept time="3s" value="3s"/><timept time="23s" value="43s"/></timeMap>)"
                              "</asset-clip>";
  const struct {
    const std::string& clip;
    double ppm;
    bool asked;
    Correction expected;
    const char* entry;  // the service and its in and out points
    double mapEnd;      // the file's seconds at the entry's end; 0 without a time remap
  } cases[] = {
      {plain, 10000, false, Correction::notAsked, "producer 75-574", 0},
      {plain, 10000, true, Correction::corrected, "chain 75-569", 3 + 495 * 0.04 / 0.99},
      {plain, -10000, true, Correction::corrected, "chain 75-579", 3 + 505 * 0.04 / 1.01},
      {retimed, 10000, true, Correction::alreadyRetimed, "producer 75-574", 0},
      {plain, 950000, true, Correction::unwritable, "producer 75-574", 0},
  };
  for (const auto& c : cases) {
    Read(fcpxml(R"(<asset-clip ref="r2" offset="0s" duration="30s" name="A001">)" + c.clip +
                R"(<asset-clip ref="r4" lane="-1" offset="0s" start="10s" duration="30s"/></asset-clip>)"));
    Clip(1, 0).drift = ClockDrift::fromPpm(c.ppm);
    pugi::xml_node mlt = Write(2, c.asked);
    ASSERT_EQ(written.corrections.size(), 1u);
    EXPECT_EQ(written.corrections[0].clip, &Clip(1, 0));
    EXPECT_EQ(written.corrections[0].correction, c.expected) << c.entry;
    pugi::xml_node entry = mlt.find_child_by_attribute("playlist", "id", "playlist1").child("entry");
    pugi::xml_node service = Service(entry.attribute("producer").value());
    EXPECT_EQ(std::string(service.name()) + " " + entry.attribute("in").value() + "-" + entry.attribute("out").value(),
              c.entry);
    EXPECT_EQ(std::stoll(property(service, "length")), entry.attribute("out").as_llong() + 1) << c.entry;
    EXPECT_EQ(mlt.select_nodes("chain").size(), c.mapEnd > 0 ? 1u : 0u) << c.entry;
    if (c.mapEnd == 0) continue;
    pugi::xml_node link = service.child("link");
    EXPECT_EQ(property(link, "mlt_service"), "timeremap");
    // "in=seconds;end=seconds", the end one past the entry's last frame.
    const std::string map = property(link, "map");
    long long from = -1, to = -1;
    double start = -1, end = -1;
    ASSERT_EQ(std::sscanf(map.c_str(), "%lld=%lf;%lld=%lf", &from, &start, &to, &end), 4) << map;
    EXPECT_EQ(from, entry.attribute("in").as_llong()) << map;
    EXPECT_EQ(to, entry.attribute("out").as_llong() + 1) << map;
    EXPECT_DOUBLE_EQ(start, 3) << map;
    EXPECT_NEAR(end, c.mapEnd, 1e-9) << map;
  }
}

// ---------------------------------------------------------------------------
// The document as melt plays it: a shoot of real files, each track rendered
// alone, lined up by its sound against the reference track's render.

bool onPath(const char* tool) { return std::system(("command -v " + std::string(tool) + " >/dev/null 2>&1").c_str()) == 0; }

// A path as one word of a shell command (the test's own, free of quotes).
std::string shellWord(const fs::path& path) { return "'" + path.string() + "'"; }

constexpr int kRate = 48000;
constexpr double kFrame = 0.04;  // 25 fps

// One media file cut from the scene, and the clip of it on the timeline.
struct Take {
  const char* file;
  int lane;
  double sceneStart;  // where the file's first sample lies in the scene, seconds
  double length;      // of the file, seconds of its own clock
  double ppm;         // how much faster the device's clock runs
  double fileStart;   // the clip's start in the file, a whole frame
  double duration;    // the clip's length, whole frames
  const char* colour = "gray";  // of its picture, as FFmpeg names it
  // The clip's true position when the recorder's clip (at the scene's 2 s)
  // is at 0.
  double truth() const { return sceneStart + fileStart / (1 + ppm * 1e-6) - 2.0; }
};

// The recorder, then cameras that start between frames; the second starts
// before the recorder, the third's clock runs 8000 ppm fast (a frame and a
// half over its 10 s, far past any real camera, so that one clip shows it).
const Take kTakes[] = {
    {"rec.wav", -1, 2.0, 20, 0, 0, 20},
    {"cam a.mp4", 1, 3.013, 12, 0, 0, 12, "red"},
    {"cam b.mp4", 2, 0.2137, 14, 0, 1.0, 10, "lime"},
    {"cam d.mp4", 3, 4.0, 12, 8000, 0.52, 10, "blue"},
};

class MltRender : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    if (!onPath("melt") || !onPath("ffmpeg")) return;
    folder_ = fs::temp_directory_path() / ("corvane-mlt-" + std::to_string(::getpid()));
    fs::create_directories(folder_);
    const std::vector<float> scene = test::roomNoise(size_t(30 * kRate), 17);
    std::string resources = R"(<resources><format id="r1" frameDuration="1/25s" width="160" height="90"/>)";
    std::string spine = R"(<gap offset="0s" duration="100s">)";
    auto frames = [](double s) { return std::to_string(std::llround(s / kFrame)) + "/25s"; };
    for (size_t i = 0; i < std::size(kTakes); ++i) {
      const Take& t = kTakes[i];
      // File sample j lies at scene time sceneStart + j / (rate × clock).
      std::vector<float> sound(size_t(t.length * kRate));
      for (size_t j = 0; j < sound.size(); ++j) {
        const double at = t.sceneStart * kRate + double(j) / (1 + t.ppm * 1e-6);
        const size_t k = size_t(at);
        sound[j] = float(scene[k] + (at - double(k)) * (scene[k + 1] - scene[k]));
      }
      const bool video = fs::path(t.file).extension() == ".mp4";
      const fs::path wav = folder_ / (video ? std::string(t.file) + ".wav" : std::string(t.file));
      test::writeWav(wav, sound);
      if (video) {
        const auto [status, output] =
            test::runShell("ffmpeg -nostdin -v error -y -f lavfi -i color=c=" + std::string(t.colour) + ":s=160x90:r=25 -i " + shellWord(wav) +
                " -map 0:v -map 1:a -c:v mpeg4 -c:a aac -t " + std::to_string(t.length) + " " +
                shellWord(folder_ / t.file));
        ASSERT_EQ(status, 0) << output;
      }
      const std::string id = "r" + std::to_string(i + 2);
      resources += "<asset id=\"" + id + "\" name=\"" + t.file + "\" start=\"0s\" hasAudio=\"1\"" +
                   (video ? " hasVideo=\"1\"" : "") + " src=\"" + Url::fromPath(folder_ / t.file).text() + "\"/>";
      spine += "<asset-clip ref=\"" + id + "\" name=\"" + t.file + "\" lane=\"" + std::to_string(t.lane) +
               "\" offset=\"0s\" start=\"" + frames(t.fileStart) + "\" duration=\"" + frames(t.duration) + "\"/>";
    }
    project_ = readFcpxml(R"(<fcpxml version="1.11">)" + resources + "</resources>" +
                              R"(<library><event name="E"><project name="Shoot"><sequence format="r1"><spine>)" +
                              spine + "</gap></spine></sequence></project></event></library></fcpxml>",
                          std::nullopt)
                   .release();
    for (const auto& angle : project_->angles)
      for (const auto& clip : angle->clips)
        for (const Take& t : kTakes)
          if (clip->name == t.file) {
            clip->position = t.truth();
            if (t.ppm != 0) clip->drift = ClockDrift::fromPpm(t.ppm);
            if (t.lane == -1) reference_ = angle.get();
          }
  }
  static void TearDownTestSuite() {
    delete project_;
    project_ = nullptr;
    if (!folder_.empty()) fs::remove_all(folder_);
  }
  void SetUp() override {
    if (!project_) GTEST_SKIP() << "melt and ffmpeg are needed to render the document";
  }

  // The earliest true position, which the document puts at 0.
  static double origin() {
    double earliest = 0;
    for (const Take& t : kTakes) earliest = std::min(earliest, t.truth());
    return earliest;
  }
  // Where `t`'s clip starts in the document, seconds: its true position from
  // the origin, rounded to a frame.
  static double placed(const Take& t) { return std::round((t.truth() - origin()) / kFrame) * kFrame; }
  // How much later than the truth `t`'s sound plays in the document, seconds.
  static double late(const Take& t) { return placed(t) - (t.truth() - origin()); }

  static std::vector<float> Render(const std::string& document, size_t track, const std::string& tag) {
    return test::meltTrackAlone(document, track, folder_, tag);
  }
  static double Offset(const std::vector<float>& reference, const std::vector<float>& render, double at) {
    return test::soundLag(reference, render, at);
  }

  // The recorder's track rendered alone; the same in every document.
  const std::vector<float>& ReferenceRender(const std::string& document) {
    if (referenceRender_.empty()) referenceRender_ = Render(document, TrackOf(kTakes[0]), "rec");
    return referenceRender_;
  }
  static size_t TrackOf(const Take& t) {
    for (size_t i = 0; i < project_->angles.size(); ++i)
      if (project_->angles[i]->lane == t.lane) return i + 1;
    return 0;
  }

  static inline fs::path folder_;
  static inline FCPProject* project_ = nullptr;
  static inline const Angle* reference_ = nullptr;
  static inline std::vector<float> referenceRender_;
};

// Each camera, the drifting one at its start and near its end, plays the
// scene when the reference does, give or take the rounding of both to
// frames, and so within a frame. (MLT resamples the sound of a retimed clip,
// which brings it about 3 ms later still.)
TEST_F(MltRender, EachTrackLinesUpWithTheReference) {
  const std::string document = buildMlt(*project_, *reference_, true).data;
  const std::vector<float>& reference = ReferenceRender(document);
  for (const Take& t : kTakes) {
    if (t.lane == -1) continue;
    const std::vector<float> render = Render(document, TrackOf(t), "alone");
    for (double at : {placed(t) + 1, placed(t) + t.duration - 1}) {
      const double offset = Offset(reference, render, at);
      EXPECT_NEAR(offset, late(t) - late(kTakes[0]), 0.005) << t.file << " at " << at;
      EXPECT_LT(std::fabs(offset), kFrame) << t.file << " at " << at;
    }
  }
}

// The check above sees a drift: left at its own speed, the fast camera
// plays its sound ever later, more than a frame late by its end.
TEST_F(MltRender, UncorrectedDriftEndsOutOfSync) {
  const Take& camera = kTakes[3];
  const std::string document = buildMlt(*project_, *reference_, false).data;
  const std::vector<float> render = Render(document, TrackOf(camera), "drifting");
  const double expected = late(camera) - late(kTakes[0]);
  const std::vector<float>& reference = ReferenceRender(document);
  EXPECT_GT(Offset(reference, render, placed(camera) + camera.duration - 1), expected + kFrame);
}

// Shotcut's document and Kdenlive's play alike: where angles overlap, the
// upper one's picture shows (cam b's over cam a's, cam d's over both), and
// only the reference is heard: each camera's clips, kept alone, are silent
// as written, and the recorder's are not.
TEST_F(MltRender, UpperAngleShowsAndOnlyTheReferenceIsHeard) {
  const struct {
    double at;      // seconds on the written timeline
    size_t colour;  // the channel of the picture on top: red, green or blue
  } pictures[] = {{2.5, 1}, {6.0, 2}, {13.6, 0}};  // a and b; all three; a alone
  const std::pair<const char*, std::string> documents[] = {
      {"shotcut", buildMlt(*project_, *reference_).data},
      {"kdenlive", buildKdenlive(*project_, *reference_).data},
  };
  for (const auto& [name, document] : documents) {
    for (const auto& p : pictures) {
      const std::array<int, 3> rgb =
          test::meltColourAt(document, std::llround(p.at / kFrame), folder_, std::string(name) + "-" + std::to_string(p.at));
      for (size_t c = 0; c < 3; ++c)
        EXPECT_TRUE(c == p.colour ? rgb[c] > 150 : rgb[c] < 100)
            << name << " at " << p.at << ": " << rgb[0] << " " << rgb[1] << " " << rgb[2];
    }
    for (const Take& t : kTakes) {
      const float peak = test::peakOf(test::meltFileAlone(document, folder_ / t.file, folder_, name + std::string(t.file)));
      if (t.lane == -1) EXPECT_GT(peak, 0.01) << name << " " << t.file;
      else EXPECT_LT(peak, 1e-4) << name << " " << t.file;
    }
  }
}

}  // namespace
}  // namespace corvane
