// The extension's start-up. The extension does not link Final Cut Pro's
// extension framework: Final Cut Pro starts this executable, which finds the
// installed Final Cut Pro, loads the framework from inside its bundle, and
// hands the process to the framework's "NSExtensionMain". From then on the
// framework runs the extension, creating our panel by
// its plain class name (see principal_classes.h).
//
// The steps are split so that tests can drive the search with their own
// look-up and loader; `start` strings them together with the real ones.
#pragma once

#include <dlfcn.h>

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace corvane::extension {

/// The extension framework's binary, relative to an application bundle.
inline constexpr char frameworkPath[] = "/Contents/Frameworks/ProExtension.framework/Versions/A/ProExtension";
/// Everything resolved at once, and made visible to every later look-up:
/// the framework finds our principal classes, and we find its entry, in the
/// process's global namespace.
inline constexpr int loaderMode = RTLD_NOW | RTLD_GLOBAL;
/// The framework's entry function: int NSExtensionMain(int argc, char** argv).
inline constexpr char entryName[] = "NSExtensionMain";

using EntryFunction = int (*)(int, char**);
/// Answers the folder of the application installed under a bundle
/// identifier, or nothing.
using Locate = std::function<std::optional<std::string>(const std::string& bundleId)>;
/// Opens a library; a null handle when it cannot be loaded.
using Open = std::function<void*(const std::string& file)>;

/// @brief The application bundles to try, in order: the one found for each
/// bundle identifier, then the two install paths (app/final_cut.h). The same
/// bundle may appear twice (found, and at its install path); it is then
/// simply tried again.
std::vector<std::string> candidates(const Locate& locate);

/// @brief Opens the framework inside each candidate in turn and stops at the
/// first that loads. Returns the index of that candidate, or nothing. A
/// failure is silent: there is nobody to tell yet.
std::optional<std::size_t> openFirst(const std::vector<std::string>& candidates, const Open& open);

/// @brief The entry function, looked up in every image loaded so far; null
/// when none has it.
EntryFunction findEntry();

/// @brief The real look-up: the Workspace layer's answer for `bundleId`.
std::optional<std::string> workspaceLocation(const std::string& bundleId);

/// @brief The whole start-up: search, load, and run the entry with the
/// process's own arguments, unchanged. Returns the entry's status, or 1
/// (without a word) when no loaded image has an entry.
int start(int argc, char** argv, const Locate& locate = workspaceLocation);

}  // namespace corvane::extension
