// The bundled demo shoot as the entry's tests use it: its project written
// elsewhere, its media still found by absolute paths.
#pragma once

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "model/url.h"

namespace corvane::test {

/// @brief The whole of `file`, as bytes.
inline std::string slurp(const std::filesystem::path& file) {
  std::stringstream text;
  text << std::ifstream(file, std::ios::binary).rdbuf();
  return text.str();
}

/// @brief The demo shoot's folder in the source tree.
inline std::filesystem::path demoFolder() { return std::filesystem::path(CORVANE_SOURCE_DIR) / "examples/demo-shoot"; }

/// @brief The demo's project with every relative media path made absolute,
/// so that it may be written in any folder.
inline std::string demoProject() {
  std::string project = slurp(demoFolder() / "project.fcpxml");
  const std::string relative = "src=\"";
  for (size_t at = project.find(relative); at != std::string::npos; at = project.find(relative, at + 1))
    if (project.compare(at + relative.size(), 7, "file://") != 0)
      project.insert(at + relative.size(), Url::fromPath(demoFolder(), true).text());
  return project;
}

}  // namespace corvane::test
