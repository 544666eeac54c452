// The corvane executable in command-line mode, on a small generated shoot.
#include "cli/cli.h"

#include <sys/stat.h>
#include <sys/wait.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <regex>
#include <set>
#include <sstream>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <pugixml.hpp>

#include "test_dtd.h"
#include "test_footage.h"
#include "test_melt.h"
#include "test_media.h"

namespace corvane {
namespace {

namespace fs = std::filesystem;

struct Outcome {
  int status;
  std::string out;  // standard output
  std::string err;  // standard error
};

class Cli : public ::testing::Test {
 protected:
  void SetUp() override {
    dir = fs::temp_directory_path() / ("corvane-cli-" + std::to_string(::getpid()) + "-" +
                                       ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::create_directories(dir);
  }
  void TearDown() override { fs::remove_all(dir); }

  // A recorder of 20 s and a camera starting 5.2 s into it, placed roughly at 3 s.
  void MakeShoot(const fs::path& folder) {
    fs::create_directories(folder / "media");
    const int rate = 8000;
    auto s = test::roomNoise(size_t(20 * rate), 42);
    test::writeWav(folder / "media/rec.wav", s, {.rate = rate});
    test::writeWav(folder / "media/cam.wav", {s.begin() + size_t(5.2 * rate), s.begin() + size_t(15.2 * rate)},
                      {.rate = rate});
    WriteProject(folder, {});
  }

  // The project of a shoot's two files, media/cam.wav on lane 1 and
  // media/rec.wav on lane -1.
  struct Layout {
    std::string frameDuration = "1/25s";
    std::string camOffset = "3s", camDuration = "10s", recDuration = "20s";
  };
  static void WriteProject(const fs::path& folder, const Layout& l) {
    std::ofstream(folder / (folder.extension() == ".fcpxmld" ? "Info.fcpxml" : "project.fcpxml"))
        << R"(<?xml version="1.0" encoding="UTF-8"?>
<!DOCTYPE fcpxml>
<fcpxml version="1.11">
  <resources>
    <format id="r1" frameDuration=")" << l.frameDuration << R"("/>
    <asset id="r2" name="cam" start="0s" hasVideo="1" hasAudio="1"><media-rep kind="original-media" src="media/cam.wav"/></asset>
    <asset id="r3" name="rec" start="0s" hasAudio="1"><media-rep kind="original-media" src="media/rec.wav"/></asset>
  </resources>
  <library><event name="E"><project name="Shoot"><sequence format="r1"><spine>
    <gap offset="0s" duration=")" << l.recDuration << R"(">
      <asset-clip ref="r2" lane="1" offset=")" << l.camOffset << R"(" duration=")" << l.camDuration << R"(" name="Cam A"/>
      <asset-clip ref="r3" lane="-1" offset="0s" duration=")" << l.recDuration << R"(" name="Recorder"/>
    </gap>
  </spine></sequence></project></event></library>
</fcpxml>
)";
  }

  Outcome Corvane(const std::string& args, const std::string& env = "") {
    std::string command =
        "cd '" + dir.string() + "' && " + env + " '" + std::string(CORVANE_EXE) + "' " + args + " 2>'" +
        (dir / "stderr").string() + "'";
    FILE* p = ::popen(command.c_str(), "r");
    std::string out;
    char buf[4096];
    while (size_t n = std::fread(buf, 1, sizeof buf, p)) out.append(buf, n);
    int status = ::pclose(p);
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, out, Stderr()};
  }

  static std::string Read(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  }

  std::string Stderr() {
    std::ifstream f(dir / "stderr");
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
  }

  fs::path dir;
};

// The verbose line's figures vary with the signal; the rest is exact.
std::string withoutPassLines(const std::string& out) {
  std::istringstream in(out);
  std::string line, kept;
  while (std::getline(in, line))
    if (!line.starts_with("  pass ")) kept += line + "\n";
  return kept;
}

// The report alone on standard output; the matches tried are diagnostics,
// on standard error and only when asked for.
TEST_F(Cli, ReportsWithoutWritingAFile) {
  MakeShoot(dir);
  const std::string report =
      "Reference: Recorder\n"
      "Angle “Cam A” (lane 1)\n"
      "  Cam A  3.000s -> 5.200s  aligned  (high confidence)\n"
      "Angle “Recorder” (lane -1)\n"
      "  Recorder  0.000s -> 0.000s  reference\n";
  Outcome r = Corvane("--cli project.fcpxml");
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(r.out, report);
  EXPECT_EQ(r.err, "");  // not a terminal: no progress line
  EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator()), 3);  // media, project, stderr

  Outcome verbose = Corvane("--cli project.fcpxml --verbose");
  EXPECT_EQ(verbose.out, report);
  EXPECT_TRUE(verbose.err.starts_with("  pass 1  Cam A  lag=5.200s  score=")) << verbose.err;
  EXPECT_EQ(withoutPassLines(verbose.err), "");
}

TEST_F(Cli, BundleInWritesOutputRelativeToWorkingFolder) {
  MakeShoot(dir / "Shoot.fcpxmld");
  Outcome r = Corvane("--cli Shoot.fcpxmld out.fcpxml");
  EXPECT_EQ(r.status, 0) << r.out;
  std::ifstream written(dir / "out.fcpxml");
  std::stringstream s;
  s << written.rdbuf();
  EXPECT_NE(s.str().find("<mc-clip ref=\"r4\""), std::string::npos);
  EXPECT_NE(s.str().find("<gap name=\"Gap\" offset=\"0s\" start=\"0s\" duration=\"26/5s\" />"), std::string::npos)
      << s.str();
}

TEST_F(Cli, FailuresPrintOneErrorLine) {
  std::ofstream(dir / "notes.txt") << "not xml";
  Outcome missing = Corvane("--cli nowhere.fcpxml");
  EXPECT_EQ(missing.status, 1);
  EXPECT_EQ(missing.out, "");
  EXPECT_TRUE(missing.err.starts_with("Error: The file “")) << missing.err;
  EXPECT_EQ(std::count(missing.err.begin(), missing.err.end(), '\n'), 1);

  Outcome notXml = Corvane("--cli notes.txt");
  EXPECT_EQ(notXml.status, 1);
  EXPECT_EQ(notXml.err, "Error: This file isn't a readable FCPXML.\n");
}

// A folder that does not exist is found before the sync, not after it.
TEST_F(Cli, UnwritableOutputBeforeTheSync) {
  MakeShoot(dir);
  std::ofstream(dir / "keep.fcpxml") << "earlier result";
  Outcome r = Corvane("--cli project.fcpxml no/such/folder/out.fcpxml");
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "Error: The file “no/such/folder/out.fcpxml” couldn't be saved: No such file or directory.\n");
}

// An error names a file or a folder by the path given, relative or
// absolute, so that a script that runs many knows which; a name that holds
// a line break or a control code shows it as a replacement character, on
// the terminal and in the JSON, and forges no line.
TEST_F(Cli, ErrorsNameThePathGiven) {
  MakeShoot(dir);
  fs::create_directories(dir / "shoots/Empty.fcpxmld");
  fs::create_directories(dir / "cards/ZOOM");
  fs::create_directories(dir / "blank");
  test::writeWav(dir / "cards/ZOOM/ZOOM0001.WAV", test::roomNoise(8000, 3), {.rate = 8000});
  const std::string at = dir.string();
  const struct {
    std::string args, error;
  } kCases[] = {
      {"--cli shoots/nowhere.fcpxml",
       "The file “shoots/nowhere.fcpxml” couldn't be opened: No such file or directory."},
      {"--cli '" + at + "/nowhere.fcpxml'",
       "The file “" + at + "/nowhere.fcpxml” couldn't be opened: No such file or directory."},
      {"--cli ./shoots/Empty.fcpxmld/",
       "The file “./shoots/Empty.fcpxmld/” couldn't be opened: No such file or directory."},
      {"--cli cards/", "The folder “cards/” holds the footage of one device only (“ZOOM”). Give Corvane the folder "
                       "that holds a folder for each camera and recorder."},
      {"--cli '" + at + "/blank'", "The folder “" + at + "/blank” holds no footage Corvane can read."},
      {"--cli project.fcpxml no/such/out.fcpxml",
       "The file “no/such/out.fcpxml” couldn't be saved: No such file or directory."},
      {"--cli project.fcpxml '" + at + "/no/such/out.fcpxml'",
       "The file “" + at + "/no/such/out.fcpxml” couldn't be saved: No such file or directory."},
      {"--cli project.fcpxml --mlt project.fcpxml",
       "The output “project.fcpxml” is the project being synced: choose another file."},
      {"--cli \"$(printf 'two\\nlines.fcpxml')\"",
       "The file “two\uFFFDlines.fcpxml” couldn't be opened: No such file or directory."},
      {"--cli project.fcpxml \"$(printf 'no/\\033]0;title\\007.fcpxml')\"",
       "The file “no/\uFFFD]0;title\uFFFD.fcpxml” couldn't be saved: No such file or directory."},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.args);
    const Outcome text = Corvane(c.args);
    EXPECT_EQ(text.status, 1);
    EXPECT_EQ(text.err, "Error: " + c.error + "\n");
    const Outcome json = Corvane(c.args + " --json");
    EXPECT_EQ(nlohmann::json::parse(json.out)["error"], c.error);
  }
}

