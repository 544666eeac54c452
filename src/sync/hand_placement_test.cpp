// Placing by hand a clip the run left where it was: every document holds it
// at the place chosen and says so, and undo writes them as they were.
#include "sync/hand_placement.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "base/sync_error.h"
#include "model/xml.h"
#include "sync/entry.h"
#include "test_dtd.h"
#include "test_melt.h"
#include "test_demo.h"

namespace corvane {
namespace {

namespace fs = std::filesystem;

using test::slurp;

// "N/Ds" or "Ns" in seconds.
double rational(std::string text) {
  if (text.ends_with("s")) text.pop_back();
  const size_t slash = text.find('/');
  return slash == std::string::npos ? std::stod(text) : std::stod(text.substr(0, slash)) / std::stod(text.substr(slash + 1));
}

// The demo shoot with a camera clip whose file is missing, "CAM_C", on
// CAM_A's lane after CAM_A's end: a clip the run cannot place, which stays
// where it was, 40 s into the timeline.
class PlacedByHand : public ::testing::Test {
 protected:
  void SetUp() override {
    folder = fs::temp_directory_path() / ("corvane-hand-" + std::to_string(::getpid()) + "-" +
                                          ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(folder);
    fs::create_directories(folder);
    outputs = {{DocumentFormat::fcpxml, (folder / "out.fcpxml").string()},
               {DocumentFormat::mlt, (folder / "out.mlt").string()},
               {DocumentFormat::kdenlive, (folder / "out.kdenlive").string()}};
  }
  void TearDown() override { fs::remove_all(folder); }

  // The project, with `extra` clip elements in its gap, written beside the
  // demo's media by absolute paths.
  fs::path Project(const std::string& extra = {}) {
    std::string project = test::demoProject();
    const std::string asset =
        "<asset id=\"r9\" name=\"CAM_C\" start=\"0s\" duration=\"10s\" hasVideo=\"1\" format=\"r2\" hasAudio=\"1\">"
        "<media-rep kind=\"original-media\" src=\"" +
        Url::fromPath(folder / "CAM_C.mov").text() + "\"/></asset></resources>";
    project.replace(project.find("</resources>"), 12, asset);
    const std::string clips =
        "<asset-clip ref=\"r9\" lane=\"1\" offset=\"3640s\" name=\"CAM_C\" duration=\"10s\" format=\"r2\"/>" + extra +
        "</gap>";
    project.replace(project.find("</gap>"), 6, clips);
    std::ofstream(folder / "project.fcpxml") << project;
    return folder / "project.fcpxml";
  }

  SyncResult Sync(const std::string& extra = {}) {
    SyncRequest request;
    request.inputs = {Project(extra)};
    request.outputs = outputs;
    request.options.workers = 2;
    return syncAndWrite(request);
  }

  std::vector<std::string> Written() {
    std::vector<std::string> bytes;
    for (const Output& o : outputs) bytes.push_back(slurp(o.path));
    return bytes;
  }

  fs::path folder;
  std::vector<Output> outputs;
};

// Where each document has CAM_C, and what each says of it.
struct Held {
  std::string fcpxmlAngle;  // the mc-angle holding it
  double fcpxmlAt = -1;     // its offset there, seconds
  std::string fcpxmlMarks;  // every marker's value, one a line
  std::string mltTrack;     // the playlist holding it
  double mltAt = -1;        // the frames before it there, in seconds
  std::string mltMarks;     // every Shotcut marker's text and colour
  std::string kdenliveGuides;
};

Held heldIn(const std::vector<Output>& outputs) {
  Held held;
  pugi::xml_document fcpxml, mlt, kdenlive;
  EXPECT_TRUE(xml::parse(fcpxml, slurp(outputs[0].path)));
  EXPECT_TRUE(xml::parse(mlt, slurp(outputs[1].path)));
  EXPECT_TRUE(xml::parse(kdenlive, slurp(outputs[2].path)));
  for (pugi::xpath_node angle : fcpxml.select_nodes("//mc-angle"))
    for (pugi::xml_node c : angle.node().children())
      if (std::string_view(c.attribute("name").value()) == "CAM_C") {
        held.fcpxmlAngle = angle.node().attribute("name").value();
        held.fcpxmlAt = rational(c.attribute("offset").value());
      }
  for (pugi::xpath_node m : fcpxml.select_nodes("//mc-clip/marker"))
    held.fcpxmlMarks += std::string(m.node().attribute("value").value()) + "\n";
  for (pugi::xpath_node playlist : mlt.select_nodes("/mlt/playlist")) {
    int64_t frames = 0;
    for (pugi::xml_node item : playlist.node().children()) {
      if (std::string_view(item.name()) == "blank") frames += item.attribute("length").as_llong();
      if (std::string_view(item.name()) != "entry") continue;
      const std::string producer = item.attribute("producer").value();
      pugi::xml_node chain = mlt.document_element().find_child_by_attribute("id", producer.c_str());
      const std::string caption = chain.find_child_by_attribute("property", "name", "shotcut:caption").text().get();
      if (caption.find("CAM_C") != std::string::npos) {
        held.mltTrack = playlist.node().find_child_by_attribute("property", "name", "shotcut:name").text().get();
        held.mltAt = double(frames) / 25;
      }
      frames += item.attribute("out").as_llong() - item.attribute("in").as_llong() + 1;
    }
  }
  for (pugi::xpath_node m : mlt.select_nodes("//properties[@name='shotcut:markers']/properties"))
    held.mltMarks += std::string(m.node().find_child_by_attribute("property", "name", "text").text().get()) + " " +
                     m.node().find_child_by_attribute("property", "name", "color").text().get() + "\n";
  held.kdenliveGuides =
      kdenlive.select_node("//playlist[@id='main_bin']/property[@name='kdenlive:docproperties.guides']").node().text().get();
  return held;
}

// Placed by hand, at its place alone on its lane or over CAM_A (then on a
// lane of CAM_A's of its own): every document holds it there and marks it
// placed by hand, not as not aligned; undo writes every document again as
// the run wrote it, byte for byte.
TEST_F(PlacedByHand, EveryDocumentHoldsItAndUndoWritesThemAsTheyWere) {
  const struct {
    const char* what;
    double at;
    const char* lane;  // as each document names it
    const char* mark;
  } kCases[] = {
      {"alone on its lane", 35.0, "CAM_A", "CAM_C: placed by hand at 00:00:35:00"},
      {"over CAM_A", 5.0, "CAM_A 2", "CAM_C: placed by hand at 00:00:05:00"},
      {"between frames, written on the nearest", 35.0 + 0.013, "CAM_A", "CAM_C: placed by hand at 00:00:35:00"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.what);
    SyncResult result = Sync();
    TimelineClip& camC = *clipsNamed(result, "CAM_C").at(0);
    ASSERT_FALSE(camC.synced);
    const std::vector<std::string> before = Written();
    const size_t angles = result.project->angles.size();
    Held held = heldIn(outputs);
    EXPECT_EQ(held.fcpxmlAt, 40.0);
    EXPECT_NE(held.fcpxmlMarks.find("CAM_C: not aligned"), std::string::npos) << held.fcpxmlMarks;

    const HandPlacement placement = placeByHand(result, camC, c.at);
    EXPECT_TRUE(writeDocuments(result, outputs, folder / "project.fcpxml").empty());
    EXPECT_EQ(statusText(camC, StatusWords::json), "placed by hand");
    EXPECT_STREQ(confidenceWord(camC), "low");
    held = heldIn(outputs);
    EXPECT_EQ(held.fcpxmlAngle, c.lane);
    EXPECT_DOUBLE_EQ(held.fcpxmlAt, std::round(c.at * 25) / 25);
    EXPECT_EQ(held.mltTrack, c.lane);
    EXPECT_DOUBLE_EQ(held.mltAt, std::round(c.at * 25) / 25);
    EXPECT_EQ(held.fcpxmlMarks, std::string(c.mark) + "\n");
    EXPECT_EQ(held.mltMarks, std::string(c.mark) + " #00a000\n");
    EXPECT_NE(held.kdenliveGuides.find("\"comment\": \"" + std::string(c.mark) + "\""), std::string::npos)
        << held.kdenliveGuides;
    EXPECT_EQ(held.kdenliveGuides.find("not aligned"), std::string::npos) << held.kdenliveGuides;
    // The documents open in what reads them.
    if (test::canValidateFcpxml()) {
      EXPECT_EQ(test::fcpxmlProblems(outputs[0].path), "");
    }
    if (test::haveMelt()) {
      const auto [status, said] = test::runShell(test::meltCommand("'" + outputs[1].path + "' -consumer xml:/dev/null"));
      EXPECT_EQ(status, 0) << said;
    }

    undoPlacement(result, placement);
    EXPECT_TRUE(writeDocuments(result, outputs, folder / "project.fcpxml").empty());
    EXPECT_FALSE(camC.synced);
    EXPECT_FALSE(camC.placedByHand);
    EXPECT_EQ(result.project->angles.size(), angles);
    EXPECT_EQ(Written(), before);
  }
}

// Placed again, then undone twice: each undo goes one step back.
TEST_F(PlacedByHand, UndoneInTurnGoesBackAStepAtATime) {
  SyncResult result = Sync();
  TimelineClip& camC = *clipsNamed(result, "CAM_C").at(0);
  const std::vector<std::string> asRun = Written();
  const HandPlacement first = placeByHand(result, camC, 35.0);
  (void)writeDocuments(result, outputs);
  const std::vector<std::string> once = Written();
  const HandPlacement second = placeByHand(result, camC, 5.0);
  (void)writeDocuments(result, outputs);
  EXPECT_EQ(heldIn(outputs).fcpxmlAngle, "CAM_A 2");
  undoPlacement(result, second);
  (void)writeDocuments(result, outputs);
  EXPECT_EQ(Written(), once);
  undoPlacement(result, first);
  (void)writeDocuments(result, outputs);
  EXPECT_EQ(Written(), asRun);
}

// What cannot be placed by hand is refused, and the result is left as it was.
TEST_F(PlacedByHand, RefusesWhatItCannotPlace) {
  SyncResult result = Sync();
  const std::string fcpxml = result.xml;
  const struct {
    const char* what;
    const char* clip;
    double at;
    const char* says;
  } kCases[] = {
      {"the reference", "recorder", 1.0, "is the reference"},
      {"a clip the run placed", "CAM_A", 1.0, "is aligned already"},
      {"not a number", "CAM_C", std::nan(""), "more than a day"},
      {"two days away", "CAM_C", 40.0 + 2 * 86400, "more than a day"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.what);
    TimelineClip& clip = *clipsNamed(result, c.clip).at(0);
    ASSERT_TRUE(whyNotPlaceable(result, clip, c.at));
    try {
      placeByHand(result, clip, c.at);
      ADD_FAILURE() << "placed";
    } catch (const SyncError& e) {
      EXPECT_NE(e.description().find(c.says), std::string::npos) << e.description();
    }
    EXPECT_EQ(result.xml, fcpxml);
  }
}

// Through the entry, a clip is named as the report names it, or with its
// lane before it: one no clip has, or several have, is refused before the sync; one the sync placed,
// once synced, before any document is written.
TEST_F(PlacedByHand, TheEntryPlacesByNameOrSaysWhyNot) {
  const struct {
    const char* what;
    std::string extra;
    const char* clip;
    const char* says;  // null when it is placed
  } kCases[] = {
      {"placed", "", "CAM_C", nullptr},
      {"no such clip", "", "CAM_D", "No clip is named “CAM_D”"},
      {"two clips of the name", R"(<asset-clip ref="r9" lane="3" offset="3610s" name="CAM_C" duration="10s"/>)",
       "CAM_C", "“CAM_C” names 2 clips (on “CAM_A”, “CAM_C”): name the one to place by hand with its lane, as “CAM_A/CAM_C”"},
      {"one of two of the name, named with its lane",
       R"(<asset-clip ref="r9" lane="3" offset="3610s" name="CAM_C" duration="10s"/>)", "CAM_C/CAM_C", nullptr},
      {"a lane that no clip of the name is on", "", "CAM_B/CAM_C", "No clip is named “CAM_B/CAM_C”"},
      {"a clip the sync placed", "", "CAM_B", "“CAM_B” is aligned already"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.what);
    for (const Output& o : outputs) fs::remove(o.path);
    SyncRequest request;
    request.inputs = {Project(c.extra)};
    request.outputs = outputs;
    request.options.workers = 2;
    request.placements = {{c.clip, 35.0}};
    try {
      SyncResult result = syncAndWrite(request);
      EXPECT_EQ(c.says, nullptr);
      EXPECT_TRUE(clipsNamed(result, c.clip).at(0)->placedByHand);
      EXPECT_DOUBLE_EQ(heldIn(outputs).fcpxmlAt, 35.0);
    } catch (const SyncError& e) {
      ASSERT_NE(c.says, nullptr) << e.description();
      EXPECT_NE(e.description().find(c.says), std::string::npos) << e.description();
      for (const Output& o : outputs) EXPECT_FALSE(fs::exists(o.path)) << o.path;
    }
  }
}

}  // namespace
}  // namespace corvane
