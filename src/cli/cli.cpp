#include "cli/cli.h"

#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstring>
#include <filesystem>

#include <nlohmann/json.hpp>

#include "base/l10n.h"
#include "base/numeric.h"
#include "base/sync_error.h"
#include "fcpxml/input_loader.h"
#include "sync/sync_pipeline.h"

namespace corvane::cli {

namespace fs = std::filesystem;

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

}  // namespace

namespace {

// Options only a sync understands.
bool isSyncOption(const std::string& a) {
  return a == "--json" || a == "--quiet" || a == "--verbose" || a == "--fix-drift" || a == "--reference" ||
         a.starts_with("--reference=");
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
      std::optional<std::string> value;
      if (a != "--reference") value = a.substr(std::string("--reference=").size());
      else if (i + 1 < args.size() && i + 1 != at) value = args[++i];
      inv.referenceLane = value ? laneNumber(*value) : std::nullopt;
      if (!inv.referenceLane) return usageMistake(L("--reference needs a lane number, such as -1 or 2."));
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
  if (!haveInput) return usageMistake(L("--cli needs a project: an .fcpxml file or an .fcpxmld bundle."));
  return inv;
}

std::string usage() {
  return L("Usage: corvane --cli <project.fcpxml | project.fcpxmld> [<output.fcpxml>] [options]\n"
           "       corvane [<project>…]\n"
           "Syncs the clips of a Final Cut Pro project by their audio and writes a multicam FCPXML.\n"
           "Without --cli, opens the window.\n") +
         "\n" +
         L("Options, before or after the files:\n"
           "  --json            print the report as one JSON document\n"
           "  --reference LANE  sync against lane LANE (a number such as -1 or 2)\n"
           "  --fix-drift       write clips whose clock drifts with the speed change that keeps them in sync\n"
           "  --quiet           print the report only, without the progress line\n"
           "  --verbose         also print every match tried, on standard error\n"
           "  --help            show this help\n"
           "  --version         show the version and the licence\n");
}

std::string printable(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    const bool c0 = c < 0x20 || c == 0x7F;
    // U+0080 … U+009F, which some terminals take as 8-bit escape sequences.
    const bool c1 = c == 0xC2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) <= 0x9F &&
                    static_cast<unsigned char>(text[i + 1]) >= 0x80;
    if (c0 || c1) {
      out += "\uFFFD";
      i += c1 ? 1 : 0;
    } else {
      out += text[i];
    }
  }
  return out;
}

namespace {

// What the command line shows of a run on standard error: a progress line
// on a terminal (redrawn in place, or a plain line for each step where the
// terminal cannot take control codes), and with --verbose one line per
// match tried. Either may be absent.
class TerminalObserver : public SyncObserver {
 public:
  TerminalObserver(std::FILE* err, Progress progress, bool verbose)
      : err_(err), progress_(progress), verbose_(verbose) {}
  ~TerminalObserver() override { clear(); }

  void progress(const std::string& message, double fraction) override {
    if (progress_ == Progress::none) return;
    const int percent = int(std::floor(fraction * 100));
    if (message == last_ && (percent == lastPercent_ || progress_ == Progress::plain)) return;
    last_ = message;
    lastPercent_ = percent;
    if (progress_ == Progress::plain) {
      std::fprintf(err_, "%3d%%  %s\n", percent, printable(message).c_str());
    } else {
      std::fprintf(err_, "\r\033[K%3d%%  %s\r", percent, fitted(printable(message)).c_str());
      drawn_ = true;
    }
    std::fflush(err_);
  }

  void matchTried(const MatchAttempt& m) override {
    if (!verbose_) return;
    clear();  // the progress line is drawn again at the next step
    // A fixed layout for scripts: never localised, always a full stop.
    std::fprintf(err_, "  pass %d  %s  lag=%.3fs  score=%.1f  ratio=%.2f\n", m.pass, printable(m.clip->name).c_str(),
                 m.lag, double(m.score), double(m.ratio));
    std::fflush(err_);
    lastPercent_ = -1;
  }

  void clear() {
    if (drawn_) {
      std::fputs("\r\033[K", err_);
      std::fflush(err_);
    }
    drawn_ = false;
  }

 private:
  // `text` cut to the terminal's width, less the percentage, whole
  // characters only.
  std::string fitted(std::string text) const {
    struct winsize size {};
    if (::ioctl(::fileno(err_), TIOCGWINSZ, &size) != 0 || size.ws_col <= 10 || text.size() <= size_t(size.ws_col - 8))
      return text;
    text.resize(size_t(size.ws_col - 8));
    while (!text.empty() && (text.back() & 0xC0) == 0x80) text.pop_back();
    if (!text.empty() && (text.back() & 0xC0) == 0xC0) text.pop_back();
    return text;
  }