TEST_F(Cli, AtomicWriteReplacesOnlyWhenComplete) {
  fs::path target = dir / "out.fcpxml";
  std::ofstream(target) << "earlier";
  EXPECT_EQ(cli::writeAtomically(target.string(), "new"), "");
  std::ifstream in(target);
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(text, "new");
  // A target that is a folder cannot be replaced; nothing is left beside it.
  fs::create_directories(dir / "folder.fcpxml/x");
  EXPECT_NE(cli::writeAtomically((dir / "folder.fcpxml").string(), "new"), "");
  for (const auto& e : fs::directory_iterator(dir)) EXPECT_FALSE(e.path().filename().string().starts_with(".")) << e.path();
}

// An output that is the input, however it is named, would destroy the
// project: refused before any work, with the project left as it was.
TEST_F(Cli, OutputThatIsTheInputIsRefused) {
  MakeShoot(dir);
  MakeShoot(dir / "Shoot.fcpxmld");
  fs::create_hard_link(dir / "project.fcpxml", dir / "hard.fcpxml");
  fs::create_symlink("project.fcpxml", dir / "link.fcpxml");
  const std::string before = Read(dir / "project.fcpxml");
  struct {
    const char* args;
    const char* error;
  } const cases[] = {
      {"project.fcpxml project.fcpxml", "The output “project.fcpxml” is the project being synced: choose another file."},
      {"project.fcpxml ./media/../project.fcpxml",
       "The output “./media/../project.fcpxml” is the project being synced: choose another file."},
      {"project.fcpxml hard.fcpxml", "The output “hard.fcpxml” is the project being synced: choose another file."},
      {"project.fcpxml link.fcpxml", "The output “link.fcpxml” is the project being synced: choose another file."},
      {"Shoot.fcpxmld Shoot.fcpxmld/Info.fcpxml",
       "The output “Shoot.fcpxmld/Info.fcpxml” is the project being synced: choose another file."},
      {"project.fcpxml ''", "The output file name is empty."},
  };
  for (const auto& c : cases) {
    Outcome r = Corvane(std::string("--cli ") + c.args);
    EXPECT_EQ(r.status, 1) << c.args;
    EXPECT_EQ(r.out, "") << c.args;
    EXPECT_EQ(r.err, std::string("Error: ") + c.error + "\n") << c.args;
    EXPECT_EQ(Read(dir / "project.fcpxml"), before) << c.args;
    EXPECT_TRUE(fs::is_symlink(dir / "link.fcpxml"));
  }
}

// Replacing an output keeps what the user set up around it: its permissions,
// and a symbolic link, which is written through at its target.
TEST_F(Cli, AtomicWriteKeepsModeAndWritesThroughLinks) {
  const fs::path kept = dir / "private.fcpxml";
  std::ofstream(kept) << "earlier";
  fs::permissions(kept, fs::perms::owner_read | fs::perms::owner_write);
  EXPECT_EQ(cli::writeAtomically(kept.string(), "new"), "");
  EXPECT_EQ(Read(kept), "new");
  EXPECT_EQ(fs::status(kept).permissions(), fs::perms::owner_read | fs::perms::owner_write);

  fs::create_directories(dir / "results");
  std::ofstream(dir / "results/real.fcpxml") << "earlier";
  fs::create_symlink("results/real.fcpxml", dir / "latest.fcpxml");
  fs::create_symlink(dir / "results/new.fcpxml", dir / "dangling.fcpxml");
  EXPECT_EQ(cli::writeAtomically((dir / "latest.fcpxml").string(), "through"), "");
  EXPECT_EQ(cli::writeAtomically((dir / "dangling.fcpxml").string(), "created"), "");
  EXPECT_TRUE(fs::is_symlink(dir / "latest.fcpxml"));
  EXPECT_TRUE(fs::is_symlink(dir / "dangling.fcpxml"));
  EXPECT_EQ(Read(dir / "results/real.fcpxml"), "through");
  EXPECT_EQ(Read(dir / "results/new.fcpxml"), "created");
}

// A clip whose media is a pipe nobody writes to would hold the run for ever.
TEST_F(Cli, PipeAsMediaIsTheClipsProblem) {
  MakeShoot(dir);
  fs::remove(dir / "media/cam.wav");
  ASSERT_EQ(::mkfifo((dir / "media/cam.wav").c_str(), 0600), 0);
  Outcome r = Corvane("--cli project.fcpxml");
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_NE(r.out.find("  Cam A  3.000s -> 3.000s  NOT ALIGNED (can't be read (not a regular file))\n"),
            std::string::npos)
      << r.out;
}

// An output that would destroy a media file, another output or a file of
// another kind is refused before the sync, naming what it is, and nothing
// is written; an empty file and an earlier document are replaced.
TEST_F(Cli, OutputsThatWouldDestroySomethingAreRefused) {
  MakeShoot(dir);
  fs::create_directories(dir / "sub");
  fs::create_symlink("sub", dir / "alias");
  fs::create_symlink("out.fcpxml", dir / "link.mlt");
  fs::create_hard_link(dir / "media/cam.wav", dir / "take.fcpxml");
  std::ofstream(dir / "notes.txt") << "the editor's notes";
  const std::string media = dir.string() + "/media/";
  const struct {
    const char* args;
    std::string error;
  } kCases[] = {
      {"media/rec.wav", "The output “media/rec.wav” is “" + media + "rec.wav”, a media file of the project: choose another file."},
      {"--mlt media/cam.wav", "The output “media/cam.wav” is “" + media + "cam.wav”, a media file of the project: choose another file."},
      {"media/rec.wav --mlt media/cam.wav",
       "The output “media/rec.wav” is “" + media + "rec.wav”, a media file of the project: choose another file."},
      {"take.fcpxml", "The output “take.fcpxml” is “" + media + "cam.wav”, a media file of the project: choose another file."},
      {"out.fcpxml --mlt link.mlt", "The outputs “out.fcpxml” and “link.mlt” are the same file: choose two."},
      {"sub/x.fcpxml --mlt alias/x.fcpxml", "The outputs “sub/x.fcpxml” and “alias/x.fcpxml” are the same file: choose two."},
      {"notes.txt",
       "The output “notes.txt” already exists and is not a document Corvane writes: only an FCPXML or MLT document, "
       "or an empty file, is replaced. Choose another file."},
      {"media", "The output “media” is a folder: choose a file."},
  };
  const std::string rec = Read(dir / "media/rec.wav"), cam = Read(dir / "media/cam.wav");
  for (const auto& c : kCases) {
    Outcome r = Corvane(std::string("--cli project.fcpxml ") + c.args);
    EXPECT_EQ(r.status, 1) << c.args;
    EXPECT_EQ(r.out, "") << c.args;
    EXPECT_EQ(r.err, "Error: " + c.error + "\n") << c.args;
    EXPECT_EQ(Read(dir / "media/rec.wav"), rec) << c.args;
    EXPECT_EQ(Read(dir / "media/cam.wav"), cam) << c.args;
    EXPECT_FALSE(fs::exists(dir / "out.fcpxml") || fs::exists(dir / "sub/x.fcpxml")) << c.args;
  }
  EXPECT_EQ(Read(dir / "notes.txt"), "the editor's notes");

  std::ofstream(dir / "empty.fcpxml") << "";
  EXPECT_EQ(Corvane("--cli project.fcpxml empty.fcpxml --mlt out.mlt").status, 0);
  EXPECT_EQ(Corvane("--cli project.fcpxml empty.fcpxml --mlt out.mlt").status, 0);  // the earlier documents
  EXPECT_TRUE(Read(dir / "empty.fcpxml").starts_with("<?xml"));
}

// What the report says is what the documents hold: a copy of the
// recording cut short, on the recorder's lane, syncs onto the recording and
// goes to a lane of its own; the recording stays the reference, where it
// --reference finds a lane by its name, and by the name it had by its place
// before lanes were named after their clips ("Audio 2"), as scripts wrote it.
TEST_F(Cli, ReferenceByNameOldOrNew) {
  MakeShoot(dir);
  for (const char* reference : {"Recorder", "'Audio 2'", "-1"}) {
    Outcome r = Corvane(std::string("--cli project.fcpxml --quiet --reference ") + reference);
    EXPECT_EQ(r.status, 0) << reference << r.err;
    EXPECT_TRUE(r.out.starts_with("Reference: Recorder\n")) << reference << r.out;
  }
  EXPECT_EQ(Corvane("--cli project.fcpxml --quiet --reference 'Camera 2'").status, 1);
}

