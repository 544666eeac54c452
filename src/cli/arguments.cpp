// The command line's arguments: what they ask for, and the usage text.
#include <algorithm>
#include <charconv>
#include <cmath>

#include "base/l10n.h"
#include "cli/cli.h"

namespace corvane::cli {

namespace {

Invocation just(Mode mode) {
  Invocation inv;
  inv.mode = mode;
  return inv;
}

Invocation usageMistake(std::string mistake) {
  Invocation inv = just(Mode::Usage);
  inv.mistake = std::move(mistake);
  return inv;
}

std::optional<int> laneNumber(const std::string& text) {
  int lane = 0;
  const char* end = text.data() + text.size();
  auto [at, ec] = std::from_chars(text.data(), end, lane);
  if (text.empty() || ec != std::errc() || at != end) return std::nullopt;
  return lane;
}

// "CLIP=SECONDS": the clip's name (which may hold "=" itself: the place is
// after the last one) and a finite number of seconds.
std::optional<std::pair<std::string, double>> placement(const std::string& text) {
  const size_t equals = text.rfind('=');
  if (equals == std::string::npos || equals == 0) return std::nullopt;
  const std::string number = text.substr(equals + 1);
  double seconds = 0;
  const char* end = number.data() + number.size();
  auto [at, ec] = std::from_chars(number.data(), end, seconds);
  if (number.empty() || ec != std::errc() || at != end || !std::isfinite(seconds)) return std::nullopt;
  return std::pair{text.substr(0, equals), seconds};
}

// "--" and a word is always an option's name, never a file (a file of that
// name is given as "./--name"), so that a mistyped option is named as such
// wherever it stands; a single dash and a word is one too, but where the
// project is expected ("-odd name.fcpxml").
bool isOptionName(const std::string& a, bool projectExpected) {
  if (a.size() > 2 && a.starts_with("--")) return true;
  return !projectExpected && a.size() > 1 && a.front() == '-';
}

// The value of option `name` at args[i]: after "=", else the next argument
// (which then is used up), unless that is another option ("--cli" among
// them), so that "--mlt --json" is a value missing rather than a file
// named "--json".
std::optional<std::string> valueOf(const std::vector<std::string>& args, size_t& i, const std::string& name) {
  const std::string& a = args[i];
  if (a != name) return a.substr(name.size() + 1);
  if (i + 1 < args.size() && !isOptionName(args[i + 1], true)) return args[++i];
  return std::nullopt;
}

// Options only a sync understands.
bool isSyncOption(const std::string& a) {
  for (const char* alone : {"--json", "--quiet", "--verbose", "--fix-drift", "--strict"})
    if (a == alone) return true;
  for (const std::string valued : {"--reference", "--mlt", "--kdenlive", "--place"})
    if (a == valued || a.starts_with(valued + "=")) return true;
  return false;
}

// Qt's own options, which the window hands to Qt (with one dash or two):
// those that take a value, and those that stand alone.
int qtOptionArguments(const std::string& arg) {
  static const char* const kWithValue[] = {"platform",        "platformpluginpath", "platformtheme", "plugin",
                                            "qwindowgeometry", "qwindowicon",        "qwindowtitle",  "session",
                                            "display",         "geometry",           "style",         "stylesheet"};
  static const char* const kAlone[] = {"widgetcount", "reverse", "nograb", "dograb", "sync"};
  static const char* const kWithEquals[] = {"style=", "stylesheet=", "qmljsdebugger=", "dialogs=", "fontengine="};
  std::string_view a = arg;
  if (a.starts_with("--")) a.remove_prefix(1);
  if (!a.starts_with("-")) return -1;
  a.remove_prefix(1);
  for (const char* o : kWithValue)
    if (a == o) return 1;
  for (const char* o : kAlone)
    if (a == o) return 0;
  for (const char* o : kWithEquals)
    if (a.starts_with(o)) return 0;
  return -1;
}

// The window's arguments: files to open and Qt's options. An option neither
// understands is named before a sync's option given without --cli.
Invocation parseWindow(const std::vector<std::string>& args) {
  std::string mistake;
  for (size_t i = 1; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (isSyncOption(a)) {
      if (mistake.empty()) mistake = L("%@ works only with --cli.", a);
      if (a == "--reference" || a == "--mlt" || a == "--kdenlive") (void)valueOf(args, i, a);
      continue;
    }
    if (a.size() < 2 || a.front() != '-') continue;  // a file to open ("-" too)
    const int values = qtOptionArguments(a);
    if (values < 0) return usageMistake(L("Unknown option: %@", a));
    i += size_t(values);
  }
  return mistake.empty() ? Invocation() : usageMistake(std::move(mistake));
}

}  // namespace

Invocation parse(const std::vector<std::string>& args) {
  // Help and the version are given wherever they stand, whatever else is
  // wrong: someone asking for help is not told off first.
  for (size_t i = 1; i < args.size(); ++i) {
    if (args[i] == "--help" || args[i] == "-h") return just(Mode::Help);
    if (args[i] == "--version") return just(Mode::Version);
  }
  const auto cli = std::find(args.begin() + std::min<size_t>(1, args.size()), args.end(), "--cli");
  if (cli == args.end()) return parseWindow(args);
  Invocation inv;
  inv.mode = Mode::Sync;
  const size_t at = size_t(cli - args.begin());
  bool haveInput = false, haveOutput = false;
  // An unknown option is named whatever else is wrong, for it may be the
  // cause of the rest ("--jsn out.fcpxml"); of the other mistakes, the first.
  std::string mistake;
  auto noted = [&](std::string m) {
    if (mistake.empty()) mistake = std::move(m);
  };
  for (size_t i = 1; i < args.size(); ++i) {
    if (i == at) continue;
    const std::string& a = args[i];
    const bool projectExpected = i > at && !haveInput;
    if (a == "--json") {
      inv.json = true;
    } else if (a == "--fix-drift") {
      inv.fixDrift = true;
    } else if (a == "--strict") {
      inv.strict = true;
    } else if (a == "--quiet") {
      inv.quiet = true;
    } else if (a == "--verbose") {
      inv.verbose = true;
    } else if (a == "--reference" || a.starts_with("--reference=")) {
      const std::optional<std::string> value = valueOf(args, i, "--reference");
      if (!value || value->empty()) {
        noted(L("--reference needs a lane: its number, such as -1 or 2, or its name."));
        continue;
      }
      inv.referenceLane = laneNumber(*value);
      if (!inv.referenceLane) inv.referenceName = *value;
    } else if (a == "--mlt" || a.starts_with("--mlt=")) {
      inv.mlt = valueOf(args, i, "--mlt");
      if (!inv.mlt || inv.mlt->empty()) noted(L("--mlt needs the file to write."));
    } else if (a == "--kdenlive" || a.starts_with("--kdenlive=")) {
      inv.kdenlive = valueOf(args, i, "--kdenlive");
      if (!inv.kdenlive || inv.kdenlive->empty()) noted(L("--kdenlive needs the file to write."));
    } else if (a == "--place" || a.starts_with("--place=")) {
      const std::optional<std::string> value = valueOf(args, i, "--place");
      const auto place = value ? placement(*value) : std::nullopt;
      if (!place) {
        noted(L("--place needs a clip and its place in seconds, such as --place CAM_C=12.5."));
        continue;
      }
      bool twice = false;
      for (const auto& [name, seconds] : inv.placements) twice = twice || name == place->first;
      if (twice) noted(L("--place names “%@” twice.", place->first));
      else inv.placements.push_back(*place);
    } else if (isOptionName(a, projectExpected)) {
      return usageMistake(L("Unknown option: %@", a));
    } else if (projectExpected) {
      // The first argument after --cli that is no option is the input, even
      // one that starts with a single dash.
      inv.input = a;
      haveInput = true;
    } else if (i > at && !haveOutput) {
      inv.output = a;
      haveOutput = true;
    } else {
      noted(L("Unexpected argument: %@", a));
    }
  }
  if (!mistake.empty()) return usageMistake(std::move(mistake));
  // "--cli" without a project is a mistake on the command line, not a
  // request for the window.
  if (!haveInput)
    return usageMistake(L("--cli needs a project (an .fcpxml file or an .fcpxmld bundle) or a folder of footage."));
  return inv;
}

std::string usage() {
  return L("Usage: corvane --cli <project.fcpxml | project.fcpxmld | folder> [<output.fcpxml>] [options]\n"
           "       corvane [<project or folder>…]\n"
           "Syncs the clips of a Final Cut Pro project, or the footage in a folder (a folder for each camera\n"
           "and recorder), by their audio and writes the result: a multicam FCPXML for Final Cut Pro, MLT XML\n"
           "for Shotcut (--mlt) or a Kdenlive project (--kdenlive).\n"
           "Without --cli, opens the window.\n") +
         "\n" +
         L("Options, before or after the files:\n"
           "  --json            print the report as one JSON document\n"
           "  --reference LANE  sync against lane LANE (a number such as -1 or 2, or its name)\n"
           "  --mlt FILE        also write the synced shoot as MLT XML, for Shotcut\n"
           "  --kdenlive FILE   also write the synced shoot as a Kdenlive project\n"
           "  --fix-drift       write clips whose clock drifts with the speed change that keeps them in sync\n"
           "  --place CLIP=SECONDS\n"
           "                    place the clip CLIP, which the sync left where it was, by hand at SECONDS\n"
           "  --strict          exit with status 3 when a clip is left not aligned (a failure is still 1)\n"
           "  --quiet           print the report only, without the progress line\n"
           "  --verbose         also print every match tried, on standard error\n"
           "  --help            show this help\n"
           "  --version         show the version and the licence\n");
}

}  // namespace corvane::cli
