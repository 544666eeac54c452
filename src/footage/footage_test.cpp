// Footage folders: what is taken as a device and a clip, in which order, and
// the project made of them.
#include "footage/footage_folder.h"

#include <fstream>

#include <gtest/gtest.h>

#include "base/sync_error.h"
#include "fcpxml/fcp_project.h"
#include "fcpxml/input_loader.h"
#include "footage/footage_project.h"
#include "test_dtd.h"
#include "test_footage.h"

namespace corvane {
namespace {

namespace fs = std::filesystem;

TEST(Footage, NamesSortAsPeopleNumberThings) {
  const char* const kOrdered[] = {"A1", "a2", "A10", "C0001", "C0002", "C0010", "cam b", "CAM_A2", "Zoom"};
  for (size_t i = 0; i + 1 < std::size(kOrdered); ++i) {
    EXPECT_TRUE(naturalLess(kOrdered[i], kOrdered[i + 1])) << kOrdered[i] << " < " << kOrdered[i + 1];
    EXPECT_FALSE(naturalLess(kOrdered[i + 1], kOrdered[i])) << kOrdered[i + 1] << " < " << kOrdered[i];
  }
}

TEST(Footage, WhatAFileSaysOfItsTimes) {
  EXPECT_EQ(sortableTime("2024-05-01T12:34:56.500000Z"), "20240501123456.500000");
  EXPECT_EQ(sortableTime("2024-05-01T12:34:56Z"), "20240501123456");
  EXPECT_EQ(sortableTime("2024-05-01"), "");
  EXPECT_EQ(timecodeSeconds("01:00:10:12", 25), 3610.48);
  EXPECT_EQ(timecodeSeconds("00:00:01;15", 30), 1.5);
  EXPECT_FALSE(timecodeSeconds("1:2", 25));
  EXPECT_FALSE(timecodeSeconds("01:00:10:12:00", 25));
  // The frames a timecode labels, drop frame counted as it drops labels.
  const struct {
    const char* text;
    RTime frame;
    std::optional<int64_t> frames;
  } cases[] = {
      {"10:00:06:00", {1, 25}, 900150},
      {"14:22:11:05", {1001, 30000}, (14 * 3600 + 22 * 60 + 11) * 30 + 5},
      {"00:10:00;00", {1001, 30000}, 17982},        // ten minutes drop nine times two labels
      {"01:00:00;00", {1001, 30000}, 107892},
      {"01:00:00;00", {1001, 60000}, 215784},       // four labels a minute at 59.94
      {"01:00:00:00", {1001, 24000}, 86400},        // 23.976 has no drop frame
      {"01:00:00;00", {1, 25}, 90000},              // nor has 25
      {"1:2", {1, 25}, std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(timecodeFrames(c.text, c.frame), c.frames) << c.text << " " << c.frame.text();
  // A phone's variable rate is taken as the standard one it averages.
  EXPECT_EQ(frameDurationOf(29.96), RTime(1001, 30000));
  EXPECT_EQ(frameDurationOf(23.976), RTime(1001, 24000));
  EXPECT_EQ(frameDurationOf(25), RTime(1, 25));
  EXPECT_EQ(frameDurationOf(12.5), RTime(2, 25));
}

class FootageFolder : public testing::Test {
 protected:
  void SetUp() override {
    if (!test::haveFfmpegTool()) GTEST_SKIP() << "the ffmpeg tool is needed to make footage";
    dir = fs::temp_directory_path() / ("corvane-footage-" + std::to_string(::getpid()) + "-" +
                                       testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir);
  }
  void TearDown() override {
    if (!dir.empty()) fs::remove_all(dir);
  }
  static void touch(const fs::path& file, const std::string& text = "x") {
    fs::create_directories(file.parent_path());
    std::ofstream(file) << text;
  }
  fs::path dir;
};

// Cards as they are copied: clips deep in the camera's folders, created out
// of name order, names that repeat across cards, a recorder, a phone's
// sound, and beside them what is not footage.
TEST_F(FootageFolder, DevicesLanesOrderAndWhatIsLeftOut) {
  ASSERT_TRUE(test::makeFootage(
      dir, {test::camera("CAM_B/PRIVATE/M4ROOT/CLIP/C0001.MP4", 20, 5, "25", "2024-05-01T10:00:00Z", 6),
            test::camera("CAM_A/DCIM/100CANON/C0001.MP4", 30, 4, "24000/1001", "2024-05-01T10:05:00Z"),
            test::camera("CAM_A/DCIM/100CANON/C0002.MP4", 5, 4, "24000/1001", "2024-05-01T10:01:00Z"),
            test::recorder("ZOOM/ZOOM0001.WAV", 0, 12),
            test::recorder("Phone.mp3", 2, 6)}));
  touch(dir / "CAM_A/DCIM/100CANON/C0001.XML", "<NonRealTimeMeta/>");
  touch(dir / "CAM_A/DCIM/100CANON/C0001.THM");
  touch(dir / "CAM_B/Proxy/C0001_proxy.mp4");
  touch(dir / "CAM_A/thumb.jpg");
  touch(dir / ".DS_Store");
  touch(dir / "notes/take list.txt");  // a folder with nothing to play is no device

  const Footage footage = gatherFootage(dir);
  EXPECT_EQ(footage.name, dir.filename().string());
  ASSERT_EQ(footage.devices.size(), 4u);
  struct Expected {
    const char* device;
    int lane;
    std::vector<std::string> clips;
  };
  const Expected expected[] = {{"CAM_A", 1, {"C0002", "CAM_A C0001"}},  // by creation time; a repeated name with its card's
                               {"CAM_B", 2, {"CAM_B C0001"}},
                               {"Phone", -1, {"Phone"}},
                               {"ZOOM", -2, {"ZOOM0001"}}};
  for (size_t i = 0; i < std::size(expected); ++i) {
    const Device& d = footage.devices[i];
    EXPECT_EQ(d.name, expected[i].device);
    EXPECT_EQ(d.lane, expected[i].lane) << d.name;
    std::vector<std::string> names;
    for (const FootageClip& c : d.clips) names.push_back(c.name);
    EXPECT_EQ(names, expected[i].clips) << d.name;
  }
  const MediaProbe& b = footage.devices[1].clips[0].probe;
  EXPECT_TRUE(b.hasVideo && b.hasAudio);
  EXPECT_EQ(b.audioChannels, 6);
  EXPECT_EQ(b.frameDuration, RTime(1, 25));
  EXPECT_EQ(b.width, 160);
  EXPECT_FALSE(footage.devices[2].hasVideo());

  std::vector<std::pair<std::string, LeftOut::Kind>> skipped;
  for (const LeftOut& f : footage.leftOut) skipped.emplace_back(f.path, f.kind);
  using K = LeftOut::Kind;
  const std::vector<std::pair<std::string, LeftOut::Kind>> kExpected = {
      {".DS_Store", K::notFootage},
      {"CAM_A/DCIM/100CANON/C0001.THM", K::proxy},
      {"CAM_A/DCIM/100CANON/C0001.XML", K::notFootage},
      {"CAM_A/thumb.jpg", K::notFootage},
      {"CAM_B/Proxy/", K::proxy},
      {"notes/take list.txt", K::notFootage}};
  std::sort(skipped.begin(), skipped.end());
  EXPECT_EQ(skipped, kExpected);
}

// The project is one an editor could have laid out: it validates, reads
// back with each device on its lane under its name, the project's rate is
// the cameras' most common one, and each camera keeps its own format.
TEST_F(FootageFolder, ProjectOfTheFootage) {
  ASSERT_TRUE(test::makeFootage(dir, {test::camera("A/1.mov", 5, 3, "30000/1001"),
                                      test::camera("A/2.mov", 10, 2, "30000/1001"),
                                      test::camera("B/1.mov", 6, 3, "25", "", 2, "320x180"),
                                      test::recorder("R/take & 1.wav", 0, 20),
                                      test::camera("Drone/DJI_0001.MP4", 2, 2, "30000/1001", "", 0)}));
  const ProjectInput input = loadInput(dir);
  EXPECT_EQ(input.file, dir);
  const fs::path written = dir.parent_path() / (dir.filename().string() + ".fcpxml");
  std::ofstream(written) << input.data;
  if (test::canValidateFcpxml()) {
    EXPECT_EQ(test::fcpxmlProblems(written), "") << input.data;
  }
  fs::remove(written);

  // A camera without sound is laid out all the same, and said.
  EXPECT_EQ(input.notes, std::vector<std::string>{
                             "“Drone” has no sound: its clips are laid out on lane 3 but cannot be synced."});

  FCPProject project(input.data, input.baseURL, input.laneNames);
  EXPECT_EQ(project.version, "1.10");
  EXPECT_EQ(project.frameDuration, RTime(1001, 30000));
  ASSERT_EQ(project.angles.size(), 4u);
  std::map<int, const Angle*> byLane;
  for (const auto& a : project.angles) byLane[a->lane] = a.get();
  EXPECT_EQ(byLane.at(1)->name, "A");
  EXPECT_EQ(byLane.at(2)->name, "B");
  EXPECT_EQ(byLane.at(-1)->name, "R");
  const auto& a = byLane.at(1)->clips;
  ASSERT_EQ(a.size(), 2u);
  EXPECT_EQ(a[0]->name, "A 1");  // B has a "1" too
  EXPECT_EQ(a[0]->originalPosition, 0);
  // One after the other, in whole frames.
  EXPECT_NEAR(a[1]->originalPosition, 3, 1.0 / 29.97);
  EXPECT_NEAR(a[1]->originalPosition / (1001.0 / 30000), std::round(a[1]->originalPosition / (1001.0 / 30000)), 1e-6);
  const TimelineClip& take = *byLane.at(-1)->clips.front();
  EXPECT_EQ(take.name, "take & 1");
  EXPECT_NEAR(take.duration, 20, 0.04);
  ASSERT_TRUE(take.asset.url);
  EXPECT_EQ(take.asset.url->path(), dir / "R/take & 1.wav");
  EXPECT_NE(input.data.find("width=\"320\" height=\"180\""), std::string::npos);  // B's own format
}

TEST_F(FootageFolder, TooFewDevicesIsAClearError) {
  ASSERT_TRUE(test::makeFootage(dir / "one", {test::camera("CAM_A/1.mp4", 0, 2, "25"), test::camera("CAM_A/2.mp4", 3, 2, "25")}));
  touch(dir / "empty/readme.txt");
  struct Case {
    fs::path folder;
    const char* says;
  } const kCases[] = {{dir / "one", "of one device only (“CAM_A”)"}, {dir / "empty", "holds no footage"}};
  for (const Case& c : kCases) {
    try {
      loadInput(c.folder);
      ADD_FAILURE() << c.folder;
    } catch (const SyncError& e) {
      EXPECT_NE(std::string(e.what()).find(c.says), std::string::npos) << e.what();
    }
  }
  // Files dropped together are a device each.
  const ProjectInput dropped = loadFootage({dir / "one/CAM_A/1.mp4", dir / "one/CAM_A/2.mp4"});
  EXPECT_EQ(dropped.laneNames, (std::map<int, std::string>{{1, "1"}, {2, "2"}}));
}

// A file reached twice (a link into another card's folder, a hard link, a
// link beside it) is one recording: one clip, on the first device in lane
// order, and a remark for each other place it was found.
TEST_F(FootageFolder, AFileFoundTwiceIsOneClip) {
  ASSERT_TRUE(test::makeFootage(dir, {test::camera("A/1.mov", 5, 3, "25"), test::camera("B/2.mov", 10, 3, "25"),
                                      test::recorder("R/take.wav", 0, 20)}));
  fs::create_symlink("../A/1.mov", dir / "B/1 copy.mov");
  fs::create_hard_link(dir / "B/2.mov", dir / "B/2 again.mov");
  fs::create_directories(dir / "Z");
  fs::create_symlink("../R/take.wav", dir / "Z/take.wav");  // a device of nothing else is gone
  const ProjectInput input = loadInput(dir);
  EXPECT_EQ(input.laneNames, (std::map<int, std::string>{{1, "A"}, {2, "B"}, {-1, "R"}}));
  EXPECT_EQ(input.notes, (std::vector<std::string>{"“B/1 copy.mov” is the same file as “A/1.mov”: it is kept once, on “A”.",
                                                   "“B/2.mov” is the same file as “B/2 again.mov”: it is kept once, on “B”.",
                                                   "“Z/take.wav” is the same file as “R/take.wav”: it is kept once, on “R”."}));
  const FCPProject project(input.data, input.baseURL, input.laneNames);
  size_t clips = 0;
  for (const auto& angle : project.angles) clips += angle->clips.size();
  EXPECT_EQ(clips, 3u);
}

}  // namespace
}  // namespace corvane