// was, in the report, the JSON, the FCPXML and the MLT.
TEST_F(Cli, ReportedWhereWritten) {
  MakeShoot(dir);
  const int rate = 8000;
  auto s = test::roomNoise(size_t(20 * rate), 42);
  test::writeWav(dir / "media/rec cut.wav", {s.begin(), s.begin() + size_t(8 * rate)}, {.rate = rate});
  std::string project = Read(dir / "project.fcpxml");
  project.replace(project.find("</resources>"), 0,
                  R"(<asset id="r5" name="cut" start="0s" hasAudio="1"><media-rep kind="original-media" src="media/rec%20cut.wav"/></asset>)");
  project.replace(project.find("    </gap>"), 0,
                  R"(<asset-clip ref="r5" lane="-1" offset="25s" duration="8s" name="Recorder cut"/>)");
  std::ofstream(dir / "project.fcpxml") << project;
  Outcome r = Corvane("--cli project.fcpxml out.fcpxml --mlt out.mlt");
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_EQ(r.out,
            "Reference: Recorder\n"
            "Angle “Cam A” (lane 1)\n"
            "  Cam A  3.000s -> 5.200s  aligned  (high confidence)\n"
            "Angle “Recorder” (lane -1)\n"
            "  Recorder  0.000s -> 0.000s  reference\n"
            "Angle “Recorder 2” (lane -1)\n"
            "  Recorder cut  25.000s -> 0.000s  aligned  (high confidence)\n"
            "\u26A0\uFE0E 1 clip of “Recorder” overlapped another once synced: it is on a lane of its own, “Recorder 2”.\n");
  pugi::xml_document fcpxml, mlt;
  ASSERT_TRUE(fcpxml.load_file((dir / "out.fcpxml").c_str()));
  ASSERT_TRUE(mlt.load_file((dir / "out.mlt").c_str()));
  std::vector<std::string> angles, tracks;
  for (pugi::xpath_node a : fcpxml.select_nodes("//mc-angle")) {
    std::string line = a.node().attribute("name").value();
    for (pugi::xml_node item : a.node().children())
      line += std::string(" ") + item.name() + "@" + item.attribute("offset").value();
    angles.push_back(line);
  }
  EXPECT_EQ(angles, (std::vector<std::string>{"Cam A gap@0s asset-clip@26/5s", "Recorder asset-clip@0s",
                                              "Recorder 2 asset-clip@0s"}));
  for (pugi::xpath_node p : mlt.select_nodes("//playlist[starts-with(@id, 'playlist')]")) {
    std::string line = p.node().find_child_by_attribute("property", "name", "kdenlive:track_name").text().get();
    for (pugi::xml_node item : p.node().children())
      if (std::string_view(item.name()) != "property")
        line += std::string(" ") + item.name() + (item.attribute("length") ? item.attribute("length").value() : "");
    tracks.push_back(line);
  }
  EXPECT_EQ(tracks, (std::vector<std::string>{"Cam A blank130 entry", "Recorder entry", "Recorder 2 entry"}));
  if (test::canValidateFcpxml()) {
    EXPECT_EQ(test::fcpxmlProblems(dir / "out.fcpxml"), "");
  }
  const auto doc = nlohmann::json::parse(Corvane("--cli project.fcpxml --json --quiet").out);
  EXPECT_EQ(doc["lanes"][2]["name"], "Recorder 2");
  EXPECT_EQ(doc["lanes"][2]["lane"], -1);
  EXPECT_EQ(doc["lanes"][2]["splitFrom"], "angle2");
  EXPECT_NEAR(doc["lanes"][2]["clips"][0]["position"].get<double>(), 0.0, 0.001);
  EXPECT_EQ(doc["warnings"].size(), 1u);
}

// Media the sync could not read as a local file are in the report and in
// no document; each is said once, whatever documents are written.
TEST_F(Cli, MediaThatAreNoLocalFileAreLeftOutOfTheDocuments) {
  MakeShoot(dir);
  ASSERT_EQ(::mkfifo((dir / "media/pipe.wav").c_str(), 0600), 0);
  std::string project = Read(dir / "project.fcpxml");
  project.replace(project.find("</resources>"), 0,
                  R"(<asset id="r5" name="web" start="0s" hasAudio="1" src="http://127.0.0.1:9/cam.mov"/>)"
                  R"(<asset id="r6" name="pipe" start="0s" hasAudio="1" src="media/pipe.wav"/>)");
  project.replace(project.find("    </gap>"), 0,
                  R"(<asset-clip ref="r5" lane="2" offset="0s" duration="8s" name="Web"/>)"
                  R"(<asset-clip ref="r6" lane="3" offset="0s" duration="8s" name="Pipe"/>)");
  std::ofstream(dir / "project.fcpxml") << project;
  Outcome r = Corvane("--cli project.fcpxml out.fcpxml --mlt out.mlt");
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  const std::string web = "“Web” is left out of the written documents: its media “http://127.0.0.1:9/cam.mov” is not "
                          "a file on this computer.",
                    pipe = "“Pipe” is left out of the written documents: its media “" + (dir / "media/pipe.wav").string() +
                           "” is not a regular file.";
  for (const std::string& remark : {web, pipe}) {
    const size_t at = r.out.find(remark);
    EXPECT_NE(at, std::string::npos) << r.out;
    EXPECT_EQ(r.out.find(remark, at + 1), std::string::npos) << r.out;
  }
  const std::string mlt = Read(dir / "out.mlt"), fcpxml = Read(dir / "out.fcpxml");
  EXPECT_EQ(mlt.find("127.0.0.1"), std::string::npos);
  EXPECT_EQ(mlt.find("pipe.wav"), std::string::npos);
  EXPECT_EQ(fcpxml.find("<asset-clip ref=\"r5\""), std::string::npos);
  EXPECT_EQ(fcpxml.find("<asset-clip ref=\"r6\""), std::string::npos);
  const auto doc = nlohmann::json::parse(Corvane("--cli project.fcpxml --json --quiet").out);
  std::map<std::string, bool> written;
  for (const auto& lane : doc["lanes"]) written[lane["name"]] = lane["clips"][0]["inDocuments"];
  EXPECT_EQ(written, (std::map<std::string, bool>{{"Cam A", true}, {"Recorder", true}, {"Web", false}, {"Pipe", false}}));
}

TEST(Printable, ControlCharactersNeverReachTheTerminal) {
  struct {
    std::string in, out;
  } const cases[] = {
      {"CAM\x1b]0;PWNED\x07", "CAM\uFFFD]0;PWNED\uFFFD"},
      {"a\tb\nc\rd\x7f", "a\uFFFDb\uFFFDc\uFFFDd\uFFFD"},
      {"\xc2\x9b" "2J \xc2\x80", "\uFFFD" "2J \uFFFD"},  // C1: U+009B is an 8-bit CSI
      {"Caméra «\u00a0B\u00a0» 日本", "Caméra «\u00a0B\u00a0» 日本"},
  };
  for (const auto& c : cases) EXPECT_EQ(cli::printable(c.in), c.out);
}

// Names may hold characters XML allows that a terminal obeys; the report
// and the verbose lines show them as replacement characters.
TEST_F(Cli, NamesCannotSteerTheTerminal) {
  MakeShoot(dir);
  std::string project = Read(dir / "project.fcpxml");
  project.replace(project.find("name=\"Cam A\""), 12, "name=\"Cam&#x9B;2J&#10;A\"");
  std::ofstream(dir / "project.fcpxml") << project;
  Outcome r = Corvane("--cli project.fcpxml --verbose");
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_NE(r.out.find("  Cam\uFFFD" "2J\uFFFDA  3.000s -> 5.200s  aligned  (high confidence)\n"), std::string::npos) << r.out;
  EXPECT_NE(r.err.find("  pass 1  Cam\uFFFD" "2J\uFFFDA  lag="), std::string::npos) << r.err;
  EXPECT_EQ((r.out + r.err).find("\xc2\x9b"), std::string::npos);
}

// The help names the program as its users type it and lists every option;
// a mistake says what is wrong, then the usage, on standard error.
TEST_F(Cli, HelpVersionAndUsage) {
  Outcome help = Corvane("--help");
  EXPECT_EQ(help.status, 0);
  EXPECT_TRUE(help.out.starts_with("Usage: corvane --cli <project.fcpxml")) << help.out;
  for (const char* option :
       {"--json", "--reference LANE", "--fix-drift", "--strict", "--quiet", "--verbose", "--help", "--version"})
    EXPECT_NE(help.out.find("\n  " + std::string(option) + " "), std::string::npos) << option;
  Outcome version = Corvane("--version");
  EXPECT_EQ(version.status, 0);
  EXPECT_TRUE(version.out.starts_with("Corvane ")) << version.out;
  EXPECT_NE(version.out.find("GPL-3.0-or-later"), std::string::npos) << version.out;

  const struct {
    const char* args;
    const char* first;  // the line before the usage
  } mistakes[] = {
      {"--cli", "corvane: --cli needs a project (an .fcpxml file or an .fcpxmld bundle) or a folder of footage."},
      {"-V", "corvane: Unknown option: -V"},
      {"--cli in.fcpxml --frobnicate", "corvane: Unknown option: --frobnicate"},
  };
  for (const auto& m : mistakes) {
    Outcome r = Corvane(m.args);
    EXPECT_EQ(r.status, 2) << m.args;
    EXPECT_EQ(r.out, "") << m.args;
    EXPECT_TRUE(r.err.starts_with(std::string(m.first) + "\n\nUsage: corvane ")) << r.err;
  }
}

// Without a display the window cannot start: one line says so, never an
// abort; Qt's own options still reach the window.
TEST_F(Cli, WindowWithoutADisplay) {
  const std::string none = "env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM";
  for (const char* args : {"", "shoot.fcpxml", "-style Fusion shoot.fcpxml", "--reverse"}) {
    Outcome r = Corvane(args, none);
    EXPECT_EQ(r.status, 1) << args;
    EXPECT_EQ(r.err, "no display: use --cli\n") << args;
  }
  // The window writes nothing on standard output: a desktop that starts it
  // with that stream closed is no reason to fail.
  Outcome closed = Corvane("shoot.fcpxml >&-", none);
  EXPECT_EQ(closed.err, "no display: use --cli\n");
}

