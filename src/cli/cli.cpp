#include "cli/cli.h"

#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "fcpxml/fcp_project.h"
#include "sync/l10n.h"
#include "sync/sync_error.h"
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

namespace {

std::string readWhole(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    int err = errno;
    throw SyncError(L("The file “%@” couldn't be opened: %@.", path.string(), std::strerror(err)));
  }
  std::ostringstream s;
  s << in.rdbuf();
  if (in.bad()) throw SyncError(L("The file “%@” couldn't be read.", path.string()));
  return s.str();
}

// One line on a terminal, redrawn in place.
class ProgressLine {
 public:
  explicit ProgressLine(std::FILE* terminal) : terminal_(terminal) {}
  ~ProgressLine() { clear(); }
  void show(const std::string& message, double fraction) {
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
  void clear() {
    if (terminal_ && drawn_) {
      std::fputs("\r\033[K", terminal_);
      std::fflush(terminal_);
    }
    drawn_ = false;
  }

 private:
  std::FILE* terminal_;
  std::string last_;
  int lastPercent_ = -1;
  bool drawn_ = false;
};

std::string statusOf(const TimelineClip& clip) {
  if (clip.isReference) return L("reference");
  if (clip.synced) return L("aligned");
  return L("NOT ALIGNED (%@)", clip.problem ? *clip.problem : "?");
}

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
    ProgressLine line(progressTerminal);
    try {
      fs::path input = InputLoader::resolve(fs::absolute(invocation.input));
      std::string data = readWhole(input);
      result = SyncPipeline::run(data, Url::fromPath(input.parent_path(), true), std::nullopt, true,
                                 [&](const std::string& m, double f) { line.show(m, f); });
    } catch (const SyncError& e) {
      line.clear();
      out << L("Error: %@", e.description()) << "\n";
      return 1;
    } catch (const std::bad_alloc&) {
      line.clear();
      out << L("Error: %@", L("not enough memory for the analysis")) << "\n";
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
      out << "  " << clip->name << "  " << times << "  " << statusOf(*clip) << "\n";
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
