// The FCPXML document type check of the shared data (shared/tools/
// validate-fcpxml, which needs xmllint), for tests that run it when it is
// there and skip it cleanly when not.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace corvane::test {

inline std::filesystem::path fcpxmlValidator() {
  return std::filesystem::path(CORVANE_SHARED_DIR) / "tools/validate-fcpxml";
}

/// @brief The validator and xmllint are both here.
inline bool canValidateFcpxml() {
  return std::filesystem::exists(fcpxmlValidator()) && std::system("command -v xmllint >/dev/null 2>&1") == 0;
}

/// @brief What the validator says of `file`: "" when it validates against
/// the document type of its own version, else its output.
inline std::string fcpxmlProblems(const std::filesystem::path& file) {
  const std::string log = file.string() + ".log";
  const std::string command =
      "'" + fcpxmlValidator().string() + "' '" + file.string() + "' > '" + log + "' 2>&1";
  const bool valid = std::system(command.c_str()) == 0;
  std::ostringstream said;
  said << std::ifstream(log).rdbuf();
  std::filesystem::remove(log);
  return valid ? "" : said.str().empty() ? "the validator failed" : said.str();
}

}  // namespace corvane::test