// On a terminal the progress line is redrawn in place; on one that cannot
// take control codes (TERM=dumb) it is a plain line for each step.
TEST_F(Cli, ProgressLineOnATerminal) {
  if (std::system("command -v script >/dev/null 2>&1") != 0) GTEST_SKIP() << "no script(1) for a terminal";
  MakeShoot(dir);
  for (const char* term : {"dumb", "xterm"}) {
    const std::string command = "cd '" + dir.string() + "' && script -qec \"TERM=" + std::string(term) + " '" +
                                std::string(CORVANE_EXE) + "' --cli project.fcpxml >/dev/null\" /dev/null > terminal.txt";
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
    const std::string seen = Read(dir / "terminal.txt");
    if (std::string(term) == "dumb") {
      EXPECT_EQ(seen.find('\033'), std::string::npos) << seen;
      EXPECT_NE(seen.find("  0%  Reading project…\r\n"), std::string::npos) << seen;
      EXPECT_NE(seen.find("Done\r\n"), std::string::npos) << seen;
    } else {
      EXPECT_NE(seen.find("\r\033[K  0%  Reading project…\r"), std::string::npos) << seen;
    }
  }
}

// Without an output file the report is the whole product: one that cannot
// be written is a failure.
TEST_F(Cli, ReportThatCannotBeWrittenFails) {
  MakeShoot(dir);
  for (const char* redirect : {"> /dev/full", ">&-"}) {
    for (const char* mode : {"", "--json"}) {
      const std::string command = std::string("--cli project.fcpxml --quiet ") + mode + " " + redirect;
      Outcome r = Corvane(command);
      EXPECT_EQ(r.status, 1) << command;
      EXPECT_TRUE(r.err.starts_with("Error: standard output can't be written: ")) << command << ": " << r.err;
    }
  }
  EXPECT_EQ(Corvane("--cli project.fcpxml --quiet > /dev/null").status, 0);
}

// What an invocation asks for, in one line: "sync <in> -> <out> json quiet
// reference=-1", "usage: <mistake>", "help", "version" or "window".
std::string asked(const cli::Invocation& inv) {
  switch (inv.mode) {
    case cli::Mode::Window: return "window";
    case cli::Mode::Help: return "help";
    case cli::Mode::Version: return "version";
    case cli::Mode::Usage: return "usage: " + inv.mistake;
    case cli::Mode::Sync: break;
  }
  std::string out = "sync " + inv.input + " -> " + inv.output.value_or("");
  if (inv.json) out += " json";
  if (inv.quiet) out += " quiet";
  if (inv.verbose) out += " verbose";
  if (inv.referenceLane) out += " reference=" + std::to_string(*inv.referenceLane);
  if (inv.referenceName) out += " reference=“" + *inv.referenceName + "”";
  if (inv.fixDrift) out += " fix-drift";
  if (inv.strict) out += " strict";
  if (inv.mlt) out += " mlt=" + *inv.mlt;
  if (inv.kdenlive) out += " kdenlive=" + *inv.kdenlive;
  for (const auto& [name, seconds] : inv.placements) {
    char at[32];
    std::snprintf(at, sizeof at, "%g", seconds);
    out += " place “" + name + "”=" + at;
  }
  return out;
}

// The frames where each track's clips start in an MLT document, by the
// track's name held in property `nameProperty` of its playlist or tractor;
// a name on two tracks (a camera's picture and its sound) must start its
// clips alike on both.
std::map<std::string, std::vector<long long>> TrackStarts(const std::string& document, const char* nameProperty) {
  pugi::xml_document doc;
  EXPECT_TRUE(xml::parse(doc, document));
  std::map<std::string, std::vector<long long>> starts;
  for (pugi::xml_node service : doc.document_element().children()) {
    const std::string name = service.find_child_by_attribute("property", "name", nameProperty).text().get();
    if (name.empty()) continue;
    pugi::xml_node playlist = service;
    if (std::string_view(service.name()) == "tractor")
      playlist = doc.document_element().find_child_by_attribute("playlist", "id",
                                                                service.child("track").attribute("producer").value());
    std::vector<long long> s;
    long long at = 0;
    for (pugi::xml_node item : xml::childElements(playlist)) {
      if (std::string_view(item.name()) == "blank") at += item.attribute("length").as_llong();
      if (std::string_view(item.name()) != "entry") continue;
      s.push_back(at);
      at += item.attribute("out").as_llong() - item.attribute("in").as_llong() + 1;
    }
    auto [it, added] = starts.emplace(name, s);
    if (!added) {
      EXPECT_EQ(it->second, s) << name;
    }
  }
  return starts;
}

TEST(CliArguments, OptionsInAnyOrder) {
  const std::string needsLane = "usage: --reference needs a lane: its number, such as -1 or 2, or its name.";
  const std::string needsPlace = "usage: --place needs a clip and its place in seconds, such as --place CAM_C=12.5.";
  const std::string needsProject =
      "usage: --cli needs a project (an .fcpxml file or an .fcpxmld bundle) or a folder of footage.";
  const std::vector<std::pair<std::vector<std::string>, std::string>> cases = {
      {{}, "window"},
      {{"shoot.fcpxml"}, "window"},
      {{"--help"}, "help"},
      {{"--cli", "in.fcpxml", "--help"}, "help"},
      {{"--version"}, "version"},
      {{"--cli", "in.fcpxml", "out.fcpxml"}, "sync in.fcpxml -> out.fcpxml"},
      {{"--cli", "-odd name.fcpxml"}, "sync -odd name.fcpxml -> "},  // the input may start with a dash
      {{"--json", "--cli", "in", "out"}, "sync in -> out json"},
      {{"--cli", "--json", "in", "out"}, "sync in -> out json"},
      {{"--cli", "--reference", "2", "--quiet", "in"}, "sync in ->  quiet reference=2"},
      {{"--cli", "in", "--json", "out", "--quiet"}, "sync in -> out json quiet"},
      {{"--cli", "in", "out", "--reference", "-1"}, "sync in -> out reference=-1"},
      {{"--reference=2", "--cli", "in"}, "sync in ->  reference=2"},
      {{"--cli", "in", "out", "--fix-drift"}, "sync in -> out fix-drift"},
      {{"--fix-drift", "--cli", "in", "--json"}, "sync in ->  json fix-drift"},
      {{"shoot.fcpxml", "--fix-drift"}, "usage: --fix-drift works only with --cli."},
      {{"--cli", "in", "--verbose", "--quiet"}, "sync in ->  quiet verbose"},
      {{"--strict", "--cli", "in", "out"}, "sync in -> out strict"},
      {{"shoot.fcpxml", "--strict"}, "usage: --strict works only with --cli."},
      {{"--cli"}, needsProject},
      {{"--cli", "--json"}, needsProject},
      {{"-platform", "offscreen", "shoot.fcpxml"}, "window"},
      {{"--style=Fusion", "-reverse", "-qwindowtitle", "Shoot"}, "window"},
      {{"-V"}, "usage: Unknown option: -V"},
      {{"shoot.fcpxml", "--verbose"}, "usage: --verbose works only with --cli."},
      {{"--json"}, "usage: --json works only with --cli."},
      {{"shoot.fcpxml", "--reference", "1"}, "usage: --reference works only with --cli."},
      {{"--cli", "in", "--reference"}, needsLane},
      {{"--cli", "in", "--reference", "CAM A"}, "sync in ->  reference=“CAM A”"},  // a lane's name
      {{"--cli", "in", "--reference=1.5"}, "sync in ->  reference=“1.5”"},
      {{"--reference", "--cli", "in"}, needsLane},
      {{"--cli", "in", "--reference="}, needsLane},
      {{"--cli", "in", "--mlt", "shoot.mlt", "out"}, "sync in -> out mlt=shoot.mlt"},
      {{"--mlt=shoot.mlt", "--cli", "in"}, "sync in ->  mlt=shoot.mlt"},
      {{"--cli", "in", "--mlt"}, "usage: --mlt needs the file to write."},
      {{"in.fcpxml", "--mlt", "x.mlt"}, "usage: --mlt works only with --cli."},
      {{"--cli", "in", "--kdenlive", "a.kdenlive", "--mlt=b.mlt"}, "sync in ->  mlt=b.mlt kdenlive=a.kdenlive"},
      {{"--kdenlive=", "--cli", "in"}, "usage: --kdenlive needs the file to write."},
      {{"--kdenlive", "x.kdenlive"}, "usage: --kdenlive works only with --cli."},
      {{"--cli", "in", "--place", "CAM_C=12.5"}, "sync in ->  place “CAM_C”=12.5"},
      {{"--place=CAM C=-3", "--cli", "in", "--place", "x=y=1e2"}, "sync in ->  place “CAM C”=-3 place “x=y”=100"},
      {{"--cli", "in", "--place", "CAM_C"}, needsPlace},
      {{"--cli", "in", "--place", "=12"}, needsPlace},
      {{"--cli", "in", "--place", "CAM_C="}, needsPlace},
      {{"--cli", "in", "--place", "CAM_C=12s"}, needsPlace},
      {{"--cli", "in", "--place", "CAM_C=inf"}, needsPlace},
      {{"--cli", "in", "--place", "CAM_C=nan"}, needsPlace},
      {{"--cli", "in", "--place"}, needsPlace},
      {{"--cli", "in", "--place", "A=1", "--place", "A=2"}, "usage: --place names “A” twice."},
      {{"in.fcpxml", "--place", "A=1"}, "usage: --place works only with --cli."},
      {{"--cli", "in", "--jsn"}, "usage: Unknown option: --jsn"},
      {{"--cli", "in", "out", "more"}, "usage: Unexpected argument: more"},
      {{"before", "--cli", "in"}, "usage: Unexpected argument: before"},
      // An unknown option is named whatever else is wrong, wherever it stands.
      {{"--json", "--bogus"}, "usage: Unknown option: --bogus"},
      {{"--bogus", "--json"}, "usage: Unknown option: --bogus"},
      {{"shoot.fcpxml", "--reference", "1", "-V"}, "usage: Unknown option: -V"},
      {{"--mlt", "--bogus", "shoot.fcpxml"}, "usage: Unknown option: --bogus"},
      {{"--cli", "--bogus"}, "usage: Unknown option: --bogus"},
      {{"--cli", "--jsn", "in", "out"}, "usage: Unknown option: --jsn"},  // not a project named "--jsn"
      {{"--cli", "in", "out", "more", "--bogus"}, "usage: Unknown option: --bogus"},
      {{"before", "--cli", "in", "--bogus"}, "usage: Unknown option: --bogus"},
      {{"--cli", "in", "--reference", "--bogus"}, "usage: Unknown option: --bogus"},
      {{"--cli", "in", "--mlt", "--json"}, "usage: --mlt needs the file to write."},  // not a file named "--json"
      {{"--cli", "in", "--mlt=--json"}, "sync in ->  mlt=--json"},                   // unless it is said so
      {{"--cli", "./--json"}, "sync ./--json -> "},
      {{"--cli", "in", "out", "more", "--mlt"}, "usage: Unexpected argument: more"},  // the first of the others
      // Help is given whatever else is wrong.
      {{"shoot.fcpxml", "--help"}, "help"},
      {{"--json", "--bogus", "--version"}, "version"},
      {{"--cli", "in", "out", "more", "-h"}, "help"},
  };
  for (const auto& [given, expected] : cases) {
    std::vector<std::string> args = {"corvane"};
    args.insert(args.end(), given.begin(), given.end());
    std::string shown;
    for (const auto& a : args) shown += a + " ";
    EXPECT_EQ(asked(cli::parse(args)), expected) << shown;
  }
}

