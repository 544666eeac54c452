#include <gtest/gtest.h>

#include "fcpxml/fcpxml_reader.h"
#include "model/fcp_project.h"
#include "fcpxml/fcpxml_writer.h"
#include "fcpxml/fcpxml_fixture.h"
#include "model/xml.h"

namespace corvane {
namespace {

using test::fcpxml;
using test::kResources;
using test::kTwoLanes;

// Reads a project, lets a test move its clips, and writes the multicam.
class Writer : public ::testing::Test {
 protected:
  // Every clip counts as placed, as a run would leave them; a test says
  // which were not.
  void Read(const std::string& data) {
    project = readFcpxml(data, std::nullopt);
    for (const auto& angle : project->angles)
      for (const auto& clip : angle->clips) clip->synced = true;
  }
  TimelineClip& Clip(size_t angle, size_t clip) { return *project->angles.at(angle)->clips.at(clip); }
  const Angle& AngleAt(size_t i) { return *project->angles.at(i); }
  // Writes with `reference` and parses the result back for inspection.
  pugi::xml_node Write(size_t reference) {
    written = buildMulticam(*project, AngleAt(reference));
    EXPECT_TRUE(xml::parse(out, written.data));
    return out.document_element();
  }
  // "name offset duration" of every child of the nth mc-angle.
  std::string AngleItems(size_t n) {
    pugi::xml_node a = out.document_element().child("resources").child("media").child("multicam").first_child();
    for (size_t i = 0; i < n; ++i) a = a.next_sibling();
    std::string items;
    for (pugi::xml_node c : xml::childElements(a))
      items += std::string(c.name()) + " " + c.attribute("offset").value() + " " + c.attribute("duration").value() +
               "\n";
    return items;
  }

