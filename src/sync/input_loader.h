// The input loader: every door that takes a project file or a folder of
// footage (the command line, the window's file dialog, a file dropped on it,
// a file the system asks the application to open) reads it through here,
// with the same error texts, into the project model. Whether an input is a
// folder of footage is decided here and nowhere else. Footage becomes the
// project an editor would have laid out of it, so that one sync run serves
// both.
#pragma once

#include <filesystem>
#include <memory>
#include <stop_token>
#include <string_view>
#include <vector>

#include "model/fcp_project.h"
#include "model/url.h"

namespace corvane {

/// How an error names the input file or folder.
enum class InputName {
  fileName,  ///< by its name alone ("Show.fcpxmld"), as a window handed the file shows it
  asGiven,   ///< by the path as the user typed it ("shoots/Show.fcpxmld/"), as a command line does
};

/// A project read, ready for a sync run, which writes its outcomes into it.
struct ProjectInput {
  std::filesystem::path file;            ///< the FCPXML file read ("Info.fcpxml" inside a bundle), or the footage's folder; empty for dragged data
  std::shared_ptr<FCPProject> project;   ///< the project, with what reading it noticed in its notes and left out
  bool footage = false;                  ///< read from media files rather than from a document
};

/// @brief True when `path` is read as a folder of footage: a folder that is
/// no Final Cut Pro bundle (footage_folder.h's isProjectBundle).
bool isFootageFolder(const std::filesystem::path& path);

/// @brief The file that holds the project at `path`, as loadInput() reads
/// it: a .fcpxmld bundle stands for the "Info.fcpxml" inside it, a folder
/// of footage for itself. A relative path is taken from the current working
/// folder.
std::filesystem::path inputFile(const std::filesystem::path& path);

/// @brief Reads the project at `path`, a file, a .fcpxmld bundle or a
/// folder of footage (any other folder: see footage_folder.h). A relative
/// path is taken from the current working folder. Only a regular file is
/// read as a project. Throws SyncError naming the file as the user knows it
/// (the bundle, not the "Info.fcpxml" inside), as `naming` says, when it
/// cannot be opened or read, or what the FCPXML reader says of a document
/// it cannot read; "Cancelled" once `stop` is requested while footage is
/// read.
ProjectInput loadInput(const std::filesystem::path& path, std::stop_token stop = {},
                       InputName naming = InputName::fileName);

/// @brief The project of media files and folders given together (dropped on
/// the window at once), each one device. Throws SyncError as loadInput().
ProjectInput loadFootage(const std::vector<std::filesystem::path>& entries, std::stop_token stop = {});

/// @brief The project of FCPXML bytes (dragged from Final Cut Pro);
/// `baseURL` is the folder relative media paths resolve against. Throws
/// SyncError as the FCPXML reader does.
ProjectInput loadData(std::string_view data, const std::optional<Url>& baseURL);

}  // namespace corvane
