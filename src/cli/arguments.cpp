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

// The value of option `name` at args[i]: after "=", else the next argument
// (which then is used up), unless that is "--cli".
std::optional<std::string> valueOf(const std::vector<std::string>& args, size_t& i, size_t at, const std::string& name) {
  const std::string& a = args[i];
  if (a != name) return a.substr(name.size() + 1);
  if (i + 1 < args.size() && i + 1 != at) return args[++i];
  return std::nullopt;
}

// Options only a sync understands.
bool isSyncOption(const std::string& a) {
  return a == "--json" || a == "--quiet" || a == "--verbose" || a == "--fix-drift" || a == "--reference" ||
         a.starts_with("--reference=") || a == "--mlt" || a.starts_with("--mlt=") ||
         a == "--kdenlive" || a.starts_with("--kdenlive=") || a == "--place" || a.starts_with("--place=");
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

// The window's arguments: files to open and Qt's options.
Invocation parseWindow(const std::vector<std::string>& args) {
  for (size_t i = 1; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (isSyncOption(a)) return usageMistake(L("%@ works only with --cli.", a));
    if (a.size() < 2 || a.front() != '-') continue;  // a file to open ("-" too)
    const int values = qtOptionArguments(a);
    if (values < 0) return usageMistake(L("Unknown option: %@", a));
    i += size_t(values);
  }
  return {};
}

}  // namespace

Invocation parse(const std::vector<std::string>& args) {
  if (args.size() >= 2 && (args[1] == "--help" || args[1] == "-h")) return just(Mode::Help);
  if (args.size() >= 2 && args[1] == "--version") return just(Mode::Version);
  const auto cli = std::find(args.begin() + std::min<size_t>(1, args.size()), args.end(), "--cli");
  if (cli == args.end()) return parseWindow(args);
  Invocation inv;
  inv.mode = Mode::Sync;
  const size_t at = size_t(cli - args.begin());
  bool haveInput = false, haveOutput = false;
  for (size_t i = 1; i < args.size(); ++i) {
    if (i == at) continue;
    const std::string& a = args[i];
    if (a == "--help" || a == "-h") return just(Mode::Help);
    if (a == "--version") return just(Mode::Version);
    if (a == "--json") {
      inv.json = true;
    } else if (a == "--fix-drift") {
      inv.fixDrift = true;
    } else if (a == "--quiet") {
      inv.quiet = true;
    } else if (a == "--verbose") {
      inv.verbose = true;
    } else if (a == "--reference" || a.starts_with("--reference=")) {
      const std::optional<std::string> value = valueOf(args, i, at, "--reference");
      if (!value || value->empty())
        return usageMistake(L("--reference needs a lane: its number, such as -1 or 2, or its name."));
      inv.referenceLane = laneNumber(*value);
      if (!inv.referenceLane) inv.referenceName = *value;
    } else if (a == "--mlt" || a.starts_with("--mlt=")) {
      inv.mlt = valueOf(args, i, at, "--mlt");
      if (!inv.mlt || inv.mlt->empty()) return usageMistake(L("--mlt needs the file to write."));
    } else if (a == "--kdenlive" || a.starts_with("--kdenlive=")) {
      inv.kdenlive = valueOf(args, i, at, "--kdenlive");
      if (!inv.kdenlive || inv.kdenlive->empty()) return usageMistake(L("--kdenlive needs the file to write."));
    } else if (a == "--place" || a.starts_with("--place=")) {
      const std::optional<std::string> value = valueOf(args, i, at, "--place");
      const auto place = value ? placement(*value) : std::nullopt;
      if (!place) return usageMistake(L("--place needs a clip and its place in seconds, such as --place CAM_C=12.5."));
      for (const auto& [name, seconds] : inv.placements)
        if (name == place->first) return usageMistake(L("--place names “%@” twice.", name));
      inv.placements.push_back(*place);
    } else if (i > at && !haveInput) {
      // The first argument after --cli that is no option of ours is the
      // input, even one that starts with a dash.
      inv.input = a;
      haveInput = true;
    } else if (a.size() > 1 && a.front() == '-') {
      return usageMistake(L("Unknown option: %@", a));
    } else if (i > at && !haveOutput) {
      inv.output = a;
      haveOutput = true;
    } else {
      return usageMistake(L("Unexpected argument: %@", a));
    }
  }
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
           "and recorder), by their audio and writes a multicam FCPXML.\n"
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
           "  --quiet           print the report only, without the progress line\n"
           "  --verbose         also print every match tried, on standard error\n"
           "  --help            show this help\n"
           "  --version         show the version and the licence\n");
}

}  // namespace corvane::cli
