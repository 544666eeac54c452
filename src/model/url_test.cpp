/*
 * Checks how Url turns references and local paths into URL text, and URL text back into local
 * paths. One parameterized test resolves a table of sources with or without the project folder
 * `kShow` as base. The other tests call parse, fromPath and resolveReference directly. URL text is
 * compared exactly, so a change in which characters are escaped fails here even when the path
 * still decodes the same.
 */
#include "model/url.h"

#include <gtest/gtest.h>

namespace corvane {
namespace {

// The trailing slash matters: resolving replaces whatever follows the base's last slash, so
// without it "Media/A001.mov" would land in /Users/e/Media/.
const std::optional<Url> kShow = Url::parse("file:///Users/e/Show/");

struct ReferenceCase {
  const char* src;
  bool withBase;
  const char* expected;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// ReferenceCase; otherwise a failing case is printed as raw bytes.
void PrintTo(const ReferenceCase& c, std::ostream* os) { *os << c.src << (c.withBase ? " in Show/" : ""); }

class UrlReference : public testing::TestWithParam<ReferenceCase> {};

TEST_P(UrlReference, Resolves) {
  const ReferenceCase& c = GetParam();
  EXPECT_EQ(Url::resolveReference(c.src, c.withBase ? kShow : std::nullopt).text(), c.expected);
}

// In "../Other/A001.mov" the dots drop Show from /Users/e/Show/, leaving /Users/e/Other/. In
// "x:/..//a" removing the dots leaves "//a", which would read as host "a", so "/." is put in front
// to keep it a path.
INSTANTIATE_TEST_SUITE_P(
    Sources, UrlReference,
    testing::Values(ReferenceCase{"file:///Volumes/Media/A001.mov", true, "file:///Volumes/Media/A001.mov"},
                    ReferenceCase{"file:///Volumes/Media/A001.mov", false, "file:///Volumes/Media/A001.mov"},
                    ReferenceCase{"Media/A001.mov", true, "file:///Users/e/Show/Media/A001.mov"},
                    ReferenceCase{"../Other/A001.mov", true, "file:///Users/e/Other/A001.mov"},
                    ReferenceCase{"/Volumes/Media/A001.mov", false, "file:///Volumes/Media/A001.mov"},
                    ReferenceCase{"/Volumes/Media/A001.mov", true, "file:///Volumes/Media/A001.mov"},
                    // Not a valid URL text: taken as a path and encoded.
                    ReferenceCase{"Media/Take 2.mov", true, "file:///Users/e/Show/Media/Take%202.mov"},
                    ReferenceCase{"/Volumes/My Media/A#1.mov", false, "file:///Volumes/My%20Media/A%231.mov"},
                    ReferenceCase{"file:///Volumes/My%20Media/A%231.mov", false,
                                  "file:///Volumes/My%20Media/A%231.mov"},
                    ReferenceCase{"http://example.com/a.mov", true, "http://example.com/a.mov"},
                    // Dot segments removed, the path still starts with "//": not an authority.
                    ReferenceCase{"file:.///server/a.mov", true, "file:/.//server/a.mov"},
                    ReferenceCase{"x:/..//a", true, "x:/.//a"}));

// The expected paths are computed at run time, so the test holds in whatever folder it is started
// from.
TEST(Url, RelativePathWithoutBaseIsTakenFromWorkingFolder) {
  Url u = Url::resolveReference("Media/A001.mov", std::nullopt);
  EXPECT_EQ(u.path(), std::filesystem::current_path() / "Media/A001.mov");
  // An empty reference is the working folder itself.
  EXPECT_EQ(Url::resolveReference("", std::nullopt).path(), std::filesystem::current_path());
}

// Decoding comes after the URL is split, so "%23" gives a "#" inside the name and does not start a
// fragment.
TEST(Url, FilePathsDecode) {
  EXPECT_EQ(Url::parse("file:///Volumes/My%20Media/A%231.mov")->path(),
            std::filesystem::path("/Volumes/My Media/A#1.mov"));
  EXPECT_EQ(Url::parse("file://localhost/Users/e/Clip%20One.mov")->path(),
            std::filesystem::path("/Users/e/Clip One.mov"));
  EXPECT_EQ(Url::parse("file:///Volumes/My%20Media/A%231.mov")->lastPathComponent(), "A#1.mov");
  EXPECT_EQ(Url::parse("http://example.com/x/a%20b.mov")->lastPathComponent(), "a b.mov");
  EXPECT_EQ(Url::parse("http://example.com/a.mov")->path(), std::nullopt);
  EXPECT_FALSE(Url::parse("HTTP://example.com/a.mov")->isFile());
}

TEST(Url, OnlyThisMachinesFilesHaveAPath) {
  struct Case {
    const char* url;
    std::optional<std::filesystem::path> path;
  } cases[] = {
      {"file:///m/a.mov", "/m/a.mov"},
      {"file://localhost/m/a.mov", "/m/a.mov"},
      {"FILE://LocalHost/m/a.mov", "/m/a.mov"},
      {"file:/m/a.mov", "/m/a.mov"},
      {"file:///m//a%2Fb.mov", "/m//a/b.mov"},
      {"file:///m/a.mov?x#y", "/m/a.mov"},
      {"file:///", "/"},
      {"file://localhost", "/"},
      {"file://server/m/a.mov", std::nullopt},
      {"file://server.example.com:445/share/a.mov", std::nullopt},
      {"file://localhost.example.com/m/a.mov", std::nullopt},
      {"file://127.0.0.1/m/a.mov", std::nullopt},
      {"file:m/a.mov", std::nullopt},
      {"file:///m/a%00.mov", std::nullopt},
  };
  // Query and fragment are dropped, "%2F" decodes to a real separator, and a URL with a host but
  // no path gives the root folder.
  for (const Case& c : cases) EXPECT_EQ(Url::parse(c.url)->path(), c.path) << c.url;
  // The "/." that guards the double slash stays in the local path; path equality counts "." as an
  // element, so stripping it would fail here.
  EXPECT_EQ(Url::parse("file:/.//server/a.mov")->path(), std::filesystem::path("/.//server/a.mov"));
  // A remote file keeps its name for the report.
  EXPECT_EQ(Url::parse("file://server/share/Take%202.mov")->lastPathComponent(), "Take 2.mov");
  // Resolved against a project on another machine, a relative source is remote too.
  EXPECT_EQ(Url::resolveReference("a.mov", Url::parse("file://server/show/")).path(), std::nullopt);
}

// Passing true marks a folder and adds the trailing slash. Without it "clip.mov" would replace the
// last segment and resolve to /tmp/clip.mov.
TEST(Url, FromPathRoundTrips) {
  Url folder = Url::fromPath("/tmp/A Show #1", true);
  EXPECT_EQ(folder.text(), "file:///tmp/A%20Show%20%231/");
  EXPECT_EQ(Url::resolveReference("clip.mov", folder).path(), std::filesystem::path("/tmp/A Show #1/clip.mov"));
}

// Written as Final Cut Pro writes its media URLs: ":" and "@" and the other
// sub-delimiters stay, everything else outside the unreserved set is escaped.
TEST(Url, FromPathEscapesAsFinalCutProDoes) {
  // A "%" already in a file name is itself escaped: "a%3Ab" becomes "a%253Ab", which decodes to
  // the same name and not to "a:b". The semicolon is escaped too, as "%3B". Letters outside ASCII
  // are escaped byte by byte in UTF-8, so "é" gives "%C3%A9".
  struct {
    const char* path;
    const char* text;
  } const cases[] = {
      {"/Media/Safari July 02 2025 14:34:49.mp4", "file:///Media/Safari%20July%2002%202025%2014:34:49.mp4"},
      {"/Media/title@3x.png", "file:///Media/title@3x.png"},
      {"/Media/a&b+c,d=e(f)!'$*.wav", "file:///Media/a&b+c,d=e(f)!'$*.wav"},
      {"/Media/a#b?c%d;e[f].mov", "file:///Media/a%23b%3Fc%25d%3Be%5Bf%5D.mov"},
      {"/Media/a%3Ab.mov", "file:///Media/a%253Ab.mov"},
      {"/Média/日本.mov", "file:///M%C3%A9dia/%E6%97%A5%E6%9C%AC.mov"},
  };
  for (const auto& c : cases) {
    const Url url = Url::fromPath(c.path);
    EXPECT_EQ(url.text(), c.text);
    EXPECT_EQ(url.path(), std::filesystem::path(c.path)) << c.text;
  }
}

// "Media/A001.mov" is a usable relative reference but has no scheme, so parse refuses it; such
// texts go through resolveReference.
TEST(Url, ParseNeedsAScheme) {
  EXPECT_EQ(Url::parse("Media/A001.mov"), std::nullopt);
  EXPECT_EQ(Url::parse("not a url"), std::nullopt);
}

}  // namespace
}  // namespace corvane
