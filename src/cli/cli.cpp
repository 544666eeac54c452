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

Invocation parse(const std::vector<std::string>& args) {
  if (args.size() >= 2 && (args[1] == "--help" || args[1] == "-h")) return just(Mode::Help);
  if (args.size() >= 2 && args[1] == "--version") return just(Mode::Version);
  const auto cli = std::find(args.begin() + std::min<size_t>(1, args.size()), args.end(), "--cli");
  if (cli == args.end()) {
    // Without --cli the arguments are the window's (a file to open, Qt's
    // own options), except for the options that only a sync understands.
    for (size_t i = 1; i < args.size(); ++i)
      if (args[i] == "--json" || args[i] == "--quiet" || args[i] == "--fix-drift" || args[i] == "--reference" ||
          args[i].starts_with("--reference="))
        return usageMistake(L("%@ works only with --cli.", args[i]));
    return {};
  }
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
  if (!haveInput) return usageMistake("");
  return inv;
}

std::string usage(const std::string& program) {
  return L("Usage: %@ --cli <project.fcpxml | project.fcpxmld> [<output.fcpxml>] [--fix-drift]\n"
           "Syncs the clips of a Final Cut Pro project by their audio and writes a multicam FCPXML.\n"
           "With --fix-drift, clips whose clock drifts are written with the speed change that keeps them in sync.\n"
           "Without --cli, opens the window.\n",
           program) +
         "\n" +
         L("Options, before or after the files:\n"
           "  --json            print the report as one JSON document\n"
           "  --reference LANE  sync against lane LANE (a number such as -1 or 2)\n"
           "  --quiet           print the report only, without progress or matches\n"
           "  --help            show this help\n"
           "  --version         show the version\n");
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

// What the command line shows of a run: a progress line on the terminal,
// redrawn in place, and one verbose line per match tried on the report's
// stream. Either may be absent.
class TerminalObserver : public SyncObserver {
 public:
  TerminalObserver(std::ostream* verbose, std::FILE* terminal) : out_(verbose), terminal_(terminal) {}
  ~TerminalObserver() override { clear(); }

  void progress(const std::string& message, double fraction) override {
    if (!terminal_) return;
    int percent = int(std::floor(fraction * 100));
    if (message == last_ && percent == lastPercent_) return;
    last_ = message;
    lastPercent_ = percent;
    // The cursor goes back to the start of the line, so the run's own lines
    // on standard output (always longer than this one) write over it.
    std::string text = printable(message);
    struct winsize size {};
    if (::ioctl(::fileno(terminal_), TIOCGWINSZ, &size) == 0 && size.ws_col > 10 && text.size() > size_t(size.ws_col - 8))
    {
      text.resize(size_t(size.ws_col - 8));
      while (!text.empty() && (text.back() & 0xC0) == 0x80) text.pop_back();  // no half characters
      if (!text.empty() && (text.back() & 0xC0) == 0xC0) text.pop_back();
    }
    std::fprintf(terminal_, "\r\033[K%3d%%  %s\r", percent, text.c_str());
    std::fflush(terminal_);
    drawn_ = true;
  }

  void matchTried(const MatchAttempt& m) override {
    if (!out_) return;
    // A fixed layout for scripts: never localised, always a full stop.
    char figures[96];
    std::snprintf(figures, sizeof figures, "lag=%.3fs  score=%.1f  ratio=%.2f", m.lag, double(m.score),
                  double(m.ratio));
    *out_ << "  pass " << m.pass << "  " << printable(m.clip->name) << "  " << figures << "\n" << std::flush;
  }

  void clear() {
    if (terminal_ && drawn_) {
      std::fputs("\r\033[K", terminal_);
      std::fflush(terminal_);
    }
    drawn_ = false;
  }

 private:
  std::ostream* out_;
  std::FILE* terminal_;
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
double seconds(double value) { return std::round(value * 1e6) / 1e6; }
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

int sync(const Invocation& invocation, std::ostream& out, std::FILE* progressTerminal) {
  auto fail = [&](const std::string& message) {
    if (invocation.json) printJson(out, {{"version", kJsonVersion}, {"error", message}});
    else out << printable(L("Error: %@", message)) << "\n";
    return 1;
  };

  SyncResult result;
  {
    // Verbose lines belong to the text report only; --quiet leaves the
    // terminal alone too.
    TerminalObserver observer(invocation.json || invocation.quiet ? nullptr : &out,
                              invocation.quiet ? nullptr : progressTerminal);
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
    if (!error.empty()) report["error"] = error;
    printJson(out, report);
    return error.empty() ? 0 : 1;
  }

  // Names come from the document: nothing in them may steer the terminal.
  out << printable(L("Reference: %@", result.reference->name)) << "\n";
  for (const auto& angle : result.project->angles) {
    out << printable(L("Angle “%@” (lane %ld)", angle->name, angle->lane)) << "\n";
    for (const auto& clip : angle->clips) {
      // A fixed layout for scripts: never localised, always a full stop.
      char times[96];
      std::snprintf(times, sizeof times, "%.3fs -> %.3fs", clip->originalPosition, clip->position);
      out << "  " << printable(clip->name) << "  " << times << "  " << printable(statusText(*clip)) << "\n";
    }
  }
  for (const std::string& warning : result.warnings) out << "\u26A0\uFE0E " << printable(warning) << "\n";

  if (invocation.output) {
    std::string error = writeAtomically(*invocation.output, result.xml);
    if (!error.empty()) {
      out << printable(L("Error: %@", error)) << "\n";
      return 1;
    }
  }
  return 0;
}

}  // namespace corvane::cli