  std::FILE* err_;
  Progress progress_;
  bool verbose_;
  std::string last_;
  int lastPercent_ = -1;
  bool drawn_ = false;
};

// Refuses, before any work, an output that would destroy the input: the same
// file however it is spelled, through links of either kind.
void checkOutput(const std::optional<std::string>& output, const fs::path& input) {
  if (!output) return;
  if (output->empty()) throw SyncError(L("The output file name is empty."));
  struct stat in {}, out {};
  if (::stat(input.c_str(), &in) == 0 && ::stat(output->c_str(), &out) == 0 && in.st_dev == out.st_dev &&
      in.st_ino == out.st_ino)
    throw SyncError(L("The output “%@” is the project being synced: choose another file.", *output));
}

}  // namespace

std::string writeAtomically(const std::string& path, const std::string& bytes) {
  auto failed = [&](int err) { return L("The file “%@” couldn't be saved: %@.", path, std::strerror(err)); };
  std::error_code ec;
  fs::path target = fs::absolute(path, ec);
  if (ec) return failed(ec.value());
  // Through symbolic links to the file they name, so the link survives.
  for (int hops = 0; fs::is_symlink(fs::symlink_status(target, ec)); ++hops) {
    if (hops == 40) return failed(ELOOP);
    const fs::path next = fs::read_symlink(target, ec);
    if (ec) return failed(ec.value());
    target = next.is_absolute() ? next : target.parent_path() / next;
  }
  std::string temp = (target.parent_path() / ("." + target.filename().string() + ".XXXXXX")).string();
  int fd = ::mkstemp(temp.data());
  if (fd < 0) return failed(errno);
  // A file being replaced keeps its permissions; a new one gets the usual.
  struct stat existing {};
  if (::stat(target.c_str(), &existing) == 0) {
    ::fchmod(fd, existing.st_mode & 07777);
  } else {
    mode_t mask = ::umask(0);
    ::umask(mask);
    ::fchmod(fd, 0666 & ~mask);
  }
  const char* p = bytes.data();
  size_t left = bytes.size();
  int err = 0;
  while (left > 0) {
    ssize_t n = ::write(fd, p, left);
    if (n < 0) {
      if (errno == EINTR) continue;
      err = errno;
      break;
    }
    p += n;
    left -= size_t(n);
  }
  if (!err && ::fsync(fd) != 0) err = errno;
  if (::close(fd) != 0 && !err) err = errno;
  if (!err && ::rename(temp.c_str(), target.c_str()) != 0) err = errno;
  if (err) {
    ::unlink(temp.c_str());
    return failed(err);
  }
  return "";
}

namespace {

// The JSON report's shape: raised whenever a member is added (2: a drifting
// clip's "driftPpm" and "driftCorrected").
constexpr int kJsonVersion = 2;

// Figures in the JSON report are rounded (seconds to the microsecond, match
// figures to a thousandth), so that a shift reads 3.517 rather than
// 3.5170000000000003 and a float score does not pretend to 16 digits.
double seconds(double value) { return roundedTo(value, 6); }
double figure(float value) { return std::round(double(value) * 1e3) / 1e3; }

const char* statusWord(const TimelineClip& clip) {
  if (clip.isReference) return "reference";
  return clip.synced ? "aligned" : "not aligned";
}

// The report as the README's JSON shape: the same facts as the text report,
// with the figures the text leaves out. Its keys and status words are never
// localised; names, problems and warnings are the user's texts.
nlohmann::ordered_json jsonReport(const SyncResult& result, const std::string& written) {
  using nlohmann::ordered_json;
  ordered_json lanes = ordered_json::array();
  for (const auto& angle : result.project->angles) {
    ordered_json clips = ordered_json::array();
    for (const auto& clip : angle->clips) {
      ordered_json c = {{"name", clip->name},
                        {"lane", clip->lane},
                        {"originalPosition", seconds(clip->originalPosition)},
                        {"position", seconds(clip->position)},
                        {"shift", seconds(clip->position - clip->originalPosition)},
                        {"status", statusWord(*clip)},
                        {"problem", clip->synced || !clip->problem ? ordered_json() : ordered_json(*clip->problem)},
                        {"score", figure(clip->score)},
                        {"ratio", figure(clip->ratio)}};
      if (clip->drift) {
        c["drift"] = seconds(clip->drift->atEnd(clip->duration));
        c["driftPpm"] = std::round(clip->drift->ppm * 10) / 10;
        c["driftCorrected"] = clip->drift->correction == ClockDrift::Correction::corrected;
      }
      clips.push_back(std::move(c));
    }
    lanes.push_back({{"lane", angle->lane},
                     {"name", angle->name},
                     {"reference", angle.get() == result.reference},
                     {"clips", std::move(clips)}});
  }
  return {{"version", kJsonVersion},
          {"project", result.project->name},
          {"reference", {{"lane", result.reference->lane}, {"name", result.reference->name}}},
          {"lanes", std::move(lanes)},
          {"warnings", result.warnings},
          {"output", written.empty() ? nlohmann::ordered_json() : nlohmann::ordered_json(written)}};
}

// One document on one stream: a name from the document that is not valid
// UTF-8 comes out with replacement characters rather than no report at all.
void printJson(std::ostream& out, const nlohmann::ordered_json& document) {
  out << document.dump(2, ' ', false, nlohmann::json::error_handler_t::replace) << "\n";
}

}  // namespace

