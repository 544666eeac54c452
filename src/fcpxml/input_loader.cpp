/*
 * Turns a path into a ProjectInput, either by reading an FCPXML file's bytes or by building a
 * project from gathered footage. loadInput sends a folder that is not a project bundle down the
 * footage route and opens anything else as a file. loadFootage takes the footage route with a list
 * of entries; both routes meet in footageInput, which adds the notes on skipped files and silent
 * devices.
 */
#include "fcpxml/input_loader.h"

#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>

#include "base/l10n.h"
#include "base/sync_error.h"
#include "footage/footage_project.h"

namespace corvane {

namespace fs = std::filesystem;

namespace {

// The file as the user knows it: "Show.fcpxmld/" is "Show.fcpxmld", never
// the "Info.fcpxml" inside.
std::string displayName(const fs::path& path) {
  fs::path p = path.lexically_normal();
  // A trailing slash leaves the filename empty, so the parent is the folder itself.
  if (!p.has_filename()) p = p.parent_path();
  return p.has_filename() ? p.filename().string() : path.string();
}

// The project of `footage`, and what the report says of how it was read.
ProjectInput footageInput(const Footage& footage) {
  ProjectInput input{footage.folder, footageProject(footage), Url::fromPath(footage.folder, true),
                     laneNames(footage), footage.notes};
  for (SkippedFile::Kind kind : {SkippedFile::Kind::notMedia, SkippedFile::Kind::proxy}) {
    std::string list;
    int64_t count = 0;
    // The count before the increment decides the separator: files a and b give "a, b" and a count
    // of 2.
    for (const SkippedFile& f : footage.skipped)
      if (f.kind == kind) list += (count++ ? ", " : "") + f.file;
    if (count == 0) continue;
    input.notes.push_back(kind == SkippedFile::Kind::notMedia
                              ? Ln("Left out %ld file that is not footage: %@.",
                                   "Left out %ld files that are not footage: %@.", count, count, list)
                              : Ln("Left out %ld proxy or thumbnail: %@.", "Left out %ld proxies and thumbnails: %@.",
                                   count, count, list));
  }
  for (const Device& d : footage.devices)
    if (!d.hasAudio())
      input.notes.push_back(L("“%@” has no sound: its clips are laid out on lane %ld but cannot be synced.", d.name,
                              long(d.lane)));
  return input;
}

}  // namespace

fs::path resolveInput(const fs::path& path) {
  std::error_code ec;
  if (fs::is_directory(path, ec)) return path / "Info.fcpxml";
  return path;
}

ProjectInput loadFootage(const std::vector<fs::path>& entries) {
  // Named after the folder holding the first entry: "/shoot/day1/A.mov" gives "day1". An entry
  // directly under the root gives an empty name, hence the fallback.
  std::string name = entries.empty() ? "" : fs::absolute(entries.front()).lexically_normal().parent_path().filename().string();
  if (name.empty()) name = L("Footage");
  return footageInput(gatherFootage(entries, name));
}

ProjectInput loadInput(const fs::path& path) {
  const std::string name = displayName(path);
  auto cannotOpen = [&](int err) {
    return SyncError(L("The file “%@” couldn't be opened: %@.", name, std::strerror(err)));
  };
  // Absolute first: the base folder of a bare file name is the working
  // folder, which may itself be gone.
  if (path.empty()) throw cannotOpen(ENOENT);
  std::error_code ec;
  const fs::path absolute = fs::absolute(path, ec);
  if (ec) throw cannotOpen(ec.value());
  // A path that does not exist is no directory either, so it falls through to the open below,
  // which reports the error.
  if (fs::is_directory(absolute, ec) && !isProjectBundle(absolute)) return footageInput(gatherFootage(absolute));
  const fs::path file = resolveInput(absolute);
  std::ifstream in(file, std::ios::binary);
  if (!in) throw cannotOpen(errno);
  std::ostringstream bytes;
  bytes << in.rdbuf();
  if (in.bad()) throw SyncError(L("The file “%@” couldn't be read.", name));
  // For a bundle the base is the bundle folder itself, since the file is the Info.fcpxml inside
  // it.
  return {file, std::move(bytes).str(), Url::fromPath(file.parent_path(), true), {}, {}};
}

}  // namespace corvane
