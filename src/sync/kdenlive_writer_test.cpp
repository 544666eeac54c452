#include "fcpxml/fcpxml_reader.h"
#include "mlt/kdenlive_writer.h"

#include <gtest/gtest.h>

#include <map>
#include <nlohmann/json.hpp>
#include <set>

#include "fcpxml/fcpxml_fixture.h"
#include "model/xml.h"
#include "test_mlt_document.h"

namespace corvane {
namespace {

using test::fcpxml;
using test::property;

// Reads a project, lets a test move its clips, writes the Kdenlive project
// and reads it back as Kdenlive does: the bin first, then the timeline.
class Kdenlive : public test::MltDocumentTest<buildKdenlive> {
 protected:
  pugi::xml_node Playlist(const std::string& id) {
    return out.document_element().find_child_by_attribute("playlist", "id", id.c_str());
  }
  std::string DocProperty(const char* name) {
    return property(Playlist("main_bin"), (std::string("kdenlive:docproperties.") + name).c_str());
  }
  pugi::xml_node Timeline() { return out.document_element().last_child(); }

  // Every track of the timeline after the black one, as Kdenlive names it
  // (A1 is the audio track nearest the video, V1 the lowest video track),
  // as "A1 video | name | items", an item being "blank <frames>" or
  // "<bin clip's name> <in>-<out>". Checks on the way what Kdenlive
  // refuses a track without: two playlists, the kind on the tractor and
  // both playlists, the same hiding on both, and every entry naming by its
  // id a clip of the bin that plays the same file.
  std::vector<std::string> Tracks() {
    std::map<std::string, pugi::xml_node> bin;  // by kdenlive:id
    for (pugi::xml_node entry : Playlist("main_bin").children("entry")) {
      pugi::xml_node clip = Service(entry.attribute("producer").value());
      EXPECT_TRUE(bin.emplace(property(clip, "kdenlive:id"), clip).second) << "two bin clips with one id";
    }
    std::vector<std::string> rows;
    pugi::xml_node timeline = Timeline();
    EXPECT_STREQ(timeline.name(), "tractor");
    EXPECT_STREQ(timeline.child("track").attribute("producer").value(), "black_track");
    std::vector<pugi::xml_node> tractors;
    for (pugi::xml_node track : timeline.children("track"))
      if (pugi::xml_node t = out.document_element().find_child_by_attribute("tractor", "id",
                                                                            track.attribute("producer").value()))
        tractors.push_back(t);
    int audio = 0, video = 0;
    for (pugi::xml_node t : tractors) audio += property(t, "kdenlive:audio_track") == "1";
    for (pugi::xml_node t : tractors) {
      const bool isAudio = property(t, "kdenlive:audio_track") == "1";
      std::vector<pugi::xml_node> inner;
      for (pugi::xml_node track : t.children("track")) inner.push_back(track);
      EXPECT_EQ(inner.size(), 2u);
      if (inner.size() != 2) continue;
      EXPECT_STREQ(inner[0].attribute("hide").value(), inner[1].attribute("hide").value());
      pugi::xml_node playlist = Playlist(inner[0].attribute("producer").value());
      for (pugi::xml_node track : inner)
        EXPECT_EQ(property(Playlist(track.attribute("producer").value()), "kdenlive:audio_track"),
                  isAudio ? "1" : "");
      std::string row = (isAudio ? "A" + std::to_string(audio--) : "V" + std::to_string(++video)) + " " +
                        inner[0].attribute("hide").value() + " | " + property(t, "kdenlive:track_name");
      for (pugi::xml_node item : xml::childElements(playlist)) {
        const std::string_view kind = item.name();
        if (kind == "blank") row += std::string(" | blank ") + item.attribute("length").value();
        if (kind != "entry") continue;
        pugi::xml_node service = Service(item.attribute("producer").value());
        const std::string id = property(service, "kdenlive:id");
        EXPECT_EQ(property(item, "kdenlive:id"), id);
        auto b = bin.find(id);
        if (b == bin.end()) {
          ADD_FAILURE() << "an entry whose clip is not in the bin: " << id;
          continue;
        }
        EXPECT_EQ(property(service, "resource"), property(b->second, "resource"));
        EXPECT_EQ(property(service, isAudio ? "set.test_image" : "set.test_audio"), "1");
        row += " | " + property(b->second, "kdenlive:clipname") + " " + item.attribute("in").value() + "-" +
               item.attribute("out").value();
      }
      rows.push_back(row);
    }
    return rows;
  }

};

// Two cameras (the second with two clips of one file, which are one clip of
// the bin, named after the first) and a recorder.
const std::string kShoot = R"(<asset-clip ref="r2" offset="0s" duration="20s" name="A001">
    <asset-clip ref="r3" lane="1" offset="2s" start="3s" duration="5s" name="B001"/>
    <asset-clip ref="r3" lane="1" offset="9s" start="1s" duration="1s" name="B002"/>
    <asset-clip ref="r4" lane="-1" offset="0s" start="12s" duration="30s" name="Recorder"/></asset-clip>)";

// The reference's sound is heard and every other track's muted, whichever
// lane is the reference; the timeline reads from the lowest audio track up
// to the highest video track, the reference's sound nearest the video.
TEST_F(Kdenlive, TracksAndWhichSoundIsHeard) {
  const struct {
    size_t reference;
    std::vector<std::string> tracks;
  } cases[] = {
      {2,
       {"A3 both | B001 | blank 88 | B001 75-199 | blank 50 | B001 25-49", "A2 both | A001 | blank 38 | A001 0-499",
        "A1 video | Recorder (reference) | Recorder 50-799", "V1 audio | A001 | blank 38 | A001 0-499",
        "V2 audio | B001 | blank 88 | B001 75-199 | blank 50 | B001 25-49"}},
      {0,
       {"A3 both | B001 | blank 88 | B001 75-199 | blank 50 | B001 25-49", "A2 both | Recorder | Recorder 50-799",
        "A1 video | A001 (reference) | blank 38 | A001 0-499", "V1 audio | A001 (reference) | blank 38 | A001 0-499",
        "V2 audio | B001 | blank 88 | B001 75-199 | blank 50 | B001 25-49"}},
  };
  for (const auto& c : cases) {
    Read(fcpxml(kShoot));
    Clip(2, 0).position = -1.5;
    Clip(1, 0).position = 2.013;
    Clip(1, 1).position = 9.0;
    pugi::xml_node mlt = Write(c.reference);
    EXPECT_EQ(Tracks(), c.tracks) << c.reference;
    // Kdenlive reads the document's version and properties from the first
    // playlist, and finds the bin there.
    EXPECT_STREQ(mlt.child("playlist").attribute("id").value(), "main_bin");
    EXPECT_STREQ(mlt.attribute("producer").value(), "main_bin");
    EXPECT_EQ(DocProperty("version"), "1.04");
    EXPECT_EQ(DocProperty("kdenliveversion"), "22.12.3");
    // The reference's track is the active one.
    EXPECT_EQ(DocProperty("activeTrack"), "2");
    // One bin clip per file, however many clips play it.
    EXPECT_EQ(std::distance(Playlist("main_bin").children("entry").begin(), Playlist("main_bin").children("entry").end()), 3);
  }
}

// Kdenlive removes an automatic transition without an id or its mark, and
// one on a track other than it expects; melt needs them all to mix the
// sound and stack the pictures.
TEST_F(Kdenlive, EveryTrackHasItsAutomaticTransition) {
  Read(fcpxml(kShoot));
  pugi::xml_node timeline = Write(2).last_child();
  std::set<std::string> ids;
  std::string transitions;
  for (pugi::xml_node t : timeline.children("transition")) {
    EXPECT_TRUE(ids.insert(t.attribute("id").value()).second);
    EXPECT_FALSE(std::string(t.attribute("id").value()).empty());
    EXPECT_EQ(property(t, "internal_added"), "237");
    EXPECT_EQ(property(t, "kdenlive_id"), property(t, "mlt_service"));
    transitions += property(t, "mlt_service") + " " + property(t, "a_track") + "-" + property(t, "b_track") + " ";
  }
  EXPECT_EQ(transitions, "mix 0-1 mix 0-2 mix 0-3 qtblend 0-4 qtblend 0-5 ");
}

// A camera's picture and sound move together: grouped, each leaf a track
// (counted from the lowest audio track) and the clip's frame there. A clip
// not aligned gets a guide at its place saying why, in JSON whatever its
// name holds.
TEST_F(Kdenlive, GroupsAndGuides) {
  Read(fcpxml(R"(<asset-clip ref="r2" offset="0s" duration="20s" name="A &quot;1&quot;\">
      <asset-clip ref="r4" lane="-1" offset="0s" duration="30s" name="Recorder"/></asset-clip>)"));
  Clip(1, 0).isReference = Clip(1, 0).synced = true;
  Clip(0, 0).position = 4;
  Clip(0, 0).problem = "no reliable audio match";
  Write(1);
  const nlohmann::json groups = nlohmann::json::parse(DocProperty("groups"));
  EXPECT_EQ(groups, nlohmann::json::parse(R"([{"type": "AVSplit", "children": [
      {"data": "0:100", "leaf": "clip", "type": "Leaf"}, {"data": "2:100", "leaf": "clip", "type": "Leaf"}]}])"));
  const nlohmann::json guides = nlohmann::json::parse(DocProperty("guides"));
  ASSERT_EQ(guides.size(), 1u);
  EXPECT_EQ(guides[0]["comment"], "A \"1\"\\: not aligned: no reliable audio match");
  EXPECT_EQ(guides[0]["pos"], 100);

