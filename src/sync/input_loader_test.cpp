// Loading an input: a bundle stands for its Info.fcpxml, only a regular file
// is read, and what cannot be opened is named as the user knows it.
#include "sync/input_loader.h"

#include <sys/stat.h>
#include <unistd.h>

#include <fstream>

#include <gtest/gtest.h>

#include "base/sync_error.h"
#include "fcpxml/fcpxml_fixture.h"

namespace corvane {
namespace {

using test::fcpxml;
using test::kTwoLanes;

// The folder has to exist on disk, since inputFile() asks the file system whether a path is a
// directory before it adds "Info.fcpxml"; nothing needs to be inside it.
TEST(InputLoader, BundleFolderStandsForItsInfo) {
  auto folder = std::filesystem::temp_directory_path() / "corvane-loader-test.fcpxmld";
  std::filesystem::create_directories(folder);
  EXPECT_EQ(inputFile(folder), folder / "Info.fcpxml");
  // This file was never created: a path that is no directory comes back as it is, and a missing
  // file is reported only once loadInput() opens it.
  EXPECT_EQ(inputFile(folder / "x.fcpxml"), folder / "x.fcpxml");
  // The extension alone makes no bundle, so nothing is added to a path where no directory exists.
  EXPECT_EQ(inputFile("/no/such/path.fcpxmld"), std::filesystem::path("/no/such/path.fcpxmld"));
  std::filesystem::remove_all(folder);
}

TEST(InputLoader, ReadsFilesAndBundlesAndNamesWhatItCannotOpen) {
  namespace fs = std::filesystem;
  // The process id keeps test runs going on at the same time out of each other's folders.
  const fs::path folder = fs::temp_directory_path() / ("corvane-loader-" + std::to_string(::getpid()));
  fs::create_directories(folder / "Show.fcpxmld");
  // With no Info.fcpxml inside, opening fails on the inner file while the message must still name
  // the bundle.
  fs::create_directories(folder / "Empty.fcpxmld");
  fs::create_directories(folder / "Pipe.fcpxmld");
  std::ofstream(folder / "Show.fcpxmld" / "Info.fcpxml") << fcpxml(kTwoLanes);
  // Pipes, which nobody writes to: read, they would hold the run for ever.
  ASSERT_EQ(::mkfifo((folder / "pipe.fcpxml").c_str(), 0600), 0);
  // Here the folder given is an ordinary bundle, so the check for a regular file has to be made on
  // the file it resolves to.
  ASSERT_EQ(::mkfifo((folder / "Pipe.fcpxmld" / "Info.fcpxml").c_str(), 0600), 0);

  for (const fs::path& given : {folder / "Show.fcpxmld", folder / "Show.fcpxmld/"}) {
    const ProjectInput input = loadInput(given);
    EXPECT_EQ(input.project->angles.size(), 2u);
    EXPECT_FALSE(input.footage);
    EXPECT_EQ(input.file, folder / "Show.fcpxmld" / "Info.fcpxml");
    // Relative media paths resolve against the bundle itself, the parent of Info.fcpxml, not
    // against the folder that holds the bundle.
    EXPECT_EQ(input.project->baseURL, Url::fromPath(folder / "Show.fcpxmld", true));
  }
  // Named by the file's name, as the window has it, or by the path as
  // given, as the command line has it.
  const std::string at = folder.string();
  // By name, the path is normalised and a trailing slash dropped, so "/dev/../dev/zero" gives
  // "zero" and "Empty.fcpxmld/" gives "Empty.fcpxmld"; as given, both stay as typed. A newline
  // becomes U+FFFD either way.
  struct {
    fs::path given;
    std::string byName, asGiven;
  } const refused[] = {
      {folder / "Gone.fcpxml", "The file “Gone.fcpxml” couldn't be opened: No such file or directory.",
       "The file “" + at + "/Gone.fcpxml” couldn't be opened: No such file or directory."},
      {folder / "Empty.fcpxmld/", "The file “Empty.fcpxmld” couldn't be opened: No such file or directory.",
       "The file “" + at + "/Empty.fcpxmld/” couldn't be opened: No such file or directory."},
      {"", "The file “” couldn't be opened: No such file or directory.",
       "The file “” couldn't be opened: No such file or directory."},
      {folder / "pipe.fcpxml", "The file “pipe.fcpxml” couldn't be opened: not a regular file.",
       "The file “" + at + "/pipe.fcpxml” couldn't be opened: not a regular file."},
      {folder / "Pipe.fcpxmld", "The file “Pipe.fcpxmld” couldn't be opened: not a regular file.",
       "The file “" + at + "/Pipe.fcpxmld” couldn't be opened: not a regular file."},
      {"/dev/zero", "The file “zero” couldn't be opened: not a regular file.",
       "The file “/dev/zero” couldn't be opened: not a regular file."},
      {"/dev/../dev/zero", "The file “zero” couldn't be opened: not a regular file.",
       "The file “/dev/../dev/zero” couldn't be opened: not a regular file."},
      {folder / "new\nline.fcpxml", "The file “new\uFFFDline.fcpxml” couldn't be opened: No such file or directory.",
       "The file “" + at + "/new\uFFFDline.fcpxml” couldn't be opened: No such file or directory."},
  };
  for (const auto& c : refused) {
    for (const InputName naming : {InputName::fileName, InputName::asGiven}) {
      try {
        // The empty braces are a stop token that can never request a stop.
        loadInput(c.given, {}, naming);
        ADD_FAILURE() << c.given << " was read";
      } catch (const SyncError& e) {
        EXPECT_EQ(e.description(), naming == InputName::asGiven ? c.asGiven : c.byName);
      }
    }
  }
  fs::remove_all(folder);
}

}  // namespace
}  // namespace corvane