// The JSON report's shape, as the README documents it: every key, in order,
// with its type.
TEST_F(Cli, JsonReport) {
  MakeShoot(dir);
  Outcome r = Corvane("--json --cli project.fcpxml out.fcpxml");
  ASSERT_EQ(r.status, 0) << r.out;
  const auto doc = nlohmann::ordered_json::parse(r.out);  // one document, nothing else
  auto keys = [](const nlohmann::ordered_json& object) {
    std::vector<std::string> out;
    for (const auto& item : object.items()) out.push_back(item.key());
    return out;
  };
  using Keys = std::vector<std::string>;
  EXPECT_EQ(keys(doc), (Keys{"version", "project", "reference", "summary", "lanes", "warnings", "unreadable", "leftOut",
                              "output", "documents"}));
  EXPECT_EQ(doc["version"], 8);
  // Every status, with 0 where no clip has it.
  EXPECT_EQ(doc["summary"], (nlohmann::ordered_json{{"aligned", 1}, {"not aligned", 0}, {"placed by hand", 0}, {"reference", 1}}));
  EXPECT_EQ(doc["unreadable"], nlohmann::ordered_json::array());  // a project file leaves nothing out
  EXPECT_EQ(doc["leftOut"], nlohmann::ordered_json::array());
  EXPECT_EQ(doc["project"], "Shoot");
  EXPECT_EQ(doc["reference"], (nlohmann::ordered_json{{"lane", -1}, {"name", "Recorder"}}));
  EXPECT_EQ(doc["warnings"], nlohmann::ordered_json::array());
  EXPECT_EQ(doc["output"], (dir / "out.fcpxml").string());
  EXPECT_EQ(doc["documents"],
            (nlohmann::ordered_json{{{"format", "fcpxml"}, {"path", (dir / "out.fcpxml").string()}}}));
  EXPECT_TRUE(fs::exists(dir / "out.fcpxml"));

  ASSERT_EQ(doc["lanes"].size(), 2u);
  const auto& camLane = doc["lanes"][0];
  EXPECT_EQ(keys(camLane), (Keys{"lane", "name", "angle", "splitFrom", "reference", "clips"}));
  EXPECT_EQ(camLane["lane"], 1);
  EXPECT_EQ(camLane["name"], "Cam A");
  EXPECT_EQ(camLane["angle"], "angle1");
  EXPECT_TRUE(camLane["splitFrom"].is_null());
  EXPECT_EQ(camLane["reference"], false);
  EXPECT_EQ(doc["lanes"][1]["reference"], true);
  const auto& cam = camLane["clips"][0];
  EXPECT_EQ(keys(cam), (Keys{"name", "lane", "originalPosition", "position", "shift", "status", "confidence",
                             "confidenceReason", "problem", "score", "ratio", "candidates", "refusal",
                             "inDocuments"}));  // no "drift": this camera keeps the recorder's time
  EXPECT_EQ(cam["name"], "Cam A");
  EXPECT_EQ(cam["lane"], 1);
  EXPECT_EQ(cam["originalPosition"], 3.0);
  EXPECT_NEAR(cam["position"].get<double>(), 5.2, 0.02);
  EXPECT_NEAR(cam["shift"].get<double>(), 2.2, 0.02);
  EXPECT_EQ(cam["status"], "aligned");
  EXPECT_EQ(cam["confidence"], "high");
  EXPECT_TRUE(cam["confidenceReason"].is_null());
  EXPECT_TRUE(cam["problem"].is_null());
  EXPECT_GE(cam["score"].get<double>(), 12.0);
  EXPECT_GE(cam["ratio"].get<double>(), 1.2);
  EXPECT_EQ(cam["candidates"], nlohmann::ordered_json::array());
  EXPECT_TRUE(cam["refusal"].is_null());
  EXPECT_EQ(cam["inDocuments"], true);
  const auto& rec = doc["lanes"][1]["clips"][0];
  EXPECT_EQ(rec["status"], "reference");
  EXPECT_EQ(rec["shift"], 0.0);
}

