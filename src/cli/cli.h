// The command-line mode: `corvane --cli <input> [<output>]` syncs one
// project without any window, prints a report of every clip on standard
// output (as text, or as one JSON document with --json) and writes the
// multicam document when asked.
#pragma once

#include <cstdio>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace corvane::cli {

/// @brief What the arguments ask for.
enum class Mode { Window, Help, Version, Usage, Sync };

struct Invocation {
  Mode mode = Mode::Window;
  std::string input;                  ///< with Mode::Sync
  std::optional<std::string> output;  ///< with Mode::Sync, when one was given (possibly empty)
  bool json = false;                  ///< --json: the report as one JSON document
  bool quiet = false;                 ///< --quiet: the report only, no progress line
  bool verbose = false;               ///< --verbose: every match tried, on standard error
  std::optional<int> referenceLane;   ///< --reference LANE, a number
  std::optional<std::string> referenceName;  ///< --reference NAME, any other text
  std::optional<std::string> mlt;     ///< --mlt FILE: also the MLT XML document
  std::optional<std::string> kdenlive;  ///< --kdenlive FILE: also the Kdenlive project
  bool fixDrift = false;              ///< --fix-drift: retime drifting clips so they stay in sync
  /// --place CLIP=SECONDS, in the order given: clips to place by hand
  std::vector<std::pair<std::string, double>> placements;
  bool strict = false;                ///< --strict: a run that leaves a clip not aligned exits 3
  std::string mistake;                ///< with Mode::Usage: what was wrong
};

/// @brief Reads the process's arguments (the program path first). The
/// options may come before, between or after `--cli <input> [<output>]`.
/// Without `--cli` the arguments are the window's: files to open and Qt's
/// own options; any other option is a mistake.
Invocation parse(const std::vector<std::string>& args);

/// @brief The usage text, every option listed, ending in a newline.
std::string usage();

/// @brief `text` as the terminal is shown it: safeText(), so that names
/// from a document or a card cannot steer it.
std::string printable(std::string_view text);

/// How the progress line is drawn on a terminal.
enum class Progress {
  none,      ///< not at all (not a terminal, or --quiet)
  redrawn,   ///< one line redrawn in place
  plain,     ///< a line for each step, without control codes (TERM=dumb)
};

/// @brief Runs one sync: the report on `out`; an error that stops the run,
/// the `pass` lines (with --verbose) and the progress line on `err`, which is
/// a terminal when `progress` is not none. Returns the exit status: 1 when
/// the run failed (a document not written included), else with --strict 3
/// when a clip was left not aligned, else 0.
int sync(const Invocation& invocation, std::ostream& out, std::FILE* err, Progress progress);

/// @brief Writes `bytes` to `path` as the engine writes every document
/// (corvane::writeAtomically, output_files.h): through a temporary file
/// beside it and a rename, so a failed write never leaves a half file in
/// place of an earlier one. A symbolic link is written through: its final
/// target is replaced and the link stays. A file that exists keeps its
/// permissions. Returns an error text, or "" on success.
std::string writeAtomically(const std::string& path, const std::string& bytes);

}  // namespace corvane::cli
