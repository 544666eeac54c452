// The documents' layout: which clips the documents hold, and on which lane,
// so that every document puts each clip where the report says.
#include "fcpxml/fcpxml_reader.h"
#include "sync/document_layout.h"

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "fcpxml/fcpxml_fixture.h"
#include "model/lane_frames.h"
#include "fcpxml/fcpxml_writer.h"
#include "mlt/mlt_writer.h"
#include "model/xml.h"

namespace corvane {
namespace {

namespace fs = std::filesystem;
using test::fcpxml;

// Cameras on lanes 1 and 2, a recorder on -1 that is the reference, each
// clip 10 s at 25 fps; the test moves them.
class Layout : public ::testing::Test {
 protected:
  void Read(const std::string& spine) {
    project = readFcpxml(fcpxml(R"(<gap offset="0s" duration="100s">)" + spine + "</gap>"), std::nullopt);
    for (const auto& angle : project->angles)
      if (angle->lane == -1) reference = angle.get();
    reference->clips.front()->isReference = true;
  }
  TimelineClip& Clip(const std::string& name) {
    for (const auto& angle : project->angles)
      for (const auto& clip : angle->clips)
        if (clip->name == name) return *clip;
    throw std::runtime_error("no clip " + name);
  }
  // Every angle as "name: clip clip …", in the project's order.
  std::vector<std::string> Lanes() const {
    std::vector<std::string> lanes;
    for (const auto& angle : project->angles) {
      std::string line = angle->id + " " + angle->name + ":";
      for (const auto& clip : angle->clips) line += " " + clip->name;
      lanes.push_back(line);
    }
    return lanes;
  }

