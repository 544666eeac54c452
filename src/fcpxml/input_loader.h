// The input loader: every door that takes a project file (the command line,
// the window's file dialog, a file dropped on it, a file the system asks the
// application to open) reads it through here, with the same error texts.
#pragma once

#include <filesystem>
#include <string>

#include "model/url.h"

namespace corvane {

/// A project read from disk, ready for a sync run.
struct ProjectInput {
  std::filesystem::path file;  ///< the FCPXML file read: "Info.fcpxml" inside a bundle
  std::string data;            ///< its bytes
  Url baseURL;                 ///< the folder that relative media paths resolve against
};

/// @brief The file that holds the project at `path`: a folder (such as a
/// .fcpxmld bundle) stands for the "Info.fcpxml" inside it.
std::filesystem::path resolveInput(const std::filesystem::path& path);

/// @brief Reads the project at `path`, a file or a .fcpxmld bundle. A
/// relative path is taken from the current working folder. Throws SyncError
/// naming the file as the user knows it (the bundle, not the "Info.fcpxml"
/// inside) when it cannot be opened or read.
ProjectInput loadInput(const std::filesystem::path& path);

}  // namespace corvane