// A clip the run leaves where it was says where its sound matched: every
// place, when the reference holds that sound twice (a song played again);
// else its best place and why that was not taken. In the text report and
// in the JSON.
TEST_F(Cli, ClipLeftWhereItWasNamesItsCandidates) {
  fs::create_directories(dir / "media");
  const int rate = 8000;
  const std::vector<float> song = test::roomNoise(size_t(12 * rate), 99);
  std::vector<float> rec = test::roomNoise(size_t(200 * rate), 5);
  for (double at : {60.0, 150.0}) std::copy(song.begin(), song.end(), rec.begin() + int64_t(at * rate));
  test::writeWav(dir / "media/rec.wav", rec, {.rate = rate});
  WriteProject(dir, {.camOffset = "20s", .camDuration = "12s", .recDuration = "200s"});
  const struct {
    const char* what;
    std::vector<float> camera;
    std::string text;          // what the text report says after the camera's positions
    std::vector<double> json;  // "candidates"
  } cases[] = {
      {"the song played twice", song,
       "NOT ALIGNED (its sound occurs more than once in the reference: at 00:01:00:00 and 00:02:30:00)",
       {60, 150}},
      {"sound from elsewhere", test::roomNoise(size_t(12 * rate), 7),
       "NOT ALIGNED (no reliable audio match)  (best place ", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    test::writeWav(dir / "media/cam.wav", c.camera, {.rate = rate});
    const Outcome text = Corvane("--cli project.fcpxml out.fcpxml");
    ASSERT_EQ(text.status, 0) << text.out;
    EXPECT_NE(text.out.find("Cam A  20.000s -> 20.000s  " + c.text), std::string::npos) << text.out;
    const Outcome json = Corvane("--json --cli project.fcpxml out.fcpxml");
    const auto cam = nlohmann::ordered_json::parse(json.out)["lanes"][0]["clips"][0];
    EXPECT_EQ(cam["status"], "not aligned");
    if (c.json.empty()) {
      EXPECT_EQ(cam["candidates"].size(), 1u);
      EXPECT_FALSE(cam["refusal"].is_null());
    } else {
      ASSERT_EQ(cam["candidates"].size(), c.json.size());
      for (size_t k = 0; k < c.json.size(); ++k) EXPECT_NEAR(cam["candidates"][k].get<double>(), c.json[k], 0.01);
      EXPECT_TRUE(cam["refusal"].is_null());
    }
  }
}

// A clip left where it was, placed by hand with --place at one of its
// candidates: both reports and the document say so, and where; a name no
// clip has stops the run with the error, and no document is written.
TEST_F(Cli, PlacedByHandWithPlace) {
  fs::create_directories(dir / "media");
  const int rate = 8000;
  const std::vector<float> song = test::roomNoise(size_t(12 * rate), 99);
  std::vector<float> rec = test::roomNoise(size_t(200 * rate), 5);
  for (double at : {60.0, 150.0}) std::copy(song.begin(), song.end(), rec.begin() + int64_t(at * rate));
  test::writeWav(dir / "media/rec.wav", rec, {.rate = rate});
  test::writeWav(dir / "media/cam.wav", song, {.rate = rate});
  WriteProject(dir, {.camOffset = "20s", .camDuration = "12s", .recDuration = "200s"});

  const Outcome text = Corvane("--cli project.fcpxml out.fcpxml --place 'Cam A=150'");
  ASSERT_EQ(text.status, 0) << text.err;
  EXPECT_NE(text.out.find("  Cam A  20.000s -> 150.000s  placed by hand\n"), std::string::npos) << text.out;
  EXPECT_NE(Read(dir / "out.fcpxml").find("value=\"Cam A: placed by hand at 00:02:30:00\""), std::string::npos);
  EXPECT_EQ(Read(dir / "out.fcpxml").find("not aligned"), std::string::npos);

  const Outcome json = Corvane("--json --cli project.fcpxml out.fcpxml --place='Cam A=60.02'");
  ASSERT_EQ(json.status, 0) << json.err;
  const auto doc = nlohmann::ordered_json::parse(json.out);
  EXPECT_EQ(doc["version"], 8);
  const auto cam = doc["lanes"][0]["clips"][0];
  EXPECT_EQ(cam["status"], "placed by hand");
  EXPECT_EQ(cam["confidence"], "low");
  EXPECT_EQ(cam["position"], 60.02);
  EXPECT_TRUE(cam["problem"].is_null());

  fs::remove(dir / "out.fcpxml");
  const Outcome unknown = Corvane("--cli project.fcpxml out.fcpxml --place 'Cam B=60'");
  EXPECT_EQ(unknown.status, 1);
  EXPECT_EQ(unknown.err, "Error: No clip is named “Cam B”, to place by hand: name it as the report does.\n");
  EXPECT_FALSE(fs::exists(dir / "out.fcpxml"));
}

// A camera whose clock runs 120 ppm fast over 300 s (36 ms, clear of a
// rounding's edge), in a project whose
// frame duration is 1/25 s written as a large fraction: the JSON gives the
// drift the text reports, and says it was corrected exactly when the
// written document retimes the clip.
TEST_F(Cli, DriftInEveryReport) {
  fs::create_directories(dir / "media");
  const int rate = 8000;
  const double ppm = 120;
  const std::vector<float> s = test::roomNoise(size_t(330 * rate), 7);
  std::vector<float> cam(size_t(300 * rate));
  for (size_t j = 0; j < cam.size(); ++j) {
    const double at = 20.0 * rate + double(j) / (1 + ppm * 1e-6);
    const size_t i = size_t(at);
    cam[j] = float((1 - (at - double(i))) * s[i] + (at - double(i)) * s[i + 1]);
  }
  test::writeWav(dir / "media/rec.wav", s, {.rate = rate});
  test::writeWav(dir / "media/cam.wav", cam, {.rate = rate});
  WriteProject(dir, {.frameDuration = "40000000000000000/1000000000000000000s",
                     .camOffset = "19s",
                     .camDuration = "300s",
                     .recDuration = "330s"});
  for (bool fix : {false, true}) {
    Outcome r = Corvane(std::string("--json --cli project.fcpxml out.fcpxml") + (fix ? " --fix-drift" : ""));
    ASSERT_EQ(r.status, 0) << r.out;
    const auto doc = nlohmann::ordered_json::parse(r.out);
    const auto& clip = doc["lanes"][0]["clips"][0];
    EXPECT_EQ(clip["status"], "aligned");
    EXPECT_NEAR(clip["position"].get<double>(), 20, 0.002);
    EXPECT_NEAR(clip["drift"].get<double>(), 0.036, 0.002);
    EXPECT_NEAR(clip["driftPpm"].get<double>(), 120, 5);
    EXPECT_EQ(clip["confidence"], "medium");
    EXPECT_EQ(clip["confidenceReason"], "placed by short parts, its clock drifting");  // never localised
    EXPECT_EQ(clip["driftCorrected"], fix);
    const std::string written = Read(dir / "out.fcpxml");
    EXPECT_EQ(written.find("<timeMap>") != std::string::npos, fix);
    ASSERT_EQ(doc["warnings"].size(), 1u);
    EXPECT_EQ(doc["warnings"][0].get<std::string>().ends_with("its speed is corrected."), fix) << doc["warnings"][0];
  }
  Outcome text = Corvane("--cli project.fcpxml --quiet");
  EXPECT_NE(text.out.find("  Cam A  19.000s -> 20.000s  aligned, drifts 120 ppm (36 ms by its end)  (medium confidence: "
                          "placed by short parts, its clock drifting)\n"),
            std::string::npos)
      << text.out;
}

// A run that synced says by its status, when asked (--strict), whether it
// left a clip for the editor to place by hand: 3, which a failure (1) and a
// bad command line (2) still outrank. The JSON counts the clips by status
// whatever the options; --strict changes nothing else in what is printed.
TEST_F(Cli, StrictStatusAndSummary) {
  MakeShoot(dir);
  const std::string camera = Read(dir / "media/cam.wav");
  using Json = nlohmann::ordered_json;
  const Json placed = {{"aligned", 1}, {"not aligned", 0}, {"placed by hand", 0}, {"reference", 1}},
             leftAlone = {{"aligned", 0}, {"not aligned", 1}, {"placed by hand", 0}, {"reference", 1}},
             byHand = {{"aligned", 0}, {"not aligned", 0}, {"placed by hand", 1}, {"reference", 1}};
  const std::string tooLarge = "ulimit -f 1; trap '' XFSZ;";  // no document can be written whole
  const struct {
    const char* what;
    bool withCamera;  // else the camera's file is missing: its clip is not aligned
    std::string args, env;
    int status;
    std::optional<Json> summary;  // none: the run did not sync
  } kCases[] = {
      {"all placed", true, "--cli project.fcpxml", "", 0, placed},
      {"all placed, strict", true, "--strict --cli project.fcpxml", "", 0, placed},
      {"one left", false, "--cli project.fcpxml", "", 0, leftAlone},
      {"one left, strict", false, "--cli project.fcpxml --strict", "", 3, leftAlone},
      {"one placed by hand, strict", false, "--cli project.fcpxml --strict --place \"Cam A=12\"", "", 0, byHand},
      {"one left, strict, written", false, "--cli project.fcpxml out.fcpxml --strict", "", 3, leftAlone},
      {"one left, strict, not written", false, "--cli project.fcpxml out.fcpxml --strict", tooLarge, 1, leftAlone},
      {"all placed, strict, not written", true, "--cli project.fcpxml out.fcpxml --strict", tooLarge, 1, placed},
      {"no project, strict", true, "--strict --cli nowhere.fcpxml", "", 1, std::nullopt},
      {"strict without --cli", true, "--strict project.fcpxml", "", 2, std::nullopt},
      {"strict and a mistake", false, "--cli project.fcpxml --strict --bogus", "", 2, std::nullopt},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.what);
    fs::remove(dir / "media/cam.wav");
    if (c.withCamera) std::ofstream(dir / "media/cam.wav", std::ios::binary) << camera;
    const Outcome text = Corvane(c.args, c.env);
    EXPECT_EQ(text.status, c.status) << text.out << text.err;
    const Outcome json = Corvane(c.args + " --json --quiet", c.env);
    EXPECT_EQ(json.status, c.status) << json.out << json.err;
    if (c.status == 2) {
      EXPECT_EQ(json.out, "");
      continue;
    }
    const Json doc = Json::parse(json.out);
    EXPECT_EQ(doc.contains("error"), c.status == 1) << doc.dump();
    if (c.summary) {
      EXPECT_EQ(doc["summary"], *c.summary);
    } else {
      EXPECT_FALSE(doc.contains("summary"));
    }
    if (c.status == 3) {
      EXPECT_EQ(text.err, "");  // a run like any other, its status aside
      EXPECT_NE(text.out.find("  Cam A  3.000s -> 3.000s  NOT ALIGNED (missing file: cam.wav)\n"), std::string::npos)
          << text.out;
    }
  }
}

TEST_F(Cli, JsonFailures) {
  MakeShoot(dir);
  // A clip that cannot be placed is data; its problem is the user's text.
  fs::remove(dir / "media/cam.wav");
  Outcome unplaced = Corvane("--cli project.fcpxml --json");
  ASSERT_EQ(unplaced.status, 0) << unplaced.out;
  auto doc = nlohmann::json::parse(unplaced.out);
  EXPECT_EQ(doc["lanes"][0]["clips"][0]["status"], "not aligned");
  EXPECT_EQ(doc["lanes"][0]["clips"][0]["problem"], "missing file: cam.wav");
  EXPECT_TRUE(doc["output"].is_null());

  // A run that cannot happen is one error document, and said on standard
  // error too.
  Outcome missing = Corvane("--json --cli nowhere.fcpxml", "LANGUAGE=fr");
  EXPECT_EQ(missing.status, 1);
  doc = nlohmann::json::parse(missing.out);
  EXPECT_EQ(doc.size(), 2u);
  EXPECT_EQ(doc["version"], 8);
  EXPECT_TRUE(doc["error"].get<std::string>().starts_with("Impossible d’ouvrir le fichier «\u00a0nowhere.fcpxml\u00a0»")) << missing.out;
  EXPECT_EQ(missing.err, "Erreur\u00a0: " + doc["error"].get<std::string>() + "\n");

  // An output name the JSON report could not hold is refused before any work.
  Outcome latin1 = Corvane("--json --cli project.fcpxml \"$(printf 'caf\\351.fcpxml')\"");
  EXPECT_EQ(latin1.status, 1);
  EXPECT_TRUE(nlohmann::json::parse(latin1.out)["error"].get<std::string>().starts_with("The output file name “caf"))
      << latin1.out;
  EXPECT_FALSE(fs::exists(dir / "caf\xe9.fcpxml"));

  // An output that cannot be written is found before the sync: one error
  // document.
  Outcome unwritable = Corvane("--json --cli project.fcpxml no/such/folder/out.fcpxml");
  EXPECT_EQ(unwritable.status, 1);
  doc = nlohmann::json::parse(unwritable.out);
  EXPECT_EQ(doc.size(), 2u);
  EXPECT_TRUE(doc["error"].get<std::string>().starts_with("The file “no/such/folder/out.fcpxml” couldn't be saved: "));

  // The report, and the error of writing it out: a write that fails once the
  // sync is done (here the process may write files of a block or two).
  Outcome full = Corvane("--json --cli project.fcpxml out.fcpxml", "ulimit -f 1; trap '' XFSZ;");
  EXPECT_EQ(full.status, 1);
  doc = nlohmann::json::parse(full.out);
  EXPECT_TRUE(doc["output"].is_null());
  EXPECT_EQ(doc["lanes"].size(), 2u);
  EXPECT_EQ(doc["error"], "The file “out.fcpxml” couldn't be saved: File too large.");
  EXPECT_FALSE(fs::exists(dir / "out.fcpxml"));
}

