// The input loader: every door that takes a project file or a folder of
// footage (the command line, the window's file dialog, a file dropped on it,
// a file the system asks the application to open) reads it through here,
// with the same error texts. Footage becomes the project an editor would
// have laid out of it, so that one sync run serves both.
#pragma once

#include <filesystem>
#include <map>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

#include "model/left_out.h"
#include "model/url.h"

namespace corvane {

/// A project read from disk, ready for a sync run.
struct ProjectInput {
  std::filesystem::path file;  ///< the FCPXML file read ("Info.fcpxml" inside a bundle), or the footage's folder
  std::string data;            ///< its bytes
  std::optional<Url> baseURL;  ///< the folder that relative media paths resolve against; none for dragged data
  std::map<int, std::string> laneNames;  ///< with footage: each device's name by its lane
  std::vector<std::string> notes;        ///< what reading noticed, for the report (files of footage left out)
  std::vector<LeftOut> leftOut;          ///< with footage: every file and folder not in the project, and why
};

/// @brief The file that holds the project at `path`: a folder (such as a
/// .fcpxmld bundle) stands for the "Info.fcpxml" inside it.
std::filesystem::path resolveInput(const std::filesystem::path& path);

/// @brief Reads the project at `path`, a file, a .fcpxmld bundle or a
/// folder of footage (any other folder: see footage_folder.h). A relative
/// path is taken from the current working folder. Only a regular file is
/// read as a project. Throws SyncError naming the file as the user knows it
/// (the bundle, not the "Info.fcpxml" inside) when it cannot be opened or
/// read; "Cancelled" once `stop` is requested while footage is read.
ProjectInput loadInput(const std::filesystem::path& path, std::stop_token stop = {});

/// @brief The project of media files and folders given together (dropped on
/// the window at once), each one device. Throws SyncError as loadInput().
ProjectInput loadFootage(const std::vector<std::filesystem::path>& entries, std::stop_token stop = {});

}  // namespace corvane
