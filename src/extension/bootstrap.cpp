#include "extension/bootstrap.h"

#include <QFile>
#include <QString>

#include "app/final_cut.h"
#include "app/workspace.h"

namespace corvane::extension {

std::vector<std::string> candidates(const Locate& locate) {
  std::vector<std::string> out;
  for (const char* id : app::finalcut::bundleIds)
    if (std::optional<std::string> found = locate(id)) out.push_back(*found);
  out.insert(out.end(), app::finalcut::installPaths.begin(), app::finalcut::installPaths.end());
  return out;
}

std::optional<std::size_t> openFirst(const std::vector<std::string>& candidates, const Open& open) {
  for (std::size_t i = 0; i < candidates.size(); ++i)
    // The handle is never closed: the framework stays for the life of the
    // process.
    if (open(candidates[i] + frameworkPath)) return i;
  return std::nullopt;
}

EntryFunction findEntry() {
  // Through the default handle, not a framework's own: the entry is wherever
  // the loader put it, and is looked up even when no framework was opened.
  return reinterpret_cast<EntryFunction>(::dlsym(RTLD_DEFAULT, entryName));
}

std::optional<std::string> workspaceLocation(const std::string& bundleId) {
  const auto application = app::workspace::application(QString::fromStdString(bundleId));
  if (!application || application->location.isEmpty()) return std::nullopt;
  return QFile::encodeName(application->location).toStdString();
}

int start(int argc, char** argv, const Locate& locate) {
  openFirst(candidates(locate), [](const std::string& file) { return ::dlopen(file.c_str(), loaderMode); });
  const EntryFunction entry = findEntry();
  if (!entry) return 1;
  return entry(argc, argv);
}

}  // namespace corvane::extension
