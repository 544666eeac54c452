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

Invocation parse(const std::vector<std::string>& args) {
  Invocation inv;
  if (args.size() >= 2 && (args[1] == "--help" || args[1] == "-h")) return {Mode::Help, "", ""};
  if (args.size() >= 2 && args[1] == "--version") return {Mode::Version, "", ""};
  for (size_t i = 1; i < args.size(); ++i) {
    if (args[i] != "--cli") continue;
    // "--cli" with nothing after it is a mistake on the command line, not a
    // request for the window.
    if (i + 1 >= args.size()) return {Mode::Usage, "", ""};
    inv.mode = Mode::Sync;
    inv.input = args[i + 1];
    if (i + 2 < args.size()) inv.output = args[i + 2];
    return inv;
  }
  return inv;
}

std::string usage(const std::string& program) {
  return L("Usage: %@ --cli <project.fcpxml | project.fcpxmld> [<output.fcpxml>]\n"
           "Syncs the clips of a Final Cut Pro project by their audio and writes a multicam FCPXML.\n"
           "Without --cli, opens the window.\n",
           program);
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
    // A fixed layout for scripts: never localised, always a full stop.
    char figures[96];
    std::snprintf(figures, sizeof figures, "lag=%.3fs  score=%.1f  ratio=%.2f", m.lag, double(m.score),
                  double(m.ratio));
    out_ << "  pass " << m.pass << "  " << printable(m.clip->name) << "  " << figures << "\n" << std::flush;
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

int sync(const Invocation& invocation, std::ostream& out, std::FILE* progressTerminal) {
  SyncResult result;
  {
    TerminalObserver observer(out, progressTerminal);
    try {
      const ProjectInput input = loadInput(invocation.input);
      checkOutput(invocation.output, input.file);
      result = SyncPipeline({}, &observer).run(input.data, input.baseURL);
    } catch (const SyncError& e) {
      observer.clear();
      out << printable(L("Error: %@", e.description())) << "\n";
      return 1;
    } catch (const std::bad_alloc&) {
      observer.clear();
      out << L("Error: %@", SyncError::outOfMemory().description()) << "\n";
      return 1;
    }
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
