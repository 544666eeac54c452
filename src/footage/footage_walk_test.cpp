// A folder of cards as a careless or a hostile user leaves it: odd names,
// links, folders and files that cannot be read, pipes, paths past the
// system's limit, headers that lie. Every device and file is either in the
// footage or named among what was left out, with the reason.
#include "footage/footage_folder.h"

#include <fcntl.h>
#include <grp.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <functional>
#include <sstream>

#include <gtest/gtest.h>

#include "base/safe_text.h"
#include "base/sync_error.h"
#include "model/fcp_project.h"
#include "sync/input_loader.h"
#include "footage/footage_project.h"
#include "model/xml.h"
#include "sync/sync_pipeline.h"
#include "test_footage.h"
#include "test_media.h"

namespace corvane {
namespace {

namespace fs = std::filesystem;

// What a walk found, in lines a test compares whole: each device with its
// lane and clips, then each entry left out.
std::string described(const Footage& footage) {
  std::ostringstream out;
  for (const Device& d : footage.devices) {
    out << d.name << " " << d.lane << ":";
    for (const FootageClip& c : d.clips) out << " " << c.name;
    out << "\n";
  }
  for (const LeftOut& f : footage.leftOut)
    out << "- " << f.path << " [" << kindWord(f.kind) << (f.device ? ", device" : "") << "]"
        << (f.reason.empty() ? "" : " " + f.reason) << "\n";
  return out.str();
}

// The walk of `folder`, described, or "error: …" when it is refused.
std::string walk(const fs::path& folder) {
  try {
    return described(gatherFootage(folder, test::probe()));
  } catch (const SyncError& e) {
    return std::string("error: ") + e.what();
  }
}

// Runs `f` in a child process as the user nobody (65534) when the tests run
// as root, who would read whatever the modes say; as whoever runs them
// otherwise. Returns what `f` returned.
std::string asAnotherUser(const std::function<std::string()>& f) {
  int pipe[2];
  if (::pipe(pipe) != 0) return "no pipe";
  const pid_t child = ::fork();
  if (child == 0) {
    ::close(pipe[0]);
    if (::geteuid() == 0 && (::setgroups(0, nullptr) != 0 || ::setgid(65534) != 0 || ::setuid(65534) != 0))
      ::_exit(3);
    const std::string out = f();
    for (size_t done = 0; done < out.size();) {
      const ssize_t n = ::write(pipe[1], out.data() + done, out.size() - done);
      if (n <= 0) ::_exit(4);
      done += size_t(n);
    }
    ::_exit(0);
  }
  ::close(pipe[1]);
  std::string out;
  char buffer[4096];
  for (ssize_t n; (n = ::read(pipe[0], buffer, sizeof buffer)) > 0;) out.append(buffer, size_t(n));
  ::close(pipe[0]);
  int status = 0;
  ::waitpid(child, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the child could not become another user";
  return out;
}

class FootageWalk : public testing::Test {
 protected:
  void SetUp() override {
    dir = fs::temp_directory_path() / ("corvane-walk-" + std::to_string(::getpid()) + "-" +
                                       testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir);
    fs::create_directories(dir);
    fs::permissions(dir, fs::perms(0755));
  }
  void TearDown() override {
    // Folders closed by a test are opened again so that they can go.
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(dir, fs::directory_options::skip_permission_denied, ec);
         !ec && it != fs::recursive_directory_iterator(); it.increment(ec))
      if (it->is_directory(ec) && !it->is_symlink(ec)) fs::permissions(it->path(), fs::perms(0755), ec);
    fs::remove_all(dir, ec);
  }
  // A recorder's few seconds of sound at `path`, its own noise.
  void sound(const fs::path& path, uint32_t seed = 1, double seconds = 2) {
    fs::create_directories(path.parent_path());
    test::writeWav(path, test::roomNoise(size_t(seconds * 8000), seed), {.rate = 8000});
  }
  // Two devices that read: the walk's background.
  fs::path shoot() {
    const fs::path s = dir / "shoot";
    sound(s / "REC/take.wav", 1);
    sound(s / "ZOOM/Z001.wav", 2);
    return s;
  }
  fs::path dir;
};

// A name that cannot be shown as it is (a control character, a byte that is
// not UTF-8, a character XML forbids, an overlong sequence) is shown with
// U+FFFD in its place, wherever it is: the shoot's folder, a device, a
// sub-folder, a clip. The project stays a well-formed document, the file is
// still the one on disk, and a remark names what was renamed.
TEST_F(FootageWalk, NamesThatCannotBeShownAreShownMadeSafe) {
  struct Case {
    const char* what;
    std::string raw;
  } const kCases[] = {
      {"escape", "A\x1b[2JB"}, {"not UTF-8", "A\xff" "B"}, {"U+FFFF", "A\uFFFF" "B"},
      {"overlong", "A\xc0\xaf" "B"}, {"line end", "A\nB"},
  };
  for (const Case& c : kCases) {
    const fs::path s = dir / ("shoot " + c.raw);
    fs::remove_all(s);
    sound(s / ("REC " + c.raw) / "sub" / (c.raw + ".wav"), 1);
    sound(s / "ZOOM" / (c.raw + " sub") / "Z001.wav", 2);
    const ProjectInput input = loadInput(s);
    FCPProject& project = *input.project;
    pugi::xml_document doc;
    ASSERT_TRUE(xml::parse(doc, makeDocument(project, *project.angles.back(), DocumentFormat::fcpxml, false).data)) << c.what;
    for (const auto& angle : project.angles) {
      EXPECT_TRUE(isSafeText(angle->name)) << c.what;
      for (const auto& clip : angle->clips) {
        EXPECT_TRUE(isSafeText(clip->name)) << c.what;
        EXPECT_TRUE(fs::exists(*clip->asset.url->path())) << c.what;  // the file itself, by its own name
      }
    }
    EXPECT_EQ(project.name, "shoot " + safeText(c.raw)) << c.what;
    // The reference may be named as the folder is, or as the report shows it.
    for (const std::string& asked : {"REC " + c.raw, "REC " + safeText(c.raw)}) {
      SyncPipeline::Options options;
      options.referenceName = asked;
      EXPECT_EQ(SyncPipeline(options).run(loadInput(s).project).reference->name, "REC " + safeText(c.raw)) << c.what;
    }
    std::map<int, std::string> names;
    for (const auto& angle : project.angles) names[angle->lane] = angle->name;
    EXPECT_EQ(names.at(-1), "REC " + safeText(c.raw)) << c.what;
    ASSERT_FALSE(project.notes.empty());
    const std::string& note = project.notes.front();
    EXPECT_TRUE(note.starts_with("3 names hold characters that can't be shown")) << note;
    for (const std::string& named : {"REC " + safeText(c.raw) + "/sub/" + safeText(c.raw) + ".wav",
                                     "REC " + safeText(c.raw)})
      EXPECT_NE(note.find(named), std::string::npos) << c.what << ": " << note;
    fs::remove_all(s);
  }
}

// Links: one that leads back to what is read (the shoot, a folder above,
// a device) or out of the shoot is left out, named with where it leads;
// one to a folder or file inside the shoot that nothing else reads is
// followed, at the top as a device named after the link.
TEST_F(FootageWalk, LinksAreFollowedOnlyInsideTheShootAndOnlyOnce) {
  const fs::path s = shoot();
  sound(s / ".cards/A/A001.wav", 3);
  sound(s / ".cards/B/B001.wav", 4);
  sound(s / ".cards/C001.wav", 5);
  fs::create_directories(s / "CAM_A");
  fs::create_directory_symlink("../.cards/A", s / "CAM_A/DCIM");   // a card linked in
  fs::create_directory_symlink(".cards/B", s / "CAM_B");           // a device that is a link
  fs::create_symlink("../.cards/C001.wav", s / "ZOOM/C001.wav");  // a file linked in
  fs::create_directory_symlink(".", s / "LOOP");
  fs::create_directory_symlink("..", s / "ZOOM/UP");
  fs::create_directory_symlink("ZOOM", s / "ZOOM AGAIN");
  fs::create_directory_symlink("/usr", s / "USR");
  fs::create_symlink("/etc/passwd", s / "REC/host.wav");
  fs::create_symlink("nowhere.wav", s / "REC/dangling.wav");
  fs::create_symlink("loop2.wav", s / "REC/loop1.wav");
  fs::create_symlink("loop1.wav", s / "REC/loop2.wav");
  EXPECT_EQ(walk(s),
            "CAM_A -1: A001\n"
            "CAM_B -2: B001\n"
            "REC -3: take\n"
            "ZOOM -4: C001 Z001\n"
            "- LOOP [link] leads to “shoot”, which is read already\n"
            "- REC/dangling.wav [unreadable] No such file or directory\n"
            "- REC/host.wav [link] leads out of the shoot's folder, to “/etc/passwd”\n"
            "- REC/loop1.wav [unreadable] Too many levels of symbolic links\n"
            "- REC/loop2.wav [unreadable] Too many levels of symbolic links\n"
            "- USR [link] leads out of the shoot's folder, to “/usr”\n"
            "- ZOOM AGAIN [link] leads to “ZOOM”, which is read already\n"
            "- ZOOM/UP [link] leads to “shoot”, which is read already\n");
  const std::vector<std::string> notes = footageNotes(gatherFootage(s, test::probe()));
  ASSERT_GE(notes.size(), 2u);
  EXPECT_EQ(notes[1],
            "Left out 5 links: LOOP (leads to “shoot”, which is read already), REC/host.wav (leads out of the shoot's "
            "folder, to “/etc/passwd”), USR (leads out of the shoot's folder, to “/usr”), ZOOM AGAIN (leads to "
            "“ZOOM”, which is read already), ZOOM/UP (leads to “shoot”, which is read already).")
      << notes[1];
}

// A device whose only files are links out of the shoot is left out with
// them: when that leaves one device, the error names the links, so that
// the editor knows why the others are missing.
TEST_F(FootageWalk, DevicesLeftWithOnlyLinksOutAreNamedInTheError) {
  const fs::path s = dir / "shoot";
  sound(s / "ZOOM/Z001.wav", 2);
  sound(dir / "elsewhere/C0001.wav", 3);
  fs::create_directories(s / "CAM_B");
  fs::create_symlink(dir / "elsewhere/C0001.wav", s / "CAM_B/C0001.wav");
  const std::string error = walk(s);
  EXPECT_TRUE(error.starts_with("error: The folder “shoot” holds the footage of one device only (“ZOOM”).")) << error;
  EXPECT_NE(error.find(" Left out 1 link: CAM_B/C0001.wav (leads out of the shoot's folder, to “" +
                       (dir / "elsewhere/C0001.wav").string() + "”)."),
            std::string::npos)
      << error;
}

// What is not a regular file is never opened, so nothing waits on it: a
// pipe named like a clip at the top or on a card, a socket.
TEST_F(FootageWalk, PipesAndDevicesAreNamedNotOpened) {
  const fs::path s = shoot();
  ASSERT_EQ(::mkfifo((s / "x.wav").c_str(), 0644), 0);
  ASSERT_EQ(::mkfifo((s / "REC/y.wav").c_str(), 0644), 0);
  ASSERT_EQ(::mkfifo((s / "REC/notes.txt").c_str(), 0644), 0);
  EXPECT_EQ(walk(s),
            "REC -1: take\n"
            "ZOOM -2: Z001\n"
            "- REC/notes.txt [unreadable] not a regular file\n"
            "- REC/y.wav [unreadable] not a regular file\n"
            "- x.wav [unreadable, device] not a regular file\n");
}

// Files a card holds that cannot be read are named so, with the reason;
// "not footage" is said only of what was read and is not media.
TEST_F(FootageWalk, WhatCannotBeReadIsNotCalledNotFootage) {
  const fs::path s = shoot();
  std::ofstream(s / "REC/empty.wav");
  std::ofstream(s / "REC/text.wav") << "not a sound at all, but text that only looks like one by its name";
  std::ofstream(s / "REC/take.xml") << "<meta/>";
  // A camera file cut off before its index (the movie header) was written.
  std::ofstream(s / "REC/cut.mp4", std::ios::binary) << std::string("\0\0\0\x18" "ftypmp42\0\0\0\0mp42isom", 24)
                                                      << std::string("\0\0\0\x10" "mdat" "12345678", 16);
  EXPECT_EQ(walk(s),
            "REC -1: take\n"
            "ZOOM -2: Z001\n"
            "- REC/cut.mp4 [unreadable] not a media file FFmpeg recognises\n"
            "- REC/empty.wav [unreadable] the file is empty\n"
            "- REC/take.xml [not footage]\n"
            "- REC/text.wav [unreadable] not a media file FFmpeg recognises\n");
}

// Run as a user who cannot read them: a device or a folder on a card at
// mode 000 (no access) or 311 (entered, never listed), a clip at 000. Each
// is named with the reason; a device left with nothing is named as one.
TEST_F(FootageWalk, WhatTheUserCannotReadIsNamed) {
  struct Case {
    const char* what;
    std::vector<const char*> closed;  // relative to the shoot
    int mode;
    std::string expected;
  } const kCases[] = {
      {"a device at 000", {"CAM_A"}, 0000,
       "CAM_B -1: B001 B002\nCAM_C -2: C001\nREC -3: take\nZOOM -4: Z001\n"
       "- CAM_A/ [unreadable, device] Permission denied\n"},
      {"a device at 311", {"CAM_A"}, 0311,
       "CAM_B -1: B001 B002\nCAM_C -2: C001\nREC -3: take\nZOOM -4: Z001\n"
       "- CAM_A/ [unreadable, device] Permission denied\n"},
      {"a folder on a card at 000", {"CAM_B/sub"}, 0000,
       "CAM_A -1: A001\nCAM_B -2: B001\nCAM_C -3: C001\nREC -4: take\nZOOM -5: Z001\n"
       "- CAM_B/sub/ [unreadable] Permission denied\n"},
      {"a folder on a card at 311, its device left with nothing", {"CAM_C/sub"}, 0311,
       "CAM_A -1: A001\nCAM_B -2: B001 B002\nREC -3: take\nZOOM -4: Z001\n"
       "- CAM_C/ [unreadable, device] none of its files can be read\n"
       "- CAM_C/sub/ [unreadable] Permission denied\n"},
      {"a clip at 000", {"REC/take.wav"}, 0000,
       "CAM_A -1: A001\nCAM_B -2: B001 B002\nCAM_C -3: C001\nZOOM -4: Z001\n"
       "- REC/ [unreadable, device] none of its files can be read\n"
       "- REC/take.wav [unreadable] Permission denied\n"},
      {"a device that is one clip at the top, at 000", {"TOP.wav"}, 0000,
       "CAM_A -1: A001\nCAM_B -2: B001 B002\nCAM_C -3: C001\nREC -4: take\nZOOM -5: Z001\n"
       "- TOP.wav [unreadable, device] Permission denied\n"},
      {"all devices but one at 000", {"CAM_A", "CAM_B", "CAM_C", "REC"}, 0000,
       "error: The folder “shoot” holds the footage of one device only (“ZOOM”). Give Corvane the folder that holds "
       "a folder for each camera and recorder. Left out 4 devices that can't be read: “CAM_A” (Permission denied), "
       "“CAM_B” (Permission denied), “CAM_C” (Permission denied), “REC” (Permission denied)."},
  };
  for (const Case& c : kCases) {
    fs::remove_all(dir / "shoot");
    const fs::path s = shoot();
    sound(s / "CAM_A/A001.wav", 3);
    sound(s / "CAM_B/B001.wav", 4);
    sound(s / "CAM_B/sub/B002.wav", 5);
    sound(s / "CAM_C/sub/C001.wav", 6);
    if (c.closed.front() == std::string("TOP.wav")) sound(s / "TOP.wav", 7);
    for (const char* path : c.closed) fs::permissions(s / path, fs::perms(c.mode));
    EXPECT_EQ(asAnotherUser([&] { return walk(s); }), c.expected) << c.what;
    for (const char* path : c.closed) fs::permissions(s / path, fs::perms(0755));
  }
}

// A card whose folders go deeper than the system lets a path name: the
// folder where the path grows too long is named, and the rest syncs.
TEST_F(FootageWalk, PathsPastTheSystemsLimitAreNamed) {
  const fs::path s = shoot();
  fs::create_directories(s / "CAM_A");
  // Made one folder at a time from inside the last, as no path can name them.
  int at = ::open((s / "CAM_A").c_str(), O_RDONLY | O_DIRECTORY);
  ASSERT_GE(at, 0);
  const std::string name(200, 'd');
  for (int depth = 0; depth < 25; ++depth) {
    ASSERT_EQ(::mkdirat(at, name.c_str(), 0755), 0);
    const int next = ::openat(at, name.c_str(), O_RDONLY | O_DIRECTORY);
    ::close(at);
    at = next;
  }
  const int file = ::openat(at, "A001.wav", O_WRONLY | O_CREAT, 0644);
  ::close(file);
  ::close(at);
  const Footage footage = gatherFootage(s, test::probe());
  ASSERT_EQ(footage.leftOut.size(), 2u) << described(footage);
  EXPECT_EQ(footage.leftOut[0].path, "CAM_A/");
  EXPECT_EQ(footage.leftOut[0].reason, "none of its files can be read");
  EXPECT_EQ(footage.leftOut[1].reason, "File name too long");
  EXPECT_TRUE(footage.leftOut[1].path.starts_with("CAM_A/" + name + "/"));
  EXPECT_EQ(footage.devices.size(), 2u);
  // The remark shows the start and the end of a path that long.
  const std::vector<std::string> notes = footageNotes(footage);
  ASSERT_GE(notes.size(), 2u);
  EXPECT_LT(notes[1].size(), 300u) << notes[1];
  ::system(("rm -rf '" + (s / "CAM_A").string() + "'").c_str());
}

// Thousands of files set aside: the remark counts them and names a few; the
// footage lists them all.
TEST_F(FootageWalk, ManyFilesLeftOutAreCountedAndAFewNamed) {
  const fs::path s = shoot();
  for (int i = 1; i <= 2000; ++i) std::ofstream(s / "REC" / ("C" + std::to_string(10000 + i) + ".XML")) << "x";
  const Footage footage = gatherFootage(s, test::probe());
  EXPECT_EQ(footage.leftOut.size(), 2000u);
  const std::vector<std::string> notes = footageNotes(footage);
  ASSERT_EQ(notes.size(), 1u);
  EXPECT_EQ(notes[0],
            "Left out 2000 files that are not footage: REC/C10001.XML, REC/C10002.XML, REC/C10003.XML, "
            "REC/C10004.XML, REC/C10005.XML and 1995 more.");
}

// A header that claims far more than its file holds (an RF64 WAV whose
// ds64 chunk says ten days, of which twelve seconds are there) gives the
// clip the length that decodes, and the run can hold it.
TEST_F(FootageWalk, AHeaderThatLiesGivesWayToWhatDecodes) {
  const fs::path s = shoot();
  const std::vector<float> twelve = test::roomNoise(12 * 8000, 9);
  {
    std::ofstream out(s / "ZOOM/LIAR.WAV", std::ios::binary);
    auto u16 = [&](uint16_t v) { out.write(reinterpret_cast<const char*>(&v), 2); };
    auto u32 = [&](uint32_t v) { out.write(reinterpret_cast<const char*>(&v), 4); };
    auto u64 = [&](uint64_t v) { out.write(reinterpret_cast<const char*>(&v), 8); };
    const uint64_t claimed = uint64_t(864000) * 8000 * 2;
    out.write("RF64", 4), u32(0xFFFFFFFF), out.write("WAVE", 4);
    out.write("ds64", 4), u32(28), u64(claimed + 72), u64(claimed), u64(claimed / 2), u32(0);
    out.write("fmt ", 4), u32(16), u16(1), u16(1), u32(8000), u32(16000), u16(2), u16(16);
    out.write("data", 4), u32(0xFFFFFFFF);
    for (float v : twelve) u16(uint16_t(int16_t(v * 30000)));
  }
  const Footage footage = gatherFootage(s, test::probe());
  ASSERT_EQ(footage.devices.size(), 2u) << described(footage);
  const FootageClip& liar = footage.devices[1].clips.front();
  ASSERT_EQ(liar.name, "LIAR");
  EXPECT_NEAR(liar.probe.duration.seconds(), 12, 0.01);
}

// Reading a card stops when asked, between files and inside a probe.
TEST_F(FootageWalk, StopsWhenAsked) {
  const fs::path s = shoot();
  std::stop_source stop;
  stop.request_stop();
  try {
    gatherFootage(s, test::probe(), stop.get_token());
    ADD_FAILURE() << "not stopped";
  } catch (const SyncError& e) {
    EXPECT_STREQ(e.what(), "Cancelled");
  }
}

}  // namespace
}  // namespace corvane
