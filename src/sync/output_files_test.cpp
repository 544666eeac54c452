// Where documents go: outputs told apart by what the system knows them as,
// what may be replaced, and writes that are whole or not at all.
#include "fcpxml/fcpxml_reader.h"
#include "sync/output_files.h"

#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>

#include <gtest/gtest.h>

#include "base/sync_error.h"
#include "fcpxml/fcpxml_fixture.h"
#include "fcpxml/fcpxml_writer.h"
#include "mlt/mlt_writer.h"

namespace corvane {
namespace {

namespace fs = std::filesystem;

class Outputs : public ::testing::Test {
 protected:
  void SetUp() override {
    dir = fs::temp_directory_path() / ("corvane-outputs-" + std::to_string(::getpid()) + "-" +
                                       ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir);
    fs::create_directories(dir / "sub");
  }
  void TearDown() override { fs::remove_all(dir); }

  void Write(const std::string& name, const std::string& bytes) { std::ofstream(dir / name, std::ios::binary) << bytes; }
  std::string Read(const std::string& name) const {
    std::ifstream in(dir / name, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  }
  // Files whose name starts with `prefix`, left in `dir`.
  int Left(const std::string& prefix) const {
    int n = 0;
    for (const auto& e : fs::directory_iterator(dir)) n += e.path().filename().string().starts_with(prefix);
    return n;
  }
  std::string In(const std::string& name) const { return (dir / name).string(); }

  fs::path dir;
};

// One file, however it is reached: through a relative detour, a hard link,
// a link to it, a link to a file not made yet, a link to its folder.
TEST_F(Outputs, FilesAreToldApartByIdentity) {
  Write("take.mov", "media");
  fs::create_hard_link(dir / "take.mov", dir / "hard.mov");
  fs::create_symlink("take.mov", dir / "link.mov");
  fs::create_symlink("out.fcpxml", dir / "link.mlt");
  fs::create_symlink("sub", dir / "alias");
  const struct {
    const char *a, *b;
    bool same;
  } kCases[] = {
      {"take.mov", "sub/../take.mov", true}, {"take.mov", "hard.mov", true},   {"take.mov", "link.mov", true},
      {"out.fcpxml", "link.mlt", true},      {"alias/x.mlt", "sub/x.mlt", true}, {"sub/x.mlt", "sub/y.mlt", false},
      {"take.mov", "sub/take.mov", false},
  };
  for (const auto& c : kCases) {
    const auto a = identityOf(dir / c.a), b = identityOf(dir / c.b);
    ASSERT_TRUE(a && b) << c.a << " " << c.b;
    EXPECT_EQ(*a == *b, c.same) << c.a << " " << c.b;
  }
  EXPECT_FALSE(identityOf(dir / "gone/x.mlt"));
  EXPECT_EQ(writtenFile(dir / "link.mlt"), dir / "out.fcpxml");
}

// An output replaces an empty file or a document Corvane writes, and
// nothing else.
TEST_F(Outputs, OnlyEmptyFilesAndCorvanesDocumentsAreReplaced) {
  const std::string notOurs = "already exists and is not a document Corvane writes";
  const struct {
    const char* what;
    std::string bytes;
    std::string refusal;  // part of the sentence; empty when it may be replaced
  } kCases[] = {
      {"empty", "", ""},
      {"fcpxml", "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<!DOCTYPE fcpxml>\n<fcpxml version=\"1.11\">", ""},
      {"mlt with a mark, a comment and a subset",
       "\xEF\xBB\xBF<!-- by hand --><!DOCTYPE mlt [<!ENTITY x \"a>b\">]>\n<mlt LC_NUMERIC=\"C\"/>", ""},
      {"fcpxml cut short", "<fcpxml version=\"1.11\"><resources><asset id=\"r", ""},
      {"wav", std::string("RIFF\x24\x08\x00\x00WAVEfmt ", 16), notOurs},
      {"text", "an older result", notOurs},
      {"other xml", "<?xml version=\"1.0\"?><html><body/></html>", notOurs},
      {"a longer name", "<fcpxmlfoo/>", notOurs},
      {"no root in the part read", "<!--" + std::string(70000, '-'), notOurs},
  };
  for (const auto& c : kCases) {
    Write("out.fcpxml", c.bytes);
    const std::optional<std::string> why = whyNotReplaceable(In("out.fcpxml"));
    EXPECT_EQ(why.has_value(), !c.refusal.empty()) << c.what;
    if (why && !c.refusal.empty()) {
      EXPECT_NE(why->find(c.refusal), std::string::npos) << *why;
    }
  }
  ASSERT_EQ(::mkfifo((dir / "pipe.fcpxml").c_str(), 0600), 0);
  EXPECT_EQ(whyNotReplaceable(In("pipe.fcpxml")),
            "The output “" + In("pipe.fcpxml") + "” is not a regular file: choose another file.");
  EXPECT_EQ(whyNotReplaceable("/dev/null"), "The output “/dev/null” is not a regular file: choose another file.");
  EXPECT_EQ(whyNotReplaceable(In("sub")), "The output “" + In("sub") + "” is a folder: choose a file.");
  EXPECT_EQ(whyNotReplaceable(In("new.fcpxml")), std::nullopt);
}

// Before any work: names, the project, the outputs between them, folders.
TEST_F(Outputs, RefusedBeforeAnyWork) {
  Write("project.fcpxml", "<fcpxml/>");
  Write("file", "x");
  fs::create_symlink("out.fcpxml", dir / "link.mlt");
  const struct {
    std::vector<std::string> outputs;
    std::string error;  // empty for none
  } kCases[] = {
      {{In("out.fcpxml"), In("out.mlt")}, ""},
      {{""}, "The output file name is empty."},
      {{In("sub/../project.fcpxml")},
       "The output “" + In("sub/../project.fcpxml") + "” is the project being synced: choose another file."},
      {{In("out.fcpxml"), In("link.mlt")},
       "The outputs “" + In("out.fcpxml") + "” and “" + In("link.mlt") + "” are the same file: choose two."},
      {{In("gone/out.fcpxml")},
       "The file “" + In("gone/out.fcpxml") + "” couldn't be saved: No such file or directory."},
      {{In("file/out.fcpxml")}, "The file “" + In("file/out.fcpxml") + "” couldn't be saved: Not a directory."},
  };
  for (const auto& c : kCases) {
    std::string error;
    try {
      checkOutputs(c.outputs, dir / "project.fcpxml");
    } catch (const SyncError& e) {
      error = e.description();
    }
    EXPECT_EQ(error, c.error);
  }
}

// Once the project is read: a media file it names, there or not, and then
// anything but an empty file or a document of Corvane's.
TEST_F(Outputs, MediaOfTheProjectAreRefused) {
  Write("cam.mov", "media");
  Write("notes.txt", "notes");
  fs::create_symlink("cam.mov", dir / "cam.fcpxml");
  const std::string resources = R"(<resources><format id="r1" frameDuration="1/25s"/>
      <asset id="r2" name="Cam" start="0s" hasVideo="1" hasAudio="1" src="cam.mov"/>
      <asset id="r4" name="Rec" start="0s" hasAudio="1" src="sub/gone.wav"/></resources>)";
  const std::unique_ptr<FCPProject> projectRead =
      readFcpxml(test::fcpxml(test::kTwoLanes, resources), Url::fromPath(dir, true));
  const FCPProject& project = *projectRead;
  const struct {
    std::string output;
    std::string error;
  } kCases[] = {
      {In("out.fcpxml"), ""},
      {In("cam.fcpxml"),
       "The output “" + In("cam.fcpxml") + "” is “" + In("cam.mov") + "”, a media file of the project: choose another file."},
      {In("sub/gone.wav"),
       "The output “" + In("sub/gone.wav") + "” is “" + In("sub/gone.wav") +
           "”, a media file of the project: choose another file."},
      {In("notes.txt"),
       "The output “" + In("notes.txt") + "” already exists and is not a document Corvane writes: only an FCPXML or "
                                          "MLT document, or an empty file, is replaced. Choose another file."},
  };
  for (const auto& c : kCases) {
    std::string error;
    try {
      checkOutputsAgainst({c.output}, project);
    } catch (const SyncError& e) {
      error = e.description();
    }
    EXPECT_EQ(error, c.error);
  }
}

// A write that fails leaves the earlier file as it was and nothing beside
// it; here the process may write files of 100 bytes at most.
TEST_F(Outputs, AFailedWriteLeavesTheOldFile) {
  Write("out.fcpxml", "<fcpxml/>");
  auto writeTooMuch = [&] {
    ::signal(SIGXFSZ, SIG_IGN);
    const rlimit small{100, 100};
    ::setrlimit(RLIMIT_FSIZE, &small);
    const std::string error = writeAtomically(In("out.fcpxml"), std::string(1000, 'x'));
    std::_Exit(error == "The file “" + In("out.fcpxml") + "” couldn't be saved: File too large." ? 0 : 1);
  };
  EXPECT_EXIT(writeTooMuch(), ::testing::ExitedWithCode(0), "");
  EXPECT_EQ(Read("out.fcpxml"), "<fcpxml/>");
  EXPECT_EQ(Left(".out.fcpxml."), 0);
  EXPECT_EQ(writeAtomically(In("out.fcpxml"), "<fcpxml version=\"1.11\"/>"), "");
  EXPECT_EQ(Read("out.fcpxml"), "<fcpxml version=\"1.11\"/>");
}

void markAndLeave(int) { std::_Exit(3); }

// An interrupt or a termination while a document is written removes its
// temporary file, then does what it would have done: end the process, or
// run the handler the program had. A signal the process ignores changes
// nothing.
TEST_F(Outputs, SignalsRemoveTheTemporaryFile) {
  const std::string pattern = In(".out.fcpxml.XXXXXX");
  for (int signal : {SIGINT, SIGTERM, SIGHUP}) {
    EXPECT_EXIT(
        {
          ::signal(signal, SIG_DFL);  // whatever the test was started with
          TemporaryFile temp(pattern);
          ::raise(signal);
        },
        ::testing::KilledBySignal(signal), "");
    EXPECT_EQ(Left(".out.fcpxml."), 0) << signal;
  }
  EXPECT_EXIT(
      {
        ::signal(SIGTERM, markAndLeave);
        TemporaryFile temp(pattern);
        ::raise(SIGTERM);
      },
      ::testing::ExitedWithCode(3), "");
  EXPECT_EQ(Left(".out.fcpxml."), 0);
  EXPECT_EXIT(
      {
        ::signal(SIGTERM, SIG_IGN);
        TemporaryFile temp(pattern);
        ::raise(SIGTERM);
        std::_Exit(temp.fd() >= 0 ? 0 : 1);  // the file is left, as nothing asked to remove it
      },
      ::testing::ExitedWithCode(0), "");
  EXPECT_EQ(Left(".out.fcpxml."), 1);
  struct sigaction before {}, now {};
  ::sigaction(SIGTERM, nullptr, &before);
  {
    TemporaryFile temp(pattern);
    EXPECT_GE(temp.fd(), 0);
  }
  ::sigaction(SIGTERM, nullptr, &now);
  EXPECT_EQ(now.sa_handler, before.sa_handler);  // the program's own handling, once no file is written
}

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif

// The memory the process has mapped, in bytes.
rlim_t mappedBytes() {
  std::ifstream statm("/proc/self/statm");
  rlim_t pages = 0;
  statm >> pages;
  return pages * rlim_t(::sysconf(_SC_PAGESIZE));
}

// A writer that runs out of memory says so rather than handing back part
// of a document: here the process may map a few megabytes more than it
// has, where each document of these 30,000 clips needs more.
TEST(Writers, WholeOrNotAtAllWhenMemoryRunsOut) {
  if (kSanitized) GTEST_SKIP() << "the sanitizers need far more memory than the limit leaves";
  std::string spine = R"(<asset-clip ref="r4" offset="0s" duration="10s" name="Rec">)";
  for (int i = 0; i < 30000; ++i)
    spine += R"(<asset-clip ref="r2" lane="1" offset=")" + std::to_string(i) + R"(s" duration="1s" name="clip )" +
             std::to_string(i) + R"(" />)";
  spine += "</asset-clip>";
  const std::unique_ptr<FCPProject> projectRead = readFcpxml(test::fcpxml(spine), std::nullopt);
  const FCPProject& project = *projectRead;
  const struct {
    const char* document;
    std::function<std::string()> write;
  } kCases[] = {
      {"FCPXML", [&] { return buildMulticam(project, *project.angles.back()).data; }},
      {"MLT", [&] { return buildMlt(project, *project.angles.back()).data; }},
  };
  for (const auto& c : kCases) {
    auto writeShortOfMemory = [&] {
      const rlim_t limit = mappedBytes() + (4 << 20);
      const rlimit tight{limit, limit};
      ::setrlimit(RLIMIT_AS, &tight);
      try {
        const std::string data = c.write();
        std::_Exit(2);  // it fitted after all
      } catch (const SyncError& e) {
        std::_Exit(e.description() == std::string("not enough memory to write the ") + c.document + " document" ? 0
                                                                                                                : 1);
      }
    };
    EXPECT_EXIT(writeShortOfMemory(), ::testing::ExitedWithCode(0), "") << c.document;
  }
}

}  // namespace
}  // namespace corvane