  std::unique_ptr<FCPProject> project;
  const Angle* reference = nullptr;
};

std::string clip(const char* name, int lane, const char* ref = "r2") {
  return std::string(R"(<asset-clip ref=")") + ref + R"(" lane=")" + std::to_string(lane) +
         R"(" offset="0s" duration="10s" name=")" + name + R"("/>)";
}

// A clip that would cover part of another on its lane, once synced, goes
// to a lane of its own beside its device's; one that merely touches, or
// that a rounding to frames leaves clear, stays. Nothing moves in time.
TEST_F(Layout, OverlappingClipsGoToLanesOfTheirOwn) {
  const struct {
    const char* what;
    double a, b, c;  // where A, B and C (lane 1) start, in seconds
    std::vector<std::string> lanes;
    std::vector<std::string> notes;
  } kCases[] = {
      {"apart", 0, 20, 40, {"angle1 A: A B C", "angle2 Rec: Rec"}, {}},
      {"touching", 0, 10, 20, {"angle1 A: A B C", "angle2 Rec: Rec"}, {}},
      {"half a frame short of touching", 0, 9.98, 20, {"angle1 A: A B C", "angle2 Rec: Rec"}, {}},
      {"one frame over", 0, 9.96, 20,
       {"angle1 A: A C", "angle2 A 2: B", "angle3 Rec: Rec"},
       {"1 clip of “A” overlapped another once synced: it is on a lane of its own, “A 2”."}},
      {"two over the first, apart from each other", 0, 2, 12,
       {"angle1 A: A C", "angle2 A 2: B", "angle3 Rec: Rec"},
       {"1 clip of “A” overlapped another once synced: it is on a lane of its own, “A 2”."}},
      {"all at one place", 5, 5, 5,
       {"angle1 A: A", "angle2 A 2: B", "angle3 A 3: C", "angle4 Rec: Rec"},
       {"2 clips of “A” overlapped others once synced: they are on lanes of their own, “A 2” to "
        "“A 3”."}},
  };
  for (const auto& c : kCases) {
    Read(clip("Rec", -1, "r4") + clip("A", 1) + clip("B", 1) + clip("C", 1));
    Clip("A").position = c.a;
    Clip("B").position = c.b;
    Clip("C").position = c.c;
    layOutDocuments(*project, *reference, false);
    EXPECT_EQ(Lanes(), c.lanes) << c.what;
    EXPECT_EQ(project->notes, c.notes) << c.what;
    EXPECT_EQ(Clip("B").position, c.b) << c.what;
    for (const auto& angle : project->angles)
      if (angle->name.starts_with("A ")) {
        EXPECT_EQ(angle->splitFrom, project->angles.front().get());
      }
  }
}

// The reference's anchor keeps its lane whatever lies before it there: a
// recorder's second file, or a copy of the recording cut short, that syncs
// onto the anchor goes to a lane of its own and becomes an audio angle.
TEST_F(Layout, TheAnchorKeepsTheReferenceLane) {
  Read(clip("A", 1) + clip("Rec", -1, "r4") + clip("Rec cut", -1, "r4") + clip("Rec Tr1", -1, "r4"));
  Clip("Rec").position = 3;
  Clip("Rec cut").position = 0;  // starts first, and covers the anchor's start
  Clip("Rec Tr1").position = 3;  // the same take's other track
  Clip("A").position = 5;
  layOutDocuments(*project, *reference, false);
  EXPECT_EQ(Lanes(), (std::vector<std::string>{"angle1 A: A", "angle2 Rec: Rec", "angle3 Rec 2: Rec cut",
                                               "angle4 Rec 3: Rec Tr1"}));
  EXPECT_FALSE(project->angles[2]->hasVideo());
  EXPECT_EQ(project->angles[1].get(), reference);
}

// A new lane takes the first number no lane has yet; a drifting clip whose
// correction lengthens it counts at that length when it is corrected.
TEST_F(Layout, NamesThatAreTakenAndCorrectedLengths) {
  Read(clip("Rec", -1, "r4") + clip("A", 1) + clip("B", 1) + clip("A 2", 2));
  Clip("B").position = 10;  // touches A's end...
  Clip("A").drift = ClockDrift::fromPpm(-5000);  // ...which a correction moves 1.25 frames later
  layOutDocuments(*project, *reference, false);
  EXPECT_EQ(Lanes()[0], "angle1 A: A B");
  layOutDocuments(*project, *reference, true);
  EXPECT_EQ(Lanes(), (std::vector<std::string>{"angle1 A: A", "angle2 A 3: B", "angle3 A 2: A 2",
                                               "angle4 Rec: Rec"}));
}

// Media an editor's program would hang on or fetch are left out of every
// document, and said once; missing files stay (offline media the editor
// relinks), and so do regular files, through links or not. An asset that
// only a left-out clip played is not copied when its media is remote.
TEST_F(Layout, OnlyLocalFilesAreWritten) {
  const fs::path dir = fs::temp_directory_path() / ("corvane-layout-" + std::to_string(::getpid()));
  fs::create_directories(dir / "folder.mov");
  std::ofstream(dir / "take.mov") << "media";
  fs::create_symlink(dir / "take.mov", dir / "linked.mov");
  fs::create_symlink("/dev/null", dir / "null.mov");
  ASSERT_EQ(::mkfifo((dir / "pipe.mov").c_str(), 0600), 0);
  const std::string d = Url::fromPath(dir, true).text();
  const struct {
    std::string src;
    std::optional<std::string> why;
  } kCases[] = {
      {d + "take.mov", std::nullopt},
      {d + "linked.mov", std::nullopt},
      {d + "gone.mov", std::nullopt},
      {d + "folder.mov", "its media “" + (dir / "folder.mov").string() + "” is not a regular file"},
      {d + "pipe.mov", "its media “" + (dir / "pipe.mov").string() + "” is not a regular file"},
      {d + "null.mov", "its media “" + (dir / "null.mov").string() + "” is not a regular file"},
      {"file:///dev/stdin", "its media “/dev/stdin” is not a regular file"},
      {"file:///proc/self/fd/0", "its media “/proc/self/fd/0” is not a regular file"},
      {"http://127.0.0.1:9/cam.mov", "its media “http://127.0.0.1:9/cam.mov” is not a file on this computer"},
      {"data:video/mp4;base64,AAAA", "its media “data:video/mp4;base64,AAAA” is not a file on this computer"},
      {"file://server/share/cam.mov", "its media “file://server/share/cam.mov” is not a file on this computer"},
      {d + "bad%01name.mov", "the name of its media “" + d + "bad%01name.mov” cannot be written in a document"},
      {"", "the project names no media file for it"},
  };
  for (const auto& c : kCases) {
    const std::string resources = R"(<resources><format id="r1" frameDuration="1/25s"/>
        <asset id="r2" name="Cam" start="0s" hasVideo="1" hasAudio="1")" +
                                  (c.src.empty() ? std::string() : " src=\"" + c.src + "\"") + R"(/>
        <asset id="r4" name="Rec" start="0s" hasAudio="1" src="file:///m/rec.wav"/></resources>)";
    project = readFcpxml(
        fcpxml(R"(<gap offset="0s" duration="100s">)" + clip("Rec", -1, "r4") + clip("Cam", 1) + "</gap>", resources),
        std::nullopt);
    reference = project->angles.back().get();
    Clip("Cam").position = -5;  // the earliest: it would be frame 0, were it written
    layOutDocuments(*project, *reference, false);
    EXPECT_EQ(Clip("Cam").inDocuments, !c.why) << c.src;
    EXPECT_EQ(project->notes, c.why ? std::vector<std::string>{"“Cam” is left out of the written documents: " +
                                                               *c.why + "."}
                                    : std::vector<std::string>{})
        << c.src;
    EXPECT_EQ(timelineOrigin(*project), c.why ? 0 : -5) << c.src;
    const std::string mlt = buildMlt(*project, *reference).data, multicam = buildMulticam(*project, *reference).data;
    EXPECT_EQ(mlt.find("\"shotcut:caption\">Cam</property>") != std::string::npos, !c.why) << c.src;
    EXPECT_EQ(multicam.find("<asset-clip ref=\"r2\"") != std::string::npos, !c.why) << c.src;
    // Nor does the FCPXML's copy of the resources name media to be fetched.
    if (c.why && c.why->find("not a file on this computer") != std::string::npos) {
      EXPECT_EQ(multicam.find(c.src), std::string::npos) << c.src;
    }
  }
  fs::remove_all(dir);
}

}  // namespace
}  // namespace corvane
