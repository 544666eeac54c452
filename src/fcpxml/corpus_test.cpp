// Real Final Cut Pro exports, when the shared corpus sits beside the checkout:
// each one reads or is refused with a reader message, and the multicam
// document written from each one that reads passes Final Cut Pro's DTD.
#include <cstdlib>
#include <fstream>
#include <set>
#include <sstream>

#include <gtest/gtest.h>

#include "fcpxml/fcpxml_reader.h"
#include "model/fcp_project.h"
#include "sync/input_loader.h"
#include "fcpxml/fcpxml_writer.h"
#include "model/xml.h"
#include "base/sync_error.h"
#include "test_dtd.h"

namespace corvane {
namespace {

namespace fs = std::filesystem;

const fs::path kShared = CORVANE_SHARED_DIR;

// Lists the corpus entries by extension alone, so a .fcpxmld bundle, which is a folder, counts as
// one document. With the error code passed in, a missing folder gives an empty list instead of
// throwing, and the test then skips.
std::vector<fs::path> corpus() {
  std::vector<fs::path> docs;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(kShared / "fcpxml-corpus", ec)) {
    auto ext = entry.path().extension();
    if (ext == ".fcpxml" || ext == ".fcpxmld") docs.push_back(entry.path());
  }
  // Directory order is unspecified; sorting keeps runs and their failure output comparable.
  std::sort(docs.begin(), docs.end());
  return docs;
}

std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// The lane message carries a count, so only the text on either side of it is compared; the other
// messages must match exactly.
bool isReaderMessage(const std::string& m) {
  static const std::set<std::string> fixed = {
      "This file isn't a readable FCPXML.", "This file isn't a Final Cut Pro FCPXML.",
      "No project found. Drag a project (timeline), not clips or an event.",
      "Project frame rate not found in the FCPXML.",
      "This document is already a multicam clip, such as Corvane writes: import it into Final Cut Pro (File > Import > "
      "XML…) or another editor. To sync again, open the project whose lanes hold the cameras and the recorder."};
  return fixed.contains(m) || (m.starts_with("At least two stacked lanes are needed (found: ") &&
                               m.ends_with("). Put each camera and the reference audio on its own lane."));
}

TEST(Corpus, EveryDocumentReadsOrIsRefusedAndWritesValidFcpxml) {
  auto docs = corpus();
  if (docs.empty()) GTEST_SKIP() << "no FCPXML corpus at " << kShared;
  const bool validate = test::canValidateFcpxml();
  // The process id keeps test processes running at the same time out of each other's folder.
  fs::path outDir = fs::temp_directory_path() / ("corvane-corpus-" + std::to_string(::getpid()));
  fs::create_directories(outDir);

  int read = 0;
  for (const fs::path& doc : docs) {
    SCOPED_TRACE(doc.filename().string());
    fs::path file = inputFile(doc);
    std::unique_ptr<FCPProject> project;
    try {
      project = readFcpxml(slurp(file), Url::fromPath(file.parent_path(), true));
    } catch (const SyncError& e) {
      // A refusal passes only with a known message, and isn't counted in `read`. Exceptions of
      // other types are not caught here and fail the test.
      EXPECT_TRUE(isReaderMessage(e.description())) << e.description();
      continue;
    }
    ++read;
    // Fatal, because the next line calls back(). Audio lanes come after video lanes, so the
    // reference is the last audio lane when there is one.
    ASSERT_GE(project->angles.size(), 2u);
    Document out = buildMulticam(*project, *project->angles.back());

    pugi::xml_document check;
    EXPECT_TRUE(xml::parse(check, out.data)) << "not well-formed UTF-8 XML";
    if (!validate) continue;
    fs::path written = outDir / doc.filename().replace_extension(".fcpxml");
    // The temporary stream closes at the end of this statement, so the file is complete before it
    // is validated.
    std::ofstream(written, std::ios::binary) << out.data;
    EXPECT_EQ(test::fcpxmlProblems(written), "");
  }
  // Without this, a reader that refused every document would pass.
  EXPECT_GT(read, 0);
  fs::remove_all(outDir);
  if (!validate) GTEST_SKIP() << "xmllint or the validator is missing: documents were read and written, not validated";
}

}  // namespace
}  // namespace corvane
