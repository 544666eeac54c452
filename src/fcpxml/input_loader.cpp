#include "fcpxml/input_loader.h"

#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>

#include "base/l10n.h"
#include "base/sync_error.h"

namespace corvane {

namespace fs = std::filesystem;

namespace {

// The file as the user knows it: "Show.fcpxmld/" is "Show.fcpxmld", never
// the "Info.fcpxml" inside.
std::string displayName(const fs::path& path) {
  fs::path p = path.lexically_normal();
  if (!p.has_filename()) p = p.parent_path();
  return p.has_filename() ? p.filename().string() : path.string();
}

}  // namespace

fs::path resolveInput(const fs::path& path) {
  std::error_code ec;
  if (fs::is_directory(path, ec)) return path / "Info.fcpxml";
  return path;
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
  const fs::path file = resolveInput(absolute);
  std::ifstream in(file, std::ios::binary);
  if (!in) throw cannotOpen(errno);
  std::ostringstream bytes;
  bytes << in.rdbuf();
  if (in.bad()) throw SyncError(L("The file “%@” couldn't be read.", name));
  return {file, std::move(bytes).str(), Url::fromPath(file.parent_path(), true)};
}

}  // namespace corvane
