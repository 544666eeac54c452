// The command-line mode: `corvane --cli <input> [<output>]` syncs one
// project without any window, prints a report of every clip on standard
// output and writes the multicam document when asked.
#pragma once

#include <cstdio>
#include <ostream>
#include <string>
#include <vector>

namespace corvane::cli {

/// @brief What the arguments ask for.
enum class Mode { Window, Help, Version, Usage, Sync };

struct Invocation {
  Mode mode = Mode::Window;
  std::string input;   ///< with Mode::Sync
  std::string output;  ///< with Mode::Sync; empty when none was given
  bool fixDrift = false;  ///< --fix-drift: retime drifting clips so they stay in sync
};

/// @brief Reads the process's arguments (the program path first);
/// "--fix-drift" may stand anywhere after it.
Invocation parse(const std::vector<std::string>& args);

/// @brief The usage text, ending in a newline.
std::string usage(const std::string& program);

/// @brief Runs one sync: report on `out`, a progress line on `progressTerminal`
/// when it is not null (a terminal). Returns the exit status, 0 or 1.
int sync(const Invocation& invocation, std::ostream& out, std::FILE* progressTerminal);

/// @brief Writes `bytes` to `path` through a temporary file beside it and a
/// rename, so a failed write never leaves a half file in place of an
/// earlier one. Returns an error text, or "" on success.
std::string writeAtomically(const std::string& path, const std::string& bytes);

}  // namespace corvane::cli
