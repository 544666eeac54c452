/*
 * These tests feed FCPXML text to readFcpxml and check either the project it builds or the message
 * it refuses with. Most of them wrap a few clips in a full document with the fixture's fcpxml(),
 * pass it through read() and compare the angles, positions, names, notes or assets that come out.
 * Bad input goes through refusal() instead, which turns the thrown SyncError into a string, so one
 * parameterised test covers a whole table of cases. The tests share no mutable state and can run
 * in any order.
 */
#include "fcpxml/fcpxml_reader.h"

#include <cmath>
#include <map>

#include <gtest/gtest.h>

#include "base/sync_error.h"
#include "fcpxml/fcpxml_fixture.h"
#include "model/fcp_project.h"

namespace corvane {
namespace {

using test::fcpxml;
using test::kResources;
using test::kTwoLanes;

// Without a base, a relative media path has nothing to resolve against; only the test of media
// references passes one.
std::unique_ptr<FCPProject> read(const std::string& data, std::optional<Url> base = std::nullopt) {
  return readFcpxml(data, base);
}

// Only SyncError is caught: any other exception escapes and fails the test, so a case also checks
// that bad input is refused with the proper error type.
std::string refusal(const std::string& data) {
  try {
    (void)readFcpxml(data, std::nullopt);
  } catch (const SyncError& e) {
    return e.description();
  }
  // A document accepted by mistake yields this text, which matches no expected message, so the
  // comparison fails and shows why.
  return "(read)";
}

// "lane@position name" for every clip, angle by angle.
std::string layout(const FCPProject& p) {
  std::string out;
  for (const auto& angle : p.angles) {
    out += angle->id + " " + angle->name + ":";
    for (const auto& c : angle->clips) {
      char buf[128];
      // A clip prints as lane@originalPosition+fileStart: " 1@3613+0" is lane 1, at 3613 s, from
      // the start of its file. %g keeps six significant digits, so expected strings need times
      // short enough to print exactly.
      std::snprintf(buf, sizeof buf, " %d@%g+%g", c->lane, c->originalPosition, c->fileStart);
      out += buf;
    }
    out += "\n";
  }
  return out;
}

// One row of the refusal table: a label for failure output, the whole input document, and the
// exact message it must give.
struct RefusalCase {
  const char* what;
  std::string data;
  std::string message;
};
// GoogleTest finds this overload by argument-dependent lookup, so it must stay in the namespace of
// RefusalCase. Without it a failing case would be printed as raw bytes.
void PrintTo(const RefusalCase& c, std::ostream* os) { *os << c.what; }

const std::string kNotReadable = "This file isn't a readable FCPXML.";
const std::string kNotFcpxml = "This file isn't a Final Cut Pro FCPXML.";
const std::string kNoProject = "No project found. Drag a project (timeline), not clips or an event.";
const std::string kNoRate = "Project frame rate not found in the FCPXML.";
// n counts the lanes that hold a usable clip, not the clips: a spine with only a gap gives 0, a
// single primary clip gives 1.
std::string tooFew(int n) {
  return "At least two stacked lanes are needed (found: " + std::to_string(n) +
         "). Put each camera and the reference audio on its own lane.";
}

// Nests `depth` clips inside one another. Every clip has lane 1 and offset 0, so only the depth
// and the lane vary from level to level.
std::string deeplyNested(int depth) {
  std::string open, close;
  for (int i = 0; i < depth; ++i) open += R"(<asset-clip ref="r2" lane="1" offset="0s" duration="1s">)";
  for (int i = 0; i < depth; ++i) close += "</asset-clip>";
  return fcpxml(open + close);
}

class Refusals : public ::testing::TestWithParam<RefusalCase> {};
TEST_P(Refusals, Message) { EXPECT_EQ(refusal(GetParam().data), GetParam().message); }

// The rows run from unreadable text to a readable project with too few lanes. A first project
// without a sequence is refused even when a later one has it. The frame rate rows sit just past
// the limits: 1/1001 s is 1001 fps, and 1000/1000001 s is 1000.001 fps. Times that can't be
// counted in frames get the frame rate message too: 200000000000000000 s at 25 fps is 5e18 frames,
// above 2^62 (about 4.6e18).
INSTANTIATE_TEST_SUITE_P(
    Reader, Refusals,
    ::testing::Values(
        RefusalCase{"empty", "", kNotReadable}, RefusalCase{"not xml", "\x89PNG\r\n\x1a\n", kNotReadable},
        RefusalCase{"unclosed", "<fcpxml><project>", kNotReadable},
        RefusalCase{"escape character in a name",
                    fcpxml(R"(<asset-clip ref="r2" name="A&#27;[31m" offset="0s" duration="5s"/>)"), kNotReadable},
        RefusalCase{"repeated attribute",
                    fcpxml(R"(<asset-clip ref="r2" ref="r3" offset="0s" duration="5s"/>)"), kNotReadable},
        RefusalCase{"other root", "<xmeml version=\"4\"/>", kNotFcpxml},
        RefusalCase{"event only", "<fcpxml><event><asset-clip ref=\"r2\" duration=\"1s\"/></event></fcpxml>",
                    kNoProject},
        RefusalCase{"no spine", "<fcpxml><project><sequence format=\"r1\"/></project></fcpxml>", kNoProject},
        RefusalCase{"first project lacks sequence",
                    "<fcpxml><project/><project><sequence><spine/></sequence></project></fcpxml>", kNoProject},
        RefusalCase{"unknown format", fcpxml(kTwoLanes, kResources, R"(format="r9")"), kNoRate},
        RefusalCase{"no format attribute", fcpxml(kTwoLanes, kResources, ""), kNoRate},
        RefusalCase{"zero frame", fcpxml(kTwoLanes, R"(<resources><format id="r1" frameDuration="0s"/></resources>)"),
                    kNoRate},
        RefusalCase{"negative frame",
                    fcpxml(kTwoLanes, R"(<resources><format id="r1" frameDuration="-1/25s"/></resources>)"), kNoRate},
        RefusalCase{"negative denominator",
                    fcpxml(kTwoLanes, R"(<resources><format id="r1" frameDuration="1/-25s"/></resources>)"), kNoRate},
        RefusalCase{"frame overflows 64 bits",
                    fcpxml(kTwoLanes, R"(<resources><format id="r1" frameDuration="1/99999999999999999999s"/></resources>)"),
                    kNoRate},
        RefusalCase{"frame of an attosecond",
                    fcpxml(kTwoLanes, R"(<resources><format id="r1" frameDuration="1/1000000000000000000s"/></resources>)"),
                    kNoRate},
        RefusalCase{"above 1000 fps",
                    fcpxml(kTwoLanes, R"(<resources><format id="r1" frameDuration="1/1001s"/></resources>)"), kNoRate},
        RefusalCase{"above 1000 fps, unreduced",
                    fcpxml(kTwoLanes, R"(<resources><format id="r1" frameDuration="1000/1000001s"/></resources>)"), kNoRate},
        RefusalCase{"timeline too long to count in frames",
                    fcpxml(R"(<asset-clip ref="r2" offset="0s" duration="20s"><asset-clip ref="r4" lane="-1" )"
                           R"(offset="200000000000000000s" duration="30s"/></asset-clip>)"),
                    kNoRate},
        RefusalCase{"clip too long to count in frames",
                    fcpxml(R"(<asset-clip ref="r2" offset="0s" duration="20s"><asset-clip ref="r4" lane="-1" )"
                           R"(offset="0s" duration="9000000000000000000s"/></asset-clip>)"),
                    kNoRate},
        RefusalCase{"no frameDuration", fcpxml(kTwoLanes, R"(<resources><format id="r1"/></resources>)"), kNoRate},
        RefusalCase{"one lane", fcpxml(R"(<asset-clip ref="r2" offset="0s" duration="5s"/>)"), tooFew(1)},
        RefusalCase{"no usable clip", fcpxml(R"(<gap offset="0s" duration="5s"/>)"), tooFew(0)}));

// Nesting is bounded when a project is read: a document nested a hundred
// thousand levels deep is refused with its depth, measured without a deep
// stack; one nested as deep as the bound allows is walked without one.
TEST(Reader, DeepNestingIsBoundedAndNeedsNoDeepStack) {
  // The depth in the message counts every element from the root down, not only the clips.
  auto tooDeep = [](int64_t depth) {
    return "This FCPXML nests its elements " + std::to_string(depth) +
           " deep, past the 256 Corvane reads: it isn't a project Final Cut Pro exports.";
  };
  // The library, event, project, sequence and spine hold the clips, six deep with the root.
  EXPECT_EQ(refusal(deeplyNested(100000)), tooDeep(100006));
  // The bound is tested from both sides: 6 + 251 = 257 is the first depth refused, and 6 + 250 =
  // 256 below is the last one read.
  EXPECT_EQ(refusal(deeplyNested(251)), tooDeep(257));
  // Each level is a connected clip one lane above its parent.
  auto p = read(deeplyNested(250));
  // Lanes add up along the nesting, from 0 for the outermost clip to 249 for the innermost, so
  // each of the 250 clips gets an angle of its own.
  ASSERT_EQ(p->angles.size(), 250u);
  EXPECT_EQ(p->angles.back()->lane, 249);  // the outermost clip sits in the primary storyline
}

TEST(Reader, KeepsVersionOrAssumesOne) {
  EXPECT_EQ(read(fcpxml(kTwoLanes))->version, "1.11");
  std::string noVersion = fcpxml(kTwoLanes);
  // 15 is the length of the removed text, leading space included; change both together.
  noVersion.replace(noVersion.find(" version=\"1.11\""), 15, "");
  EXPECT_EQ(read(noVersion)->version, "1.11");
  std::string v19 = fcpxml(kTwoLanes);
  v19.replace(v19.find("1.11"), 4, "1.9");
  EXPECT_EQ(read(v19)->version, "1.9");
}

TEST(Reader, FrameRatesUpTo1000fpsAndLongTimelinesRead) {
  // Exactly 1000 fps is the fastest rate read; the refusal table holds the first cases above it.
  EXPECT_EQ(read(fcpxml(kTwoLanes, R"(<resources><format id="r1" frameDuration="1/1000s"/>
      <asset id="r2" hasVideo="1"/><asset id="r4" hasAudio="1"/></resources>)"))->frameDuration, RTime(1, 1000));
  // 2^62 frames of 1/25 s span 5.8 billion years; a clip 5 billion years out still reads.
  auto p = read(fcpxml(R"(<asset-clip ref="r2" offset="0s" duration="20s"><asset-clip ref="r4" lane="-1" )"
                       R"(offset="157680000000000000s" duration="30s"/></asset-clip>)"));
  // 157680000000000000 s at 25 fps is about 3.9e18 frames, still under 2^62.
  EXPECT_EQ(p->angles.size(), 2u);
}

TEST(Reader, UnreducedFrameDurationIsKept) {
  auto p = read(fcpxml(kTwoLanes, R"(<resources><format id="r1" frameDuration="100/2500s"/>
      <asset id="r2" hasVideo="1"/><asset id="r4" hasAudio="1" start="10s"/></resources>)"));
  // 100/2500 s is 1/25 s, so a fraction that isn't in lowest terms is a valid 25 fps.
  EXPECT_EQ(p->frameDuration, RTime(100, 2500));
  EXPECT_EQ(p->name, "Scene 1");
}

TEST(Reader, LanesPositionsAndFileStarts) {
  // Primary clip at 3600 s; a connected clip maps its offset through the
  // parent's start; a connected storyline carries its lane to its children.
  auto p = read(fcpxml(R"(
    <asset-clip ref="r2" offset="3600s" duration="10s"/>
    <asset-clip ref="r3" offset="3610s" start="2s" duration="20s">
      <asset-clip ref="r2" lane="1" offset="5s" duration="3s"/>
      <spine lane="-1" offset="4s">
        <asset-clip ref="r4" offset="0s" start="11s" duration="6s"/>
        <asset-clip ref="r4" offset="6s" start="9s" duration="6s"/>
      </spine>
    </asset-clip>)"));
  // The parent starts at 2 s of its own time, so offset 5 s lands at 3610 + 5 − 2 = 3613, and the
  // storyline at 3610 + 4 − 2 = 3612. Its second clip follows at 3612 + 6 = 3618. File starts
  // subtract the asset's own start of 10 s: 11 − 10 = 1, while 9 − 10 would be negative and is
  // held at 0.
  EXPECT_EQ(layout(*p),
            "angle1 A001: 0@3600+0 0@3610+2\n"
            "angle2 A001: 1@3613+0\n"
            "angle3 Recorder: -1@3612+1 -1@3618+0\n");
}

TEST(Reader, ClipTakesFileStartFromItsOwnMedia) {
  auto p = read(fcpxml(R"(
    <clip name="Interview" offset="0s" start="3s" duration="10s">
      <video ref="r2" offset="1s" start="7s" duration="10s"/>
      <audio ref="r3" lane="-1" offset="0s" duration="10s"/>
      <asset-clip ref="r4" lane="1" offset="3s" duration="5s"/>
    </clip>)"));
  // The connected asset-clip on lane 1 does get an angle, the second one.
  ASSERT_EQ(p->angles.size(), 2u);
  const TimelineClip& clip = *p->angles[0]->clips[0];
  EXPECT_EQ(clip.name, "Interview");
  EXPECT_EQ(clip.fileStart, 9);  // 3 + 7 − 1
  EXPECT_EQ(clip.asset.id, "r2");
  EXPECT_EQ(p->angles[0]->clips.size(), 1u);  // the lane -1 audio is the clip's own, not walked
}

TEST(Reader, UnusableClipsAreLeftOutSilently) {
  // The first four clips are dropped: an unknown asset, no duration, a zero duration, and a clip
  // without media. The negative start is kept and reads from file start 0. Gaps and titles give no
  // clip of their own but still carry the clips attached to them, at 5 s and 15 s.
  auto p = read(fcpxml(R"(
    <asset-clip ref="r9" offset="0s" duration="5s"/>
    <asset-clip ref="r2" offset="0s"/>
    <asset-clip ref="r2" offset="0s" duration="0s"/>
    <clip offset="0s" duration="5s"><title ref="r2"/></clip>
    <asset-clip ref="r2" offset="0s" start="-5s" duration="5s" name="Early"/>
    <gap offset="5s" duration="10s"><asset-clip ref="r4" lane="1" offset="0s" duration="5s"/></gap>
    <title offset="15s" duration="5s"><asset-clip ref="r3" lane="2" offset="0s" duration="5s"/></title>)"));
  EXPECT_EQ(layout(*p), "angle1 Early: 0@0+0\nangle2 B001: 2@15+0\nangle3 Recorder: 1@5+0\n");
  EXPECT_TRUE(p->notes.empty());
}

TEST(Reader, NotesUnsupportedKindsOnceInOrder) {
  auto p = read(fcpxml(kTwoLanes + R"(<sync-clip offset="20s" duration="5s"/><mc-clip offset="25s" duration="5s"/>
      <mc-clip offset="30s" duration="5s"/>)"));
  // The two mc-clips are named once, and the kinds are listed as mc-clip, sync-clip although the
  // sync-clip comes first in the document.
  ASSERT_EQ(p->notes.size(), 1u);
  EXPECT_EQ(p->notes[0],
            "Unsupported elements ignored: mc-clip, sync-clip (existing compound, synchronized or multicam clips).");
}

TEST(Reader, SeveralProjectsNoteNamesTheFirst) {
  std::string two = fcpxml(kTwoLanes);
  // The added project is empty, yet it counts towards the note.
  two.replace(two.find("</event>"), 8, "<project name=\"Other\"/></event>");
  EXPECT_EQ(read(two)->notes, std::vector<std::string>{"Several projects received: only “Scene 1” is processed."});
  // Without a name the note says "the first one", while the project itself takes the fallback name
  // "Project".
  two.replace(two.find(" name=\"Scene 1\""), 15, "");
  auto unnamed = read(two);
  EXPECT_EQ(unnamed->notes, std::vector<std::string>{"Several projects received: only “the first one” is processed."});
  EXPECT_EQ(unnamed->name, "Project");
}

TEST(Reader, AngleOrderIdsAndNames) {
  // Video lanes 0 and 1 first, bottom to top, then audio lanes -1 and 2.
  auto p = read(fcpxml(R"(
    <asset-clip ref="r2" offset="0s" duration="10s">
      <asset-clip ref="r4" lane="2" offset="0s" duration="3s"/>
      <asset-clip ref="r4" lane="2" offset="5s" duration="3s"/>
      <asset-clip ref="r4" lane="-1" offset="0s" duration="3s" name="Boom"/>
      <asset-clip ref="r3" lane="1" offset="4s" duration="3s"/>
      <asset-clip ref="r3" lane="1" offset="1s" duration="3s"/>
    </asset-clip>
    <asset-clip ref="r3" offset="10s" duration="10s"/>)"));
  // Clips are sorted by position inside a lane: lane 1 lists 1 s before 4 s, the reverse of the
  // document. A clip's own name ("Boom") goes before its asset's, and clips without one fall back
  // to the asset name.
  EXPECT_EQ(layout(*p),
            "angle1 A001: 0@0+0 0@10+0\n"
            "angle2 B001: 1@1+0 1@4+0\n"
            "angle3 Boom: -1@0+0\n"
            "angle4 Recorder: 2@0+0 2@5+0\n");
  // The names they had by their places, which --reference still takes.
  std::string placeNames;
  for (const auto& angle : p->angles) placeNames += angle->placeName + ";";
  // The number is the angle's place among all angles, not among its kind, so the first audio lane
  // is Audio 3.
  EXPECT_EQ(placeNames, "Camera 1;Camera 2;Audio 3;Audio 4;");
}

// A lane is named after the camera its clips share (the clip's metadata,
// else its asset's), else after its first clip; a camera name another lane
// took already, or one its clips do not all share, names no lane.
TEST(Reader, AnglesNamedAfterTheirCamera) {
  // Only asset r2 carries a camera name, so the primary lane is "FX6 A" in every case, even though
  // its clip is named A001.
  const std::string resources = R"(<resources><format id="r1" frameDuration="1/25s"/>
      <asset id="r2" name="A001" start="0s" hasVideo="1" hasAudio="1" src="file:///m/A001.mov">
        <metadata><md key="com.apple.proapps.mio.cameraName" value="FX6 A"/></metadata></asset>
      <asset id="r3" name="B001" start="0s" hasVideo="1" hasAudio="1" src="file:///m/B001.mov"/>
      <asset id="r4" name="Recorder" start="0s" hasAudio="1" src="file:///m/rec.wav"/></resources>)";
  const std::string named = R"(<metadata><md key="com.apple.proapps.mio.cameraName" value="FX6 A"/></metadata>)";
  const struct {
    std::string lane1;  // clips on lane 1, over A001 on the primary storyline
    const char* names;
  } cases[] = {
      {R"(<asset-clip ref="r3" lane="1" offset="0s" duration="3s" name="B1">)" + named + "</asset-clip>",
       "FX6 A;B1;Recorder;"},  // taken by the primary storyline
      {R"(<asset-clip ref="r3" lane="1" offset="0s" duration="3s" name="B1"><metadata><md key="com.apple.proapps.mio.cameraName" value="Pocket"/></metadata></asset-clip>
          <asset-clip ref="r3" lane="1" offset="4s" duration="3s" name="B2"><metadata><md key="com.apple.proapps.mio.cameraName" value="Pocket"/></metadata></asset-clip>)",
       "FX6 A;Pocket;Recorder;"},
      {R"(<asset-clip ref="r3" lane="1" offset="0s" duration="3s" name="B1"><metadata><md key="com.apple.proapps.mio.cameraName" value="Pocket"/></metadata></asset-clip>
          <asset-clip ref="r3" lane="1" offset="4s" duration="3s" name="B2"/>)",
       "FX6 A;B1;Recorder;"},  // not shared by every clip
  };
  for (const auto& c : cases) {
    // The lane 1 clips go inside the primary clip, which makes them connected clips; the recorder
    // below never has a camera name and takes its asset's.
    auto p = read(fcpxml(R"(<asset-clip ref="r2" offset="0s" duration="10s" name="A001">)" + c.lane1 +
                             R"(<asset-clip ref="r4" lane="-1" offset="0s" duration="9s"/></asset-clip>)",
                         resources));
    std::string names;
    for (const auto& angle : p->angles) names += angle->name + ";";
    EXPECT_EQ(names, c.names) << c.lane1;
  }
}

TEST(Reader, AssetsReadMediaReferences) {
  auto p = read(fcpxml(kTwoLanes, R"(<resources><format id="r1" frameDuration="1/25s"/>
      <asset id="r2" hasVideo="1" hasAudio="0" src="ignored.mov">
        <media-rep kind="proxy-media" src="Proxy/A.mov"/>
        <media-rep kind="original-media" src="Media/A%20001.mov"/>
      </asset>
      <asset id="r4" name="Rec" start="10s" hasAudio="1"><media-rep kind="proxy-media" src="Proxy/R.wav"/></asset>
      <asset id="r5" src="Take 2.mov"/><asset id="r6" src=""/><asset id="r7"/>
      <asset src="no-id.mov"/></resources>)"),
                Url::parse("file:///Users/e/Show/"));
  const auto& a = p->assets;
  // Five of the six assets: the one without an id is dropped, since no clip could refer to it.
  ASSERT_EQ(a.size(), 5u);
  // The original media wins over the proxy listed before it and over the src attribute, and its
  // %20 isn't escaped a second time. Asset r4 has only a proxy, so that is used.
  EXPECT_EQ(a.at("r2").url->text(), "file:///Users/e/Show/Media/A%20001.mov");
  // An asset without a name takes its id.
  EXPECT_EQ(a.at("r2").name, "r2");
  EXPECT_TRUE(a.at("r2").hasVideo);
  EXPECT_FALSE(a.at("r2").hasAudio);
  EXPECT_EQ(a.at("r4").url->text(), "file:///Users/e/Show/Proxy/R.wav");
  EXPECT_EQ(a.at("r4").start, 10);
  EXPECT_EQ(a.at("r5").url->text(), "file:///Users/e/Show/Take%202.mov");
  // An empty src counts as no media reference; it doesn't resolve to the base folder.
  EXPECT_EQ(a.at("r6").url, std::nullopt);
  EXPECT_EQ(a.at("r7").url, std::nullopt);
}

TEST(Reader, HugeTimesStayFinite) {
  // Hour-long frames, so that a timeline of 2^64 seconds can still be counted in frames.
  std::string hourFrames = kResources;
  // At 25 fps these times would pass 2^62 frames and be refused. At 3600 s a frame, 2^64 s is only
  // about 5.1e15 frames, so the reader gets as far as working out positions. The 5 is the length
  // of "1/25s".
  hourFrames.replace(hourFrames.find("1/25s"), 5, "3600s");
  auto p = read(fcpxml(R"(<asset-clip ref="r2" offset="9223372036854775807s" duration="9223372036854775807/1s">
      <asset-clip ref="r4" lane="1" offset="-9223372036854775808s" duration="5s"/></asset-clip>)", hourFrames));
  for (const auto& angle : p->angles)
    for (const auto& c : angle->clips) EXPECT_TRUE(std::isfinite(c->originalPosition));
}

}  // namespace
}  // namespace corvane