namespace {

// The text report: every lane and its clips, then the remarks about the
// input. Names come from the document: nothing in them may steer the
// terminal.
void printReport(std::ostream& out, const SyncResult& result) {
  out << printable(L("Reference: %@", result.reference->name)) << "\n";
  for (const auto& angle : result.project->angles) {
    out << printable(L("Angle “%@” (lane %ld)", angle->name, angle->lane)) << "\n";
    for (const auto& clip : angle->clips) {
      // A fixed layout for scripts: never localised, always a full stop.
      char times[96];
      std::snprintf(times, sizeof times, "%.3fs -> %.3fs", roundedTo(clip->originalPosition, 3),
                    roundedTo(clip->position, 3));
      out << "  " << printable(clip->name) << "  " << times << "  " << printable(statusText(*clip)) << "\n";
    }
  }
  for (const std::string& warning : result.warnings) out << "\u26A0\uFE0E " << printable(warning) << "\n";
}

// Whether the JSON report can hold `text`: the same check its writer makes.
bool isUtf8(std::string_view text) {
  try {
    (void)nlohmann::json(std::string(text)).dump();
    return true;
  } catch (const nlohmann::json::type_error&) {
    return false;
  }
}

}  // namespace

int sync(const Invocation& invocation, std::ostream& out, std::FILE* err, Progress progress) {
  // An error that stops the run goes where scripts look for it; with --json
  // standard output still holds one document, which says it too.
  auto fail = [&](const std::string& message) {
    std::fprintf(err, "%s\n", printable(L("Error: %@", message)).c_str());
    if (invocation.json) printJson(out, {{"version", kJsonVersion}, {"error", message}});
    return 1;
  };
  // The JSON report names the output; a name it cannot hold is refused
  // before any work rather than reported as another file.
  if (invocation.json && invocation.output && !isUtf8(*invocation.output))
    return fail(L("The output file name “%@” is not valid UTF-8, which the JSON report cannot hold: choose another "
                  "name.",
                  printable(*invocation.output)));

  SyncResult result;
  {
    TerminalObserver observer(err, invocation.quiet ? Progress::none : progress, invocation.verbose);
    try {
      const ProjectInput input = loadInput(invocation.input);
      checkOutput(invocation.output, input.file);
      // Someone named this lane: one the project lacks is their mistake to
      // hear about, not a reason to sync against another.
      SyncPipeline::Options options;
      options.referenceLane = invocation.referenceLane;
      options.requireReferenceLane = true;
      options.fixDrift = invocation.fixDrift;
      result = SyncPipeline(options, &observer).run(input.data, input.baseURL);
    } catch (const SyncError& e) {
      observer.clear();
      return fail(e.description());
    } catch (const std::bad_alloc&) {
      observer.clear();
      return fail(SyncError::outOfMemory().description());
    }
  }

  if (invocation.json) {
    // The document is written first, so the report can say where it is.
    std::string error, written;
    if (invocation.output) {
      error = writeAtomically(*invocation.output, result.xml);
      if (error.empty()) written = fs::absolute(*invocation.output).lexically_normal().string();
    }
    nlohmann::ordered_json report = jsonReport(result, written);
    if (!error.empty()) {
      report["error"] = error;
      std::fprintf(err, "%s\n", printable(L("Error: %@", error)).c_str());
    }
    printJson(out, report);
    return error.empty() ? 0 : 1;
  }

  printReport(out, result);
  if (invocation.output) {
    const std::string error = writeAtomically(*invocation.output, result.xml);
    if (!error.empty()) {
      out.flush();  // the report first, then what went wrong after it
      std::fprintf(err, "%s\n", printable(L("Error: %@", error)).c_str());
      return 1;
    }
  }
  return 0;
}

}  // namespace corvane::cli
