// The entry every front end syncs through: what it refuses before any work,
// what it writes, and writing a result again in another format.
#include "sync/entry.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "base/sync_error.h"
#include "fcpxml/fcpxml_writer.h"
#include "mlt/mlt_writer.h"
#include "test_demo.h"

namespace corvane {
namespace {

namespace fs = std::filesystem;

using test::slurp;

class Entry : public ::testing::Test {
 protected:
  void SetUp() override {
    folder = fs::temp_directory_path() / ("corvane-entry-" + std::to_string(::getpid()) + "-" +
                                          ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(folder);
    fs::create_directories(folder);
    // The demo shoot's project, beside its media by absolute paths.
    std::string project = test::demoProject();
    std::ofstream(folder / "project.fcpxml") << project;
    input = folder / "project.fcpxml";
  }
  void TearDown() override { fs::remove_all(folder); }

  fs::path folder, input;
};

// An output is refused before any work when it is the input, or the same
// file as another output; the input is not even read.
TEST_F(Entry, RefusesBeforeReading) {
  const struct {
    const char* what;
    std::vector<Output> outputs;
    const char* says;
  } kCases[] = {
      {"the project itself", {{DocumentFormat::fcpxml, "project.fcpxml"}}, "project.fcpxml"},
      {"twice the same file", {{DocumentFormat::fcpxml, "out.x"}, {DocumentFormat::mlt, "out.x"}}, "out.x"},
  };
  for (const auto& c : kCases) {
    SyncRequest request;
    request.inputs = {input};
    request.outputs = c.outputs;
    for (Output& o : request.outputs) o.path = (folder / o.path).string();
    bool read = false;
    request.options.audio = [&](const Url&, double, double, int) -> std::vector<float> {
      read = true;
      return {};
    };
    try {
      (void)syncAndWrite(request);
      ADD_FAILURE() << c.what << ": synced";
    } catch (const SyncError& e) {
      EXPECT_NE(e.description().find(c.says), std::string::npos) << c.what << ": " << e.description();
    }
    EXPECT_FALSE(read) << c.what;
  }
}

// Every output asked for is written, in order, with the documents the run
// made; the report speaks of those documents alone. A result can then be
// written again in another format without syncing: the same bytes its
// writer makes of the synced project.
TEST_F(Entry, WritesWhatIsAskedAndWritesAgainWithoutSyncing) {
  SyncRequest request;
  request.inputs = {input};
  request.options.fixDrift = true;
  request.outputs = {{DocumentFormat::mlt, (folder / "out.mlt").string()}};
  SyncResult result = syncAndWrite(request);
  ASSERT_EQ(result.documents.size(), 1u);
  EXPECT_EQ(result.documents.front().format, DocumentFormat::mlt);
  EXPECT_EQ(result.document(DocumentFormat::fcpxml), nullptr);
  EXPECT_TRUE(result.errors.empty());
  ASSERT_EQ(result.written.size(), 1u);
  EXPECT_EQ(result.written.front().path, (folder / "out.mlt").string());
  EXPECT_EQ(slurp(folder / "out.mlt"), result.documents.front().data);

  const std::string fcpxml = buildMulticam(*result.project, *result.reference, true).data;
  EXPECT_TRUE(writeDocuments(result, {{DocumentFormat::fcpxml, (folder / "again.fcpxml").string()}}, input).empty());
  EXPECT_EQ(slurp(folder / "again.fcpxml"), fcpxml);
  ASSERT_NE(result.document(DocumentFormat::fcpxml), nullptr);
  // Writing again obeys the rules a run does.
  EXPECT_THROW(writeDocuments(result, {{DocumentFormat::mlt, input.string()}}, input), SyncError);
  EXPECT_EQ(slurp(folder / "again.fcpxml"), fcpxml);
}

// Dragged bytes are a project like a file's; without outputs the FCPXML is
// made, as the report of what the document would be.
TEST_F(Entry, DataIsAProjectToo) {
  SyncRequest request;
  request.data = slurp(input);
  const SyncResult result = syncAndWrite(request);
  ASSERT_NE(result.document(DocumentFormat::fcpxml), nullptr);
  EXPECT_EQ(result.xml, result.document(DocumentFormat::fcpxml)->data);
  EXPECT_TRUE(result.written.empty());
  EXPECT_GT(result.syncedCount(), 0);
}

}  // namespace
}  // namespace corvane