TEST_F(Cli, ReferenceAndQuiet) {
  MakeShoot(dir);
  // Against the camera, the recorder moves instead.
  Outcome camera = Corvane("--cli project.fcpxml --reference 1 --quiet");
  EXPECT_EQ(camera.status, 0) << camera.out;
  EXPECT_EQ(camera.out,  // nothing but the report
            "Reference: Cam A\n"
            "Angle “Cam A” (lane 1)\n"
            "  Cam A  3.000s -> 3.000s  reference\n"
            "Angle “Recorder” (lane -1)\n"
            "  Recorder  0.000s -> -2.200s  aligned  (high confidence)\n");
  Outcome quiet = Corvane("--quiet --cli project.fcpxml");
  EXPECT_EQ(quiet.out, Corvane("--cli project.fcpxml").out);

  Outcome unknown = Corvane("--cli project.fcpxml --reference 3");
  EXPECT_EQ(unknown.status, 1);
  EXPECT_EQ(unknown.err, "Error: There is no lane 3 in this project. Its lanes are: 1 (Cam A), -1 (Recorder).\n");
  Outcome french = Corvane("--cli project.fcpxml --reference 3", "LANGUAGE=fr");
  EXPECT_EQ(french.err, "Erreur\u00a0: Ce projet n’a pas de piste 3. Ses pistes sont\u00a0: 1 (Cam A), -1 (Recorder).\n");
}

// Every option --help lists is in the manual page, and the page documents
// none that --help leaves out.
TEST_F(Cli, ManualPageAgreesWithHelp) {
  std::ifstream page(fs::path(CORVANE_SOURCE_DIR) / "doc/corvane.1");
  ASSERT_TRUE(page) << "no doc/corvane.1";
  std::string roff((std::istreambuf_iterator<char>(page)), std::istreambuf_iterator<char>());
  for (size_t at; (at = roff.find("\\-")) != std::string::npos;) roff.replace(at, 2, "-");  // roff's minus sign
  auto options = [](const std::string& text) {
    std::set<std::string> found;
    static const std::regex option("(^|[^-\\w])(--[a-z][a-z-]*)");
    for (std::sregex_iterator m(text.begin(), text.end(), option), end; m != end; ++m) found.insert((*m)[2]);
    return found;
  };
  Outcome help = Corvane("--help");
  const std::set<std::string> inHelp = options(help.out), inPage = options(roff);
  EXPECT_TRUE(inHelp.contains("--json") && inHelp.contains("--reference") && inHelp.contains("--verbose")) << help.out;
  EXPECT_EQ(inHelp, inPage);
}

TEST_F(Cli, FrenchCatalog) {
  MakeShoot(dir);
  Outcome r = Corvane("--cli project.fcpxml", "LANGUAGE=fr LANG=C.UTF-8");
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(r.out,
            "Référence\u00a0: Recorder\n"
            "Angle «\u00a0Cam A\u00a0» (piste 1)\n"
            "  Cam A  3.000s -> 5.200s  aligné  (confiance élevée)\n"
            "Angle «\u00a0Recorder\u00a0» (piste -1)\n"
            "  Recorder  0.000s -> 0.000s  référence\n");
  Outcome notXml = Corvane("--cli nowhere.xml", "LANGUAGE=de:fr");
  EXPECT_TRUE(notXml.err.starts_with("Erreur\u00a0: ")) << notXml.err;
  Outcome english = Corvane("--cli nowhere.xml", "LANGUAGE= LC_ALL=C LANG=fr_FR.UTF-8");
  EXPECT_TRUE(english.err.starts_with("Error: ")) << english.err;
}

// The bundled demo shoot: real AAC in MP4 and MOV with video, a WAV
// recorder, relative media paths. Its script documents the true offsets.
TEST_F(Cli, SyncsTheDemoShoot) {
  const fs::path demo = fs::path(CORVANE_SOURCE_DIR) / "examples/demo-shoot/project.fcpxml";
  if (!fs::exists(demo)) GTEST_SKIP() << "no demo shoot";
  Outcome r = Corvane("--cli '" + demo.string() + "' out.fcpxml");
  ASSERT_EQ(r.status, 0) << r.out;
  auto positionOf = [&](const std::string& name) {
    size_t at = r.out.find("\n  " + name + "  ");
    EXPECT_NE(at, std::string::npos) << r.out;
    size_t arrow = r.out.find("-> ", at);
    return std::stod(r.out.substr(arrow + 3));
  };
  const double frame = 0.04;
  EXPECT_NEAR(positionOf("CAM_A"), 3.517, frame / 2);
  EXPECT_NEAR(positionOf("CAM_B"), 11.7635, frame / 2);
  EXPECT_NE(r.out.find("  recorder  0.000s -> 0.000s  reference\n"), std::string::npos);
  std::ifstream written(dir / "out.fcpxml");
  std::stringstream s;
  s << written.rdbuf();
  EXPECT_NE(s.str().find("<gap name=\"Gap\" offset=\"0s\" start=\"0s\" duration=\"88/25s\" />"), std::string::npos);
  EXPECT_NE(s.str().find("<gap name=\"Gap\" offset=\"0s\" start=\"0s\" duration=\"294/25s\" />"), std::string::npos);

  // The written document, given back (as a double-click on it does): said
  // to be a result already, and what to do with it.
  Outcome again = Corvane("--cli out.fcpxml");
  EXPECT_EQ(again.status, 1);
  EXPECT_TRUE(again.err.starts_with("Error: This document is already a multicam clip")) << again.err;
}

// Cameras whose files carry timecode, and a recorder's broadcast WAV that
// says when it started: each asset starts at its file's timecode, counted in
// the file's frames (the recorder's in samples), as Final Cut Pro's exports
// have it, and its clips with it; the clips are where the scene puts them all the
// same, and the document validates. A file without timecode starts at 0.
TEST_F(Cli, FootageKeepsItsTimecode) {
  if (!test::haveFfmpegTool()) GTEST_SKIP() << "the ffmpeg tool is needed to make footage";
  const fs::path cards = dir / "Timecode";
  std::vector<test::CardFile> files = {test::camera("CAM_A/A001.MOV", 4, 12, "25"),
                                       test::camera("CAM_B/B001.MOV", 9.5, 12, "30000/1001"),
                                       test::camera("CAM_C/C001.MOV", 6, 12, "25"),
                                       test::recorder("ZOOM/ZOOM0001.WAV", 2, 30)};
  files[0].timecode = "10:00:06:00";
  files[1].timecode = "14:22:11:05";
  files[3].timeReference = "1969392000";  // 11:23:49 at 48 kHz
  ASSERT_TRUE(test::makeFootage(cards, files));
  Outcome r = Corvane("--json --quiet --cli Timecode out.fcpxml --mlt out.mlt");
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  const auto doc = nlohmann::json::parse(r.out);
  for (const auto& lane : doc["lanes"])
    for (const auto& clip : lane["clips"]) {
      EXPECT_NE(clip["status"], "not aligned") << clip;
      for (const test::CardFile& f : files)
        if (fs::path(f.path).stem() == clip["name"].get<std::string>()) {
          EXPECT_NEAR(clip["position"].get<double>(), f.sceneStart - 2, 0.02) << clip;  // the recorder's at 0
        }
    }
  pugi::xml_document fcpxml;
  ASSERT_TRUE(fcpxml.load_file((dir / "out.fcpxml").c_str()));
  std::map<std::string, std::string> starts;  // asset name: its start, and every clip's of it
  for (pugi::xpath_node a : fcpxml.select_nodes("//asset")) {
    std::string line = a.node().attribute("start").value();
    for (pugi::xpath_node c : fcpxml.select_nodes(
             ("//asset-clip[@ref='" + std::string(a.node().attribute("id").value()) + "']").c_str()))
      line += std::string(" ") + c.node().attribute("start").value();
    starts[a.node().attribute("name").value()] = line;
  }
  EXPECT_EQ(starts, (std::map<std::string, std::string>{{"A001", "36006s 36006s"},  // 900150 frames
                                                         // 1551935 frames of 1001/30000 s
                                                         {"B001", "310697387/6000s 310697387/6000s"},
                                                         {"C001", "0s 0s"},
                                                         {"ZOOM0001", "41029s 41029s"}}));
  if (test::canValidateFcpxml()) {
    EXPECT_EQ(test::fcpxmlProblems(dir / "out.fcpxml"), "");
  }
}