  Clip(0, 0).synced = true;  // once placed, no guide
  Write(1);
  EXPECT_EQ(nlohmann::json::parse(DocProperty("guides")), nlohmann::json::array());
}

// A drifting camera is retimed when asked, its copies on both tracks alike:
// chains of the same bin clip whose time remap runs from its in point.
TEST_F(Kdenlive, DriftCorrectedOnBothTracks) {
  Read(fcpxml(R"(<asset-clip ref="r2" offset="0s" duration="30s" name="A001">
      <asset-clip ref="r3" lane="1" offset="2s" start="3s" duration="20s" name="B001"/>
      <asset-clip ref="r4" lane="-1" offset="0s" start="10s" duration="30s"/></asset-clip>)"));
  Clip(1, 0).drift = ClockDrift::fromPpm(10000);
  for (bool asked : {false, true}) {
    pugi::xml_node mlt = Write(2, asked);
    ASSERT_EQ(written.corrections.size(), 1u);
    EXPECT_EQ(written.corrections[0].correction,
              asked ? Correction::corrected : Correction::notAsked);
    EXPECT_EQ(mlt.select_nodes("chain").size(), asked ? 2u : 0u);
    for (pugi::xpath_node chain : mlt.select_nodes("chain")) {
      EXPECT_EQ(property(chain.node(), "kdenlive:id"), "3");
      EXPECT_EQ(property(chain.node().child("link"), "mlt_service"), "timeremap");
    }
    const std::string b = asked ? "B001 75-569" : "B001 75-574";
    const std::vector<std::string> tracks = Tracks();
    ASSERT_EQ(tracks.size(), 5u);
    EXPECT_EQ(tracks[0], "A3 both | B001 | blank 50 | " + b);
    EXPECT_EQ(tracks[4], "V2 audio | B001 | blank 50 | " + b);
  }
}

}  // namespace
}  // namespace corvane
