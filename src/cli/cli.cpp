#include "cli/cli.h"

#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstring>
#include <filesystem>

#include "base/l10n.h"
#include "base/sync_error.h"
#include "fcpxml/input_loader.h"
#include "sync/sync_pipeline.h"

namespace corvane::cli {

namespace fs = std::filesystem;

Invocation parse(const std::vector<std::string>& all) {
  Invocation inv;
  std::vector<std::string> args;
  for (const std::string& a : all)
    if (a == "--fix-drift" && !args.empty())
      inv.fixDrift = true;
    else
      args.push_back(a);
  if (args.size() >= 2 && (args[1] == "--help" || args[1] == "-h")) return {Mode::Help, "", "", false};
  if (args.size() >= 2 && args[1] == "--version") return {Mode::Version, "", "", false};
  for (size_t i = 1; i < args.size(); ++i) {
    if (args[i] != "--cli") continue;
    // "--cli" with nothing after it is a mistake on the command line, not a
    // request for the window.
    if (i + 1 >= args.size()) return {Mode::Usage, "", "", false};
    inv.mode = Mode::Sync;
    inv.input = args[i + 1];
    if (i + 2 < args.size()) inv.output = args[i + 2];
    return inv;
  }
  return inv;
}

std::string usage(const std::string& program) {
  return L("Usage: %@ --cli <project.fcpxml | project.fcpxmld> [<output.fcpxml>] [--fix-drift]\n"
           "Syncs the clips of a Final Cut Pro project by their audio and writes a multicam FCPXML.\n"
           "With --fix-drift, clips whose clock drifts are written with the speed change that keeps them in sync.\n"
           "Without --cli, opens the window.\n",
           program);
}

namespace {

// What the command line shows of a run: a progress line on the terminal,
// redrawn in place, and one verbose line per match tried on the report's
// stream.
class TerminalObserver : public SyncObserver {
 public:
  TerminalObserver(std::ostream& out, std::FILE* terminal) : out_(out), terminal_(terminal) {}
  ~TerminalObserver() override { clear(); }

  void progress(const std::string& message, double fraction) override {
    if (!terminal_) return;
    int percent = int(std::floor(fraction * 100));
    if (message == last_ && percent == lastPercent_) return;
    last_ = message;
    lastPercent_ = percent;
    // The cursor goes back to the start of the line, so the run's own lines
    // on standard output (always longer than this one) write over it.
    std::string text = message;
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
    // A fixed layout for scripts: never localised, always a full stop.
    char figures[96];
    std::snprintf(figures, sizeof figures, "lag=%.3fs  score=%.1f  ratio=%.2f", m.lag, double(m.score),
                  double(m.ratio));
    out_ << "  pass " << m.pass << "  " << m.clip->name << "  " << figures << "\n" << std::flush;
  }

  void clear() {
    if (terminal_ && drawn_) {
      std::fputs("\r\033[K", terminal_);
      std::fflush(terminal_);
    }
    drawn_ = false;
  }

 private:
  std::ostream& out_;
  std::FILE* terminal_;
  std::string last_;
  int lastPercent_ = -1;
  bool drawn_ = false;
};

}  // namespace

std::string writeAtomically(const std::string& path, const std::string& bytes) {
  fs::path target = fs::absolute(path);
  std::string temp = (target.parent_path() / ("." + target.filename().string() + ".XXXXXX")).string();
  int fd = ::mkstemp(temp.data());
  if (fd < 0) {
    int err = errno;
    return L("The file “%@” couldn't be saved: %@.", path, std::strerror(err));
  }
  mode_t mask = ::umask(0);
  ::umask(mask);
  ::fchmod(fd, 0666 & ~mask);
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
    return L("The file “%@” couldn't be saved: %@.", path, std::strerror(err));
  }
  return "";
}

int sync(const Invocation& invocation, std::ostream& out, std::FILE* progressTerminal) {
  SyncResult result;
  {
    TerminalObserver observer(out, progressTerminal);
    try {
      const ProjectInput input = loadInput(invocation.input);
      SyncPipeline::Options options;
      options.fixDrift = invocation.fixDrift;
      result = SyncPipeline(options, &observer).run(input.data, input.baseURL);
    } catch (const SyncError& e) {
      observer.clear();
      out << L("Error: %@", e.description()) << "\n";
      return 1;
    } catch (const std::bad_alloc&) {
      observer.clear();
      out << L("Error: %@", SyncError::outOfMemory().description()) << "\n";
      return 1;
    }
  }

  out << L("Reference: %@", result.reference->name) << "\n";
  for (const auto& angle : result.project->angles) {
    out << L("Angle “%@” (lane %ld)", angle->name, angle->lane) << "\n";
    for (const auto& clip : angle->clips) {
      // A fixed layout for scripts: never localised, always a full stop.
      char times[96];
      std::snprintf(times, sizeof times, "%.3fs -> %.3fs", clip->originalPosition, clip->position);
      out << "  " << clip->name << "  " << times << "  " << statusText(*clip) << "\n";
    }
  }
  for (const std::string& warning : result.warnings) out << "\u26A0\uFE0E " << warning << "\n";

  if (!invocation.output.empty()) {
    std::string error = writeAtomically(invocation.output, result.xml);
    if (!error.empty()) {
      out << L("Error: %@", error) << "\n";
      return 1;
    }
  }
  return 0;
}

}  // namespace corvane::cli