// Cards as they came off the cameras, no project: three cameras at 23.976,
// 25 and 29.97 frames (one with 5.1 sound, one whose clips were recorded
// out of name order), a phone's MP3 and a WAV recorder, with a sidecar and
// a thumbnail beside them. Every clip lands within a frame of where the
// scene puts it, against the recorder, named by its device or by default.
TEST_F(Cli, SyncsAFolderOfFootage) {
  if (!test::haveFfmpegTool()) GTEST_SKIP() << "the ffmpeg tool is needed to make footage";
  const fs::path cards = dir / "Shoot day";
  const std::vector<test::CardFile> files = {
      test::recorder("ZOOM/ZOOM0001.WAV", 0, 55),
      test::camera("CAM_A/DCIM/100CANON/A001.MP4", 5.3, 12, "24000/1001", "2024-05-01T10:00:05Z"),
      test::camera("CAM_A/DCIM/100CANON/A002.MP4", 22.71, 12, "24000/1001", "2024-05-01T10:00:22Z"),
      test::camera("CAM_B/PRIVATE/M4ROOT/CLIP/C0001.MP4", 12.41, 14, "25", "", 6),
      test::camera("CAM_B/PRIVATE/M4ROOT/CLIP/C0002.MP4", 31.9, 14, "25", "", 6),
      test::camera("CAM_C/MVI_0002.MOV", 3.1, 12, "30000/1001", "2024-05-01T10:00:03Z"),
      test::camera("CAM_C/MVI_0001.MOV", 40.25, 12, "30000/1001", "2024-05-01T10:00:40Z"),
      test::recorder("PHONE/voice memo.mp3", 8.05, 30)};
  ASSERT_TRUE(test::makeFootage(cards, files));
  std::ofstream(cards / "CAM_B/PRIVATE/M4ROOT/CLIP/C0001M01.XML") << "<NonRealTimeMeta/>";
  std::ofstream(cards / "CAM_C/MVI_0001.THM") << "thumbnail";

  for (const std::string reference : {"", " --reference ZOOM"}) {
    Outcome r = Corvane("--json --cli 'Shoot day' out.fcpxml --mlt 'out shoot.mlt' --kdenlive out.kdenlive" + reference);
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    const auto doc = nlohmann::json::parse(r.out);
    EXPECT_EQ(doc["documents"], (nlohmann::json{{{"format", "fcpxml"}, {"path", (dir / "out.fcpxml").string()}},
                                                {{"format", "mlt"}, {"path", (dir / "out shoot.mlt").string()}},
                                                {{"format", "kdenlive"}, {"path", (dir / "out.kdenlive").string()}}}));
    // Kdenlive's project puts every clip on the frame Shotcut's does: each
    // track's starts, by the track's name (a camera's picture and sound
    // alike).
    EXPECT_EQ(TrackStarts(Read(dir / "out.kdenlive"), "kdenlive:track_name"),
              TrackStarts(Read(dir / "out shoot.mlt"), "shotcut:name"));
    EXPECT_EQ(doc["project"], "Shoot day");
    EXPECT_EQ(doc["reference"], (nlohmann::json{{"lane", -2}, {"name", "ZOOM"}}));
    std::map<std::string, int> lanes;
    std::map<std::string, double> positions;
    for (const auto& lane : doc["lanes"]) {
      lanes[lane["name"]] = lane["lane"];
      for (const auto& clip : lane["clips"]) {
        EXPECT_NE(clip["status"], "not aligned") << clip;
        positions[clip["name"]] = clip["position"];
      }
    }
    EXPECT_EQ(lanes, (std::map<std::string, int>{{"CAM_A", 1}, {"CAM_B", 2}, {"CAM_C", 3}, {"PHONE", -1}, {"ZOOM", -2}}));
    for (const test::CardFile& f : files) {
      const std::string name = fs::path(f.path).stem().string();
      ASSERT_TRUE(positions.contains(name)) << name;
      EXPECT_NEAR(positions[name], f.sceneStart, 0.5 / 29.97) << name;
    }
    const std::string warnings = doc["warnings"].dump();
    EXPECT_NE(warnings.find("C0001M01.XML"), std::string::npos) << warnings;
    EXPECT_NE(warnings.find("MVI_0001.THM"), std::string::npos) << warnings;
  }
  if (test::canValidateFcpxml()) {
    EXPECT_EQ(test::fcpxmlProblems(dir / "out.fcpxml"), "");
  }

  // melt plays each camera's track alone in time with the recorder's, within
  // a frame of the project (23.976, the rate most clips have).
  if (test::haveMelt()) {
    const std::string document = Read(dir / "out shoot.mlt");
    pugi::xml_document mlt;
    ASSERT_TRUE(mlt.load_string(document.c_str()));
    std::map<std::string, size_t> tracks;  // by name, 1 for the first after the background
    size_t index = 0;
    for (pugi::xml_node track : mlt.child("mlt").child("tractor").children("track")) {
      pugi::xml_node playlist = mlt.child("mlt").find_child_by_attribute("playlist", "id", track.attribute("producer").value());
      tracks[playlist.find_child_by_attribute("property", "name", "shotcut:name").text().get()] = index++;
    }
    ASSERT_TRUE(tracks.contains("ZOOM (reference)")) << document;
    const std::vector<float> zoom = test::meltTrackAlone(document, tracks["ZOOM (reference)"], dir, "zoom");
    for (const std::string device : {"CAM_A", "CAM_B", "CAM_C", "PHONE"}) {
      const std::vector<float> render = test::meltTrackAlone(document, tracks.at(device), dir, device);
      for (const test::CardFile& f : files) {
        if (!f.path.starts_with(device + "/")) continue;
        EXPECT_LT(std::fabs(test::soundLag(zoom, render, f.sceneStart + 2)), 1001.0 / 24000) << f.path;
      }
    }
  }

  Outcome one = Corvane("--cli 'Shoot day/CAM_A'");
  EXPECT_EQ(one.status, 1);
  EXPECT_EQ(one.err,
            "Error: The folder “Shoot day/CAM_A” holds the footage of one device only (“DCIM”). Give Corvane the "
            "folder that holds a folder for each camera and recorder.\n");
  Outcome unknown = Corvane("--cli 'Shoot day' --reference ZOOMER");
  EXPECT_EQ(unknown.status, 1);
  EXPECT_NE(unknown.err.find("no lane named “ZOOMER”"), std::string::npos) << unknown.err;
}

// Cards as a careless or a hostile user leaves them: a camera whose movie
// header claims ten days, a recorder whose RF64 header claims as much, a
// clip that cannot be read, a link out of the shoot, a pipe named like a
// clip. The run syncs every clip it can read at its place, the report names
// the rest, the JSON lists it apart, and FFmpeg's own log stays quiet.
TEST_F(Cli, FootageThatLiesOrCannotBeRead) {
  if (!test::haveFfmpegTool()) GTEST_SKIP() << "the ffmpeg tool is needed to make footage";
  const fs::path cards = dir / "Cards";
  const std::vector<test::CardFile> files = {test::recorder("ZOOM/ZOOM0001.WAV", 0, 55),
                                             test::camera("CAM_A/A001.MP4", 5.3, 12, "25"),
                                             test::recorder("REC/LIAR.WAV", 20.5, 12)};
  ASSERT_TRUE(test::makeFootage(cards, files));
  ASSERT_TRUE(test::claimInMovieHeader(cards / "CAM_A/A001.MP4", 864000));
  ASSERT_TRUE(test::claimInRf64(cards / "REC/LIAR.WAV", 864000));
  std::ofstream(cards / "CAM_A/broken.mp4") << "not a movie";
  fs::create_directory_symlink("/usr", cards / "USR");
  ASSERT_EQ(::mkfifo((cards / "x.wav").c_str(), 0600), 0);

  Outcome r = Corvane("--json --cli Cards");
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_EQ(r.err, "");
  const auto doc = nlohmann::json::parse(r.out);
  std::map<std::string, double> positions;
  for (const auto& lane : doc["lanes"])
    for (const auto& clip : lane["clips"]) {
      EXPECT_NE(clip["status"], "not aligned") << clip;
      positions[clip["name"]] = clip["position"];
    }
  for (const test::CardFile& f : files)
    EXPECT_NEAR(positions[fs::path(f.path).stem().string()], f.sceneStart, 0.02) << f.path;
  EXPECT_EQ(doc["unreadable"],
            (nlohmann::json{{{"path", "CAM_A/broken.mp4"}, {"device", false}, {"reason", "not a media file FFmpeg recognises"}},
                            {{"path", "x.wav"}, {"device", true}, {"reason", "not a regular file"}}}));
  EXPECT_EQ(doc["leftOut"],
            (nlohmann::json{{{"path", "USR"}, {"kind", "link"}, {"reason", "leads out of the shoot's folder, to “/usr”"}}}));

  Outcome text = Corvane("--cli Cards");
  EXPECT_NE(text.out.find("⚠︎ Left out 1 device that can't be read: “x.wav” (not a regular file).\n"
                          "⚠︎ Left out 1 file or folder that can't be read: CAM_A/broken.mp4 (not a media file FFmpeg "
                          "recognises).\n"
                          "⚠︎ Left out 1 link: USR (leads out of the shoot's folder, to “/usr”).\n"),
            std::string::npos)
      << text.out;
}

}  // namespace
}  // namespace corvane
