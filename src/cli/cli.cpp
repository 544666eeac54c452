#include "cli/cli.h"

#include <sys/ioctl.h>
#include <unistd.h>

#include <cmath>
#include <filesystem>

#include "base/l10n.h"
#include "base/safe_text.h"
#include "base/sync_error.h"
#include "cli/reports.h"
#include "sync/entry.h"
#include "sync/output_files.h"

namespace corvane::cli {

namespace fs = std::filesystem;

std::string printable(std::string_view text) { return safeText(text); }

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

// The status of a run that synced: a document not made or not written is a
// failure, whatever else; with --strict a clip left where it was, for the
// editor to place by hand, is said by status 3, which a script can tell
// from a failure.
int statusOf(const Invocation& invocation, const SyncResult& result) {
  if (!result.errors.empty()) return 1;
  if (!invocation.strict) return 0;
  for (const auto& angle : result.project->angles)
    for (const auto& clip : angle->clips)
      if (statusText(*clip, StatusWords::json) == "not aligned") return 3;
  return 0;
}

}  // namespace

std::string writeAtomically(const std::string& path, const std::string& bytes) {
  return corvane::writeAtomically(path, bytes);
}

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

  SyncRequest request;
  request.inputs = {invocation.input};
  request.inputName = InputName::asGiven;
  if (invocation.output) request.outputs.push_back({DocumentFormat::fcpxml, *invocation.output});
  if (invocation.mlt) request.outputs.push_back({DocumentFormat::mlt, *invocation.mlt});
  if (invocation.kdenlive) request.outputs.push_back({DocumentFormat::kdenlive, *invocation.kdenlive});
  // Someone named this lane: one the project lacks is their mistake to
  // hear about, not a reason to sync against another.
  request.options.referenceLane = invocation.referenceLane;
  request.options.referenceName = invocation.referenceName;
  request.options.requireReferenceLane = true;
  request.options.fixDrift = invocation.fixDrift;
  request.placements = invocation.placements;

  SyncResult result;
  {
    TerminalObserver observer(err, invocation.quiet ? Progress::none : progress, invocation.verbose);
    try {
      result = syncAndWrite(request, &observer);
    } catch (const SyncError& e) {
      observer.clear();
      return fail(e.description());
    } catch (const std::bad_alloc&) {
      observer.clear();
      return fail(SyncError::outOfMemory().description());
    }
  }

  const std::vector<std::string>& errors = result.errors;  // of making or writing the documents, in that order
  if (invocation.json) {
    nlohmann::ordered_json written = nlohmann::ordered_json::array();
    for (const SyncResult::Written& w : result.written)
      written.push_back({{"format", formatWord(w.format)}, {"path", w.path}});
    nlohmann::ordered_json report = jsonReport(result, written);
    if (!errors.empty()) report["error"] = errors.front();
    for (const std::string& error : errors) std::fprintf(err, "%s\n", printable(L("Error: %@", error)).c_str());
    printJson(out, report);
    return statusOf(invocation, result);
  }

  printReport(out, result);
  out.flush();  // the report first, then what went wrong after it
  for (const std::string& error : errors) std::fprintf(err, "%s\n", printable(L("Error: %@", error)).c_str());
  return statusOf(invocation, result);
}

}  // namespace corvane::cli