  std::unique_ptr<FCPProject> project;
  Document written;
  pugi::xml_document out;
};

TEST_F(Writer, WholeDocument) {
  Read(fcpxml(R"(<asset-clip ref="r2" offset="0s" duration="20s" name="A001" lane="0"><!-- keep me -->
      <marker start="1s" value="m"/><asset-clip ref="r4" lane="-1" offset="0s" duration="30s"/></asset-clip>)"));
  Clip(1, 0).position = -1.5;  // the recorder starts 37.5 frames before the camera
  written = buildMulticam(*project, AngleAt(1));
  EXPECT_EQ(written.data,
            R"(<?xml version="1.0" encoding="UTF-8"?>
<!DOCTYPE fcpxml>
<fcpxml version="1.11">
    <resources>
        <format id="r1" frameDuration="1/25s" />
        <asset id="r2" name="A001" start="0s" hasVideo="1" hasAudio="1" src="file:///m/A001.mov" />
        <asset id="r3" name="B001" start="0s" hasVideo="1" hasAudio="1" src="file:///m/B001.mov" />
        <asset id="r4" name="Recorder" start="10s" hasAudio="1" src="file:///m/rec.wav" />
        <media id="r5" name="Scene 1 – Multicam">
            <multicam format="r1" tcStart="0s" tcFormat="NDF">
                <mc-angle name="A001" angleID="angle1">
                    <gap name="Gap" offset="0s" start="0s" duration="38/25s" />
                    <asset-clip ref="r2" offset="38/25s" duration="20s" name="A001">
                        <!-- keep me -->
                        <marker start="1s" value="m" />
                    </asset-clip>
                </mc-angle>
                <mc-angle name="Recorder" angleID="angle2">
                    <asset-clip ref="r4" offset="0s" duration="30s" />
                </mc-angle>
            </multicam>
        </media>
    </resources>
    <library location="file:///lib/">
        <event name="Shoot">
            <project name="Scene 1 – Multicam sync">
                <sequence format="r1" tcStart="0s" tcFormat="NDF" duration="30s">
                    <spine>
                        <mc-clip ref="r5" offset="0s" name="Scene 1 – Multicam" start="0s" duration="30s">
                            <mc-source angleID="angle1" srcEnable="video" />
                            <mc-source angleID="angle2" srcEnable="audio" />
                        </mc-clip>
                    </spine>
                </sequence>
            </project>
        </event>
    </library>
</fcpxml>
)");
}

TEST_F(Writer, InputUntouchedAndSecondPassIdentical) {
  std::string input = fcpxml(kTwoLanes);
  Read(input);
  std::ostringstream before;
  // Saving the whole input document as text makes a change to any node or attribute show up in the
  // comparison below.
  project->document.save(before);
  auto first = buildMulticam(*project, AngleAt(1));
  // The same arguments again: a difference would mean that the first pass left something behind in
  // the project.
  auto second = buildMulticam(*project, AngleAt(1));
  std::ostringstream after;
  project->document.save(after);
  EXPECT_EQ(before.str(), after.str());
  EXPECT_EQ(first.data, second.data);
}

// Many projects start at 01:00:00:00; the multicam clip starts where the
// timeline does, as the first item of every such export does.
TEST_F(Writer, MulticamClipStartsAtTheTimelinesStart) {
  // The last value is 3753.75 s as an unreduced fraction. It is compared as text, so it must come
  // out with the very terms it had in the input and not merely as an equal time.
  for (const char* tcStart : {"0s", "3600s", "90090000/24000s"}) {
    Read(fcpxml(kTwoLanes, kResources, std::string(R"(format="r1" tcFormat="NDF" tcStart=")") + tcStart + "\""));
    pugi::xml_node sequence = Write(1).child("library").child("event").child("project").child("sequence");
    EXPECT_STREQ(sequence.attribute("tcStart").value(), tcStart);
    EXPECT_STREQ(sequence.child("spine").child("mc-clip").attribute("offset").value(), tcStart);
  }
}

// A relative media reference means nothing beside the written document:
// every one is written as the absolute URL the reader resolved.
TEST_F(Writer, MediaUrlsAreAbsolute) {
  const std::string resources = R"(<resources><format id="r1" frameDuration="1/25s"/>
      <asset id="r2" name="A" start="0s" hasVideo="1" hasAudio="1"><media-rep kind="original-media" src="CAM A.mp4"/>
        <media-rep kind="proxy-media" src="Proxies/CAM A.mov"/></asset>
      <asset id="r3" name="B" start="0s" hasVideo="1" hasAudio="1" src="../B@2x.mov"/>
      <asset id="r4" name="Rec" start="0s" hasAudio="1"><media-rep kind="original-media" src="file:///Volumes/X/rec%20one.wav"/></asset>
      </resources>)";
  project = readFcpxml(
      fcpxml(R"(<asset-clip ref="r2" offset="0s" duration="20s"><asset-clip ref="r4" lane="-1" offset="0s" duration="30s"/>
          <asset-clip ref="r3" lane="1" offset="0s" duration="5s"/></asset-clip>)", resources),
      Url::fromPath("/shoot/day 1/", true));
  pugi::xml_node r = Write(1).child("resources");
  std::vector<std::string> sources;
  for (pugi::xpath_node n : r.select_nodes("//@src")) sources.push_back(n.attribute().value());
  EXPECT_EQ(sources, (std::vector<std::string>{"file:///shoot/day%201/CAM%20A.mp4",
                                               "file:///shoot/day%201/Proxies/CAM%20A.mov",
                                               "file:///shoot/B@2x.mov", "file:///Volumes/X/rec%20one.wav"}));
  EXPECT_EQ(project->angles[0]->clips[0]->asset.url->text(), "file:///shoot/day%201/CAM%20A.mp4");
}

// The run puts a clip that overlaps another on a lane of its own before any
// writer runs (document_layout.h); given overlapping clips all the same, the
// writer still writes a lane whose clips follow one another.
TEST_F(Writer, RoundingOverlapsAndGaps) {
  // Five clips on one lane at 25 fps (one frame = 0.04 s).
  Read(fcpxml(R"(<gap offset="0s" duration="100s">
      <asset-clip ref="r2" lane="1" offset="0s" duration="1s" name="a"/>
      <asset-clip ref="r2" lane="1" offset="2s" duration="1s" name="b"/>
      <asset-clip ref="r2" lane="1" offset="4s" duration="1s" name="c"/>
      <asset-clip ref="r2" lane="1" offset="6s" duration="1s" name="d"/>
      <asset-clip ref="r2" lane="1" offset="8s" duration="1/100s" name="e"/>
      <asset-clip ref="r4" lane="2" offset="0s" duration="20s"/></gap>)"));
  Clip(0, 0).position = 0.02;         // half a frame after the origin: frame 1
  Clip(0, 1).position = 1.04;         // touches a's end (frame 26): no gap
  Clip(0, 2).position = 1.96;         // starts 2 frames before b's end: follows it
  Clip(0, 3).position = 2.92;         // 3 frames before c's end: follows it
  Clip(0, 4).position = 10.0;         // shorter than a frame: one frame long
  Clip(1, 0).position = 0;            // the origin
  Write(1);
  EXPECT_EQ(AngleItems(0),
            "gap 0s 1/25s\n"
            "asset-clip 1/25s 1s\n"
            "asset-clip 26/25s 1s\n"
            "asset-clip 51/25s 1s\n"
            "asset-clip 76/25s 1s\n"
            "gap 101/25s 149/25s\n"
            "asset-clip 10s 1/25s\n");
  EXPECT_EQ(AngleItems(1), "asset-clip 0s 20s\n");
  EXPECT_EQ(std::string(out.document_element().child("library").child("event").child("project").child("sequence")
                            .attribute("duration").value()),
            "20s");
}

TEST_F(Writer, LengthInFramesToleratesTinyShortfall) {
  // At 1/25 s a frame, these durations are 2.9999995 and 2.999 frames.
  Read(fcpxml(R"(<asset-clip ref="r2" offset="0s" duration="119999980/1000000000s">
      <asset-clip ref="r4" lane="1" offset="0s" duration="119960000/1000000000s"/></asset-clip>)"));
  Write(1);
  // Lengths are cut to whole frames, with a small tolerance. 2.9999995 counts as 3 while 2.999
  // falls to 2, so the tolerance must lie between 0.0000005 and 0.001 of a frame.
  EXPECT_EQ(AngleItems(0), "asset-clip 0s 3/25s\n");
  EXPECT_EQ(AngleItems(1), "asset-clip 0s 2/25s\n");
}

TEST_F(Writer, CrowdedLaneOfHugeClipsStaysCountable) {
  // Five clips of 2e18 frames each at the same place: pushed one after the
  // other they would pass 2^63 frames. The lane stops at FCPProject::kMaxFrames
  // (4.6e18 frames, 1.84e17 s at 25 fps).
  const std::string huge = R"(<asset-clip ref="r3" lane="1" offset="0s" duration="80000000000000000s"/>)";
  Read(fcpxml(R"(<asset-clip ref="r2" offset="0s" duration="80000000000000000s">)" + huge + huge + huge + huge +
              huge + "</asset-clip>"));
  Write(0);
  EXPECT_EQ(AngleItems(1),
            "asset-clip 0s 80000000000000000s\n"
            "asset-clip 80000000000000000s 80000000000000000s\n"
            "asset-clip 160000000000000000s 80000000000000000s\n"
            "asset-clip 184000000000000000s 80000000000000000s\n"
            "asset-clip 184000000000000000s 80000000000000000s\n");
}

TEST_F(Writer, CopiesDropAttachedItemsButKeepOwnMedia) {
  // The same kind of child can be kept in one clip and dropped in another. A <clip> has no ref, so
  // its <video> without a lane is its media. An <asset-clip> gets its media from its ref, so a
  // <video> inside it is an attached item.
  Read(fcpxml(R"(
    <clip name="Interview" offset="0s" duration="10s" lane="0">
      <video ref="r2" offset="0s" duration="10s"/>
      <audio ref="r2" lane="-1" offset="0s" duration="10s"/>
      <spine offset="0s"><title offset="0s" duration="1s"/></spine>
      <title lane="2" offset="0s" duration="1s"/>
      <asset-clip ref="r4" lane="1" offset="0s" duration="5s"/>
    </clip>
    <asset-clip ref="r3" offset="10s" duration="10s">
      <video ref="r3" offset="0s" duration="10s"/><note>n</note><title offset="0s" duration="1s"/>
    </asset-clip>)"));
  pugi::xml_node root = Write(1);
  pugi::xml_node angle1 = root.child("resources").child("media").child("multicam").child("mc-angle");
  std::string kept;
  for (pugi::xml_node clip : xml::childElements(angle1)) {
    // "[lane]" would show up if a copy kept its lane attribute. The first clip comes with
    // lane="0", so the expected text also proves that this was removed.
    kept += std::string(clip.name()) + (clip.attribute("lane") ? "[lane]" : "") + ":";
    for (pugi::xml_node c : xml::childElements(clip)) kept += std::string(" ") + c.name();
    kept += "\n";
  }
  // Of the first clip's children the spine goes too, although it has no lane. From the second one
  // the note stays, being neither media nor an attached item.
  EXPECT_EQ(kept, "clip: video\nasset-clip: note\n");
}

// Each clip not aligned has a marker on the project's clip where it starts,
// in the multicam's time (the project's clip plays it from 0), one frame
// long, after the sources as the DTD orders them, saying why; in the order
// of their places, whichever lanes they are on.
TEST_F(Writer, MarkersWhereClipsWereNotAligned) {
  Read(fcpxml(R"(<asset-clip ref="r2" offset="0s" duration="20s" name="A001">
      <asset-clip ref="r3" lane="1" offset="2s" duration="5s" name="B &lt;1&gt;"/>
      <asset-clip ref="r4" lane="-1" offset="0s" duration="30s"/></asset-clip>)",
              kResources, R"(format="r1" tcStart="3600s" tcFormat="NDF")"));
  Clip(2, 0).position = -1.5;
  Clip(1, 0).synced = false;
  Clip(1, 0).problem = "its match is too weak";
  Clip(0, 0).synced = false;
  pugi::xml_node mcClip = Write(2).child("library").child("event").child("project").child("sequence").child("spine")
                              .child("mc-clip");
  std::string children;
  for (pugi::xml_node c : xml::childElements(mcClip)) {
    children += c.name();
    if (std::string_view(c.name()) == "marker")
      children += std::string(" ") + c.attribute("start").value() + " " + c.attribute("duration").value() + " " +
                  c.attribute("value").value();
    children += "\n";
  }
  EXPECT_EQ(children,
            "mc-source\nmc-source\n"
            "marker 38/25s 1/25s A001: not aligned\n"
            "marker 88/25s 1/25s B <1>: not aligned: its match is too weak\n");
}

TEST_F(Writer, SingleSourceWhenReferenceHasVideo) {
  Read(fcpxml(kTwoLanes));
  // Angle 0 is the camera here, so one source can deliver both picture and sound.
  pugi::xml_node root = Write(0);
  pugi::xml_node mcClip = root.child("library").child("event").child("project").child("sequence").child("spine")
                              .child("mc-clip");
  EXPECT_EQ(std::string(mcClip.child("mc-source").attribute("angleID").value()), "angle1");
  EXPECT_EQ(std::string(mcClip.child("mc-source").attribute("srcEnable").value()), "all");
  // pugixml's null node converts to false, so this proves that no second source follows.
  EXPECT_FALSE(mcClip.child("mc-source").next_sibling());
}

TEST_F(Writer, NoVideoAnywhereTakesFirstAngleForPicture) {
  // Both clips use r4, which has sound only, so no angle can offer a picture.
  Read(fcpxml(R"(<asset-clip ref="r4" offset="0s" duration="5s"><asset-clip ref="r4" lane="1" offset="0s" duration="5s"/></asset-clip>)"));
  pugi::xml_node root = Write(1);
  pugi::xml_node source = root.child("library").child("event").child("project").child("sequence").child("spine")
                              .child("mc-clip").child("mc-source");
  // The picture still gets a source, the first angle, and the sound comes from the reference in a
  // second one.
  EXPECT_EQ(std::string(source.attribute("angleID").value()), "angle1");
  EXPECT_EQ(std::string(source.attribute("srcEnable").value()), "video");
  EXPECT_EQ(std::string(source.next_sibling().attribute("srcEnable").value()), "audio");
}

TEST_F(Writer, MediaIdentifierFollowsLargestR) {
  struct Case {
    const char* ids;
    // Only an r followed by nothing but digits counts. In the first case x99 and the bare r are
    // passed over, and 40 + 1 gives r41. In the second rA does not count, so numbering starts at
    // r1. In the third r-7 is passed over, and the largest number wins though it is not the last.
    const char* expected;
  } cases[] = {{R"(<format id="r1" frameDuration="1/25s"/><asset id="r2"/><asset id="r40"/><x id="x99"/><y id="r"/>)",
                "r41"},
               {R"(<format id="f" frameDuration="1/25s"/><asset id="rA"/>)", "r1"},
               {R"(<format id="r1" frameDuration="1/25s"/><asset id="r-7"/><asset id="r12"/><asset id="r5"/>)", "r13"},
               // Past 64 bits: longer than every identifier that is there.
               {R"(<format id="r1" frameDuration="1/25s"/><asset id="r9223372036854775807"/>)"
                R"(<asset id="r92233720368547758071"/><asset id="r922337203685477580711"/>)",
                "r9223372036854775807111"}};
  // The longest identifier in the last case has 21 digits and the expected one 22, so the two
  // cannot be equal whatever their digits.
  for (const auto& c : cases) {
    // The two assets added here carry the clips. Their identifiers, a and b, have no number and
    // leave the expected result alone.
    std::string resources = std::string("<resources>") + c.ids +
                            R"(<asset id="a" hasVideo="1"/><asset id="b" hasAudio="1"/></resources>)";
    std::string spine =
        R"(<asset-clip ref="a" offset="0s" duration="5s"><asset-clip ref="b" lane="1" offset="0s" duration="5s"/></asset-clip>)";
    // The sequence has to name a format that exists, and the second case calls its format "f" so
    // that no identifier of the r kind with a number is present.
    std::string format = std::string(c.ids).find("id=\"f\"") != std::string::npos ? "f" : "r1";
    Read(fcpxml(spine, resources, "format=\"" + format + "\""));
    pugi::xml_node root = Write(1);
    EXPECT_EQ(std::string(root.child("resources").child("media").attribute("id").value()), c.expected) << c.ids;
  }
}

// "library[location=…] > event[name=…] > project" below the output root.
std::string wrapping(pugi::xml_node root) {
  std::string chain;
  // Starts at the element after the resources and then goes down by first children, so siblings
  // further along are not seen. Without a project the chain would run down to a leaf and end in "
  // > ", which matches no expected value.
  for (pugi::xml_node n = root.child("resources").next_sibling(); n; n = n.first_child()) {
    chain += n.name();
    // Stops before the attributes are added, so the project's own name does not appear in the
    // chain.
    if (std::string_view(n.name()) == "project") break;
    for (pugi::xml_attribute a : n.attributes()) chain += std::string("[") + a.name() + "=" + a.value() + "]";
    chain += " > ";
  }
  return chain;
}

TEST_F(Writer, WrappingFollowsTheInput) {
  const std::string sequence = R"(<sequence format="r1"><spine>)" + kTwoLanes + "</spine></sequence>";
  struct Case {
    std::string body;
    // Missing levels are not made up, and levels that are there keep only some attributes: the
    // event's name and the library's location come through, while uid="1" and x="y" do not.
    const char* expected;
  } cases[] = {
      {"<project name=\"P\">" + sequence + "</project>", "project"},
      {"<event><project name=\"P\">" + sequence + "</project></event>", "event > project"},
      {"<event name=\"E\" uid=\"1\"><project>" + sequence + "</project><asset-clip/></event>", "event[name=E] > project"},
      {"<library><event name=\"E\"><project>" + sequence + "</project></event></library>",
       "library > event[name=E] > project"},
      {"<library location=\"file:///L/\" x=\"y\"><event><project>" + sequence + "</project></event></library>",
       "library[location=file:///L/] > event > project"},
  };
  for (const auto& c : cases) {
    Read("<fcpxml version=\"1.9\">" + kResources + c.body + "</fcpxml>");
    EXPECT_EQ(wrapping(Write(1)), c.expected) << c.body;
  }
}

TEST_F(Writer, SequenceWithoutTimecodeFormat) {
  // The project comes before the resources here, unlike in the written document, where the last
  // check wants the resources first.
  Read(R"(<fcpxml version="1.11"><project name="P"><sequence format="r1"><spine>)" + kTwoLanes +
       R"(</spine></sequence></project><resources><format id="r1" frameDuration="1/25s"/><asset id="r2" hasVideo="1"/><asset id="r4" start="10s"/></resources></fcpxml>)");
  pugi::xml_node root = Write(1);
  EXPECT_EQ(std::string(root.child("resources").child("media").child("multicam").attribute("tcFormat").value()), "NDF");
  // The multicam gets NDF as its default, but the sequence must not gain an attribute that the
  // input did not have.
  EXPECT_FALSE(root.child("project").child("sequence").attribute("tcFormat"));
  EXPECT_STREQ(root.first_child().name(), "resources");
}

// A camera 40 ppm fast plays its 600 s in 599.976 s of the recorder's time.
// Retimed, it keeps its start and plays from 5 s to 605 s of its media over
// 599.976 s, as a timeMap after its conform-rate says; not asked, it stays
// as it was. A frame duration written as a large fraction is the same
// frame: the retime does not overflow on its terms.
TEST_F(Writer, DriftingClipRetimedWhenAsked) {
  for (const char* frame : {"1/25s", "40000000000000000/1000000000000000000s"}) {
    std::string text = fcpxml(R"(<asset-clip ref="r2" offset="0s" start="5s" duration="600s"><conform-rate scaleEnabled="0"/>)"
                              R"(<asset-clip ref="r4" lane="-1" offset="0s" duration="700s"/></asset-clip>)");
    const std::string plain = R"(frameDuration="1/25s")";
    ASSERT_NE(text.find(plain), std::string::npos);
    text.replace(text.find(plain), plain.size(), "frameDuration=\"" + std::string(frame) + "\"");
    Read(text);
    Clip(0, 0).drift = ClockDrift::fromPpm(40);
    for (bool correct : {true, false}) {
      written = buildMulticam(*project, AngleAt(1), correct);
      ASSERT_TRUE(xml::parse(out, written.data));
      const pugi::xml_node camera = out.select_node("//mc-angle/asset-clip[@ref='r2']").node();
      std::string children, points;
      for (pugi::xml_node c : xml::childElements(camera)) children += std::string(c.name()) + " ";
      for (pugi::xml_node p : xml::childElements(camera.child("timeMap")))
        points += std::string(p.attribute("time").value()) + " " + p.attribute("value").value() + " " +
                  p.attribute("interp").value() + "\n";
      ASSERT_EQ(written.corrections.size(), 1u);
      EXPECT_EQ(written.corrections[0].clip, &Clip(0, 0));
      if (correct) {
        EXPECT_EQ(written.corrections[0].correction, Correction::corrected) << frame;
        EXPECT_EQ(children, "conform-rate timeMap ") << frame;
        EXPECT_EQ(points, "5s 5s smooth2\n75622/125s 605s smooth2\n") << frame;
        EXPECT_STREQ(camera.attribute("duration").value(), "14999/25s");
      } else {
        EXPECT_EQ(written.corrections[0].correction, Correction::notAsked);
        EXPECT_EQ(children, "conform-rate ");
        EXPECT_STREQ(camera.attribute("duration").value(), "600s");
      }
      EXPECT_STREQ(camera.attribute("start").value(), "5s");
    }
  }
}

// A clip the project already retimes keeps its own speed change, and the
// writer says why it did not correct the drift; so does one whose retimed
// times do not fit a 64-bit fraction.
TEST_F(Writer, DriftNotCorrectedSaysWhy) {
  const struct {
    const char* clip;
    Correction expected;
  } cases[] = {
      {R"(<asset-clip ref="r2" offset="0s" start="5s" duration="600s"><timeMap><timept time="5s" value="5s" interp="smooth2"/><timept time="605s" value="1205s" interp="smooth2"/></timeMap>)"
       R"(<asset-clip ref="r4" lane="-1" offset="0s" duration="700s"/></asset-clip>)",
       Correction::alreadyRetimed},
      {R"(<asset-clip ref="r2" offset="0s" start="9223372036854775807/9223372036854775806s" duration="600s">)"
       R"(<asset-clip ref="r4" lane="-1" offset="0s" duration="700s"/></asset-clip>)",
       Correction::unwritable},
  };
  for (const auto& c : cases) {
    Read(fcpxml(c.clip));
    Clip(0, 0).drift = ClockDrift::fromPpm(40);
    written = buildMulticam(*project, AngleAt(1), true);
    ASSERT_EQ(written.corrections.size(), 1u);
    EXPECT_EQ(written.corrections[0].correction, c.expected) << c.clip;
    ASSERT_TRUE(xml::parse(out, written.data));
    const pugi::xml_node camera = out.select_node("//mc-angle/asset-clip[@ref='r2']").node();
    EXPECT_STREQ(camera.attribute("duration").value(), "600s") << c.clip;
    EXPECT_EQ(bool(camera.child("timeMap")), c.expected == Correction::alreadyRetimed);
  }
}

// A project made of media files (a folder of footage) has no document: the
// writer describes it from its values, in FCPXML 1.10: a format for the
// project's picture and one for each other camera picture, each first
// listed after the asset that has it; every asset with what its file says;
// each clip an asset-clip of its asset; the project in an event and a
// library of its name. Its drifting camera is retimed as any clip is.
TEST(MadeProject, DescribedFromItsValues) {
  FCPProject project;
  project.name = "Shoot & Co";
  project.frameDuration = RTime(1, 25);
  project.timecode = {project.frameDuration, 0, false};
  project.picture = Picture{1920, 1080, true};
  struct Made {
    const char* name;
    int lane;
    int width, height;  // 0 for sound alone
    RTime frame;
    double seconds;
  } const kFiles[] = {{"A001", 1, 1920, 1080, {1, 25}, 4}, {"B001", 2, 640, 360, {1001, 30000}, 3},
                      {"R001", -1, 0, 0, {}, 8}};
  for (const Made& m : kFiles) {
    Asset a;
    a.id = "a" + std::to_string(project.assetOrder.size() + 1);
    a.name = m.name;
    a.url = Url::fromPath(std::string("/shoot/") + m.name + ".mov");
    a.duration = RTime(int64_t(m.seconds * 1000), 1000);
    a.hasVideo = m.width > 0;
    a.hasAudio = true;
    a.width = m.width, a.height = m.height, a.frame = m.frame;
    a.audioStreams = 1, a.audioChannels = 2, a.audioRate = 48000;
    project.assetOrder.push_back(a.id);
    project.assets[a.id] = a;
    auto angle = std::make_unique<Angle>(m.lane);
    angle->name = m.name;
    angle->id = "angle" + std::to_string(project.angles.size() + 1);
    angle->clips.push_back(std::make_unique<TimelineClip>(pugi::xml_node(), m.name, a, 0, m.seconds, 0, m.lane));
    angle->clips.back()->synced = true;  // placed, as a run leaves them: no marker says otherwise
    project.angles.push_back(std::move(angle));
  }
  TimelineClip& camera = *project.angles[1]->clips.front();
  camera.position = 1;
  camera.drift = ClockDrift::fromPpm(1000);
  const Document written = buildMulticam(project, *project.angles.back(), true);
  EXPECT_EQ(written.data, R"xml(<?xml version="1.0" encoding="UTF-8"?>
<!DOCTYPE fcpxml>
<fcpxml version="1.10">
    <resources>
        <format id="r1" name="FFVideoFormat1080p25" frameDuration="1/25s" width="1920" height="1080" colorSpace="1-1-1 (Rec. 709)" />
        <asset id="a1" name="A001" start="0s" duration="4s" hasVideo="1" format="r1" videoSources="1" hasAudio="1" audioSources="1" audioChannels="2" audioRate="48000">
            <media-rep kind="original-media" src="file:///shoot/A001.mov" />
        </asset>
        <asset id="a2" name="B001" start="0s" duration="3s" hasVideo="1" format="r2" videoSources="1" hasAudio="1" audioSources="1" audioChannels="2" audioRate="48000">
            <media-rep kind="original-media" src="file:///shoot/B001.mov" />
        </asset>
        <format id="r2" frameDuration="1001/30000s" width="640" height="360" colorSpace="1-1-1 (Rec. 709)" />
        <asset id="a3" name="R001" start="0s" duration="8s" hasAudio="1" audioSources="1" audioChannels="2" audioRate="48000">
            <media-rep kind="original-media" src="file:///shoot/R001.mov" />
        </asset>
        <media id="r3" name="Shoot &amp; Co – Multicam">
            <multicam format="r1" tcStart="0s" tcFormat="NDF">
                <mc-angle name="A001" angleID="angle1">
                    <asset-clip ref="a1" offset="0s" name="A001" start="0s" duration="4s" format="r1" tcFormat="NDF" audioRole="dialogue" />
                </mc-angle>
                <mc-angle name="B001" angleID="angle2">
                    <gap name="Gap" offset="0s" start="0s" duration="1s" />
                    <asset-clip ref="a2" offset="1s" name="B001" start="0s" duration="74/25s" format="r2" tcFormat="NDF" audioRole="dialogue">
                        <timeMap>
                            <timept time="0s" value="0s" interp="smooth2" />
                            <timept time="2997/1000s" value="3s" interp="smooth2" />
                        </timeMap>
                    </asset-clip>
                </mc-angle>
                <mc-angle name="R001" angleID="angle3">
                    <asset-clip ref="a3" offset="0s" name="R001" start="0s" duration="8s" tcFormat="NDF" audioRole="dialogue" />
                </mc-angle>
            </multicam>
        </media>
    </resources>
    <library>
        <event name="Shoot &amp; Co">
            <project name="Shoot &amp; Co – Multicam sync">
                <sequence format="r1" tcStart="0s" tcFormat="NDF" audioLayout="stereo" audioRate="48k" duration="8s">
                    <spine>
                        <mc-clip ref="r3" offset="0s" name="Shoot &amp; Co – Multicam" start="0s" duration="8s">
                            <mc-source angleID="angle1" srcEnable="video" />
                            <mc-source angleID="angle3" srcEnable="audio" />
                        </mc-clip>
                    </spine>
                </sequence>
            </project>
        </event>
    </library>
</fcpxml>
)xml");
  ASSERT_EQ(written.corrections.size(), 1u);
  EXPECT_EQ(written.corrections.front().clip, &camera);
  EXPECT_EQ(written.corrections.front().correction, Correction::corrected);
}

}  // namespace
}  // namespace corvane
