#include "sync/input_loader.h"

#include <cerrno>
#include <cstring>

#include "base/l10n.h"
#include "base/regular_file.h"
#include "base/safe_text.h"
#include "audio/probe.h"
#include "base/sync_error.h"
#include "fcpxml/fcpxml_reader.h"
#include "footage/footage_folder.h"
#include "footage/footage_project.h"

namespace corvane {

namespace fs = std::filesystem;

namespace {

// The file as the user knows it: the path typed, or the name of what was
// handed over ("Show.fcpxmld/" is "Show.fcpxmld"); never the "Info.fcpxml"
// inside a bundle. Shown as safeText() makes it, so that a name cannot
// forge a line of the report or steer a terminal.
std::string displayName(const fs::path& path, InputName naming) {
  if (naming == InputName::asGiven) return safeText(path.string());
  fs::path p = path.lexically_normal();
  if (!p.has_filename()) p = p.parent_path();
  return safeText(p.has_filename() ? p.filename().string() : path.string());
}

// The project of `footage`, with what the report says of how it was read.
ProjectInput footageInput(Footage footage) {
  fs::path folder = footage.folder;
  return {std::move(folder), footageProject(std::move(footage)), true};
}

// The file that holds the project at `path`: a folder (such as a .fcpxmld
// bundle) stands for the "Info.fcpxml" inside it.
fs::path resolveInput(const fs::path& path) {
  std::error_code ec;
  if (fs::is_directory(path, ec)) return path / "Info.fcpxml";
  return path;
}

}  // namespace

bool isFootageFolder(const fs::path& path) {
  std::error_code ec;
  return fs::is_directory(path, ec) && !isProjectBundle(path);
}

fs::path inputFile(const fs::path& input) {
  std::error_code ec;
  const fs::path absolute = fs::absolute(input, ec);
  if (isFootageFolder(absolute)) return absolute;
  return resolveInput(absolute);
}

ProjectInput loadData(std::string_view data, const std::optional<Url>& baseURL) {
  return {{}, readFcpxml(data, baseURL), false};
}

ProjectInput loadFootage(const std::vector<fs::path>& entries, std::stop_token stop) {
  std::string name = entries.empty() ? "" : fs::absolute(entries.front()).lexically_normal().parent_path().filename().string();
  if (name.empty()) name = L("Footage");
  return footageInput(gatherFootage(entries, name, probeMedia, std::move(stop)));
}

ProjectInput loadInput(const fs::path& path, std::stop_token stop, InputName naming) {
  const std::string name = displayName(path, naming);
  auto cannotOpen = [&](const std::string& why) {
    return SyncError(L("The file “%@” couldn't be opened: %@.", name, why));
  };
  // Absolute first: the base folder of a bare file name is the working
  // folder, which may itself be gone.
  if (path.empty()) throw cannotOpen(std::strerror(ENOENT));
  std::error_code ec;
  const fs::path absolute = fs::absolute(path, ec);
  if (ec) throw cannotOpen(ec.message());
  if (isFootageFolder(absolute))
    return footageInput(
        gatherFootage(absolute, probeMedia, std::move(stop), naming == InputName::asGiven ? name : std::string()));
  // A pipe given as the project (or as a bundle's Info.fcpxml) would hold
  // the read for ever: only a regular file is opened.
  const fs::path file = resolveInput(absolute);
  RegularFile in(file);
  if (!in.ok()) throw cannotOpen(in.why());
  std::string bytes;
  if (!in.readAll(bytes)) throw SyncError(L("The file “%@” couldn't be read.", name));
  return {file, readFcpxml(bytes, Url::fromPath(file.parent_path(), true)), false};
}

}  // namespace corvane
