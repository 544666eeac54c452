/*
 * Builds a file, links, a pipe and a socket in a temporary folder, then runs a table of paths
 * through RegularFile, checking whether each opens and the reason given. The link to the file is
 * then opened once more for its bytes, its size and its second name. The folder is removed last.
 */
#include "base/regular_file.h"

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <fstream>

#include <gtest/gtest.h>

namespace corvane {
namespace {

namespace fs = std::filesystem;

// Only a regular file opens, and nothing else waits: a pipe nobody writes
// to, a device, a folder and a socket are refused at once.
TEST(RegularFile, OpensRegularFilesAndRefusesTheRestWithoutWaiting) {
  const fs::path dir = fs::temp_directory_path() / ("corvane-regular-" + std::to_string(::getpid()));
  // Leftovers of an earlier run with the same process number would make mkfifo() and bind() fail,
  // since both must create their names.
  fs::remove_all(dir);
  fs::create_directories(dir);
  std::ofstream(dir / "file.fcpxml") << "<fcpxml/>";
  // A relative target is looked up from the link's own folder, not the working one.
  fs::create_symlink("file.fcpxml", dir / "link.fcpxml");
  ASSERT_EQ(::mkfifo((dir / "pipe.fcpxml").c_str(), 0600), 0);
  fs::create_symlink("pipe.fcpxml", dir / "link-to-pipe.fcpxml");
  const int sock = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  const std::string socketPath = (dir / "socket.wav").string();
  // Strictly less, so that a zero from the cleared address still ends the path.
  ASSERT_LT(socketPath.size(), sizeof address.sun_path);
  socketPath.copy(address.sun_path, socketPath.size());
  ASSERT_EQ(::bind(sock, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);

  struct Case {
    fs::path path;
    bool opens;
    std::string why;
  } const kCases[] = {
      {dir / "file.fcpxml", true, ""},
      {dir / "link.fcpxml", true, ""},
      {dir / "pipe.fcpxml", false, "not a regular file"},
      {dir / "link-to-pipe.fcpxml", false, "not a regular file"},
      {dir / "socket.wav", false, "not a regular file"},
      {"/dev/zero", false, "not a regular file"},
      {dir, false, "not a regular file"},
      {dir / "gone.fcpxml", false, "No such file or directory"},
      {dir / "file.fcpxml/inside", false, "Not a directory"},
  };
  // Nobody holds the pipe's write end, so an open that waited would hang here rather than fail.
  for (const Case& c : kCases) {
    RegularFile file(c.path);
    EXPECT_EQ(file.ok(), c.opens) << c.path;
    EXPECT_EQ(file.why(), c.why) << c.path;
  }

  RegularFile file(dir / "link.fcpxml");
  std::string bytes;
  ASSERT_TRUE(file.readAll(bytes));
  EXPECT_EQ(bytes, "<fcpxml/>");
  EXPECT_EQ(file.size(), 9);
  // The same file again, by a name a library can open.
  std::ifstream again(file.reopenPath());
  std::string text;
  std::getline(again, text);
  EXPECT_EQ(text, "<fcpxml/>");
  ::close(sock);
  fs::remove_all(dir);
}

}  // namespace
}  // namespace corvane
