// corvane: the desktop application, and with --cli its command-line mode.
// The command line is handled before anything graphical starts, so it runs
// on machines without a display.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>

#include "base/l10n.h"
#include "cli/cli.h"
#ifdef CORVANE_WITH_APP
#include "app/desktop_app.h"
#include "base/memory.h"
#endif

namespace {

using namespace corvane;

// A standard stream that was closed when the program started is opened on
// /dev/null, so that no file the run opens takes its number and receives
// what was meant for it. True when standard output was one of them: the
// report then has nowhere to go, which is a failure.
bool guardStandardStreams() {
  bool outputClosed = false;
  for (int fd = 0; fd <= 2; ++fd) {
    if (::fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
    if (fd == STDOUT_FILENO) outputClosed = true;
    const int opened = ::open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY);
    if (opened >= 0 && opened != fd) {
      ::dup2(opened, fd);
      ::close(opened);
    }
  }
  return outputClosed;
}

// How the progress line is drawn on standard error: only on a terminal, and
// without control codes on one that cannot take them.
cli::Progress progressOnStandardError() {
  if (!::isatty(STDERR_FILENO)) return cli::Progress::none;
  const char* term = std::getenv("TERM");
  return term && std::strcmp(term, "dumb") == 0 ? cli::Progress::plain : cli::Progress::redrawn;
}

// Whether the window can be shown: a display to show it on, or a Qt
// platform (offscreen, say) named by the environment or the arguments.
bool displayAvailable(const std::vector<std::string>& args) {
#if defined(__APPLE__)
  (void)args;
  return true;
#else
  for (const char* variable : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"})
    if (const char* value = std::getenv(variable); value && *value) return true;
  for (const std::string& a : args)
    if (a == "-platform" || a == "--platform") return true;
  return false;
#endif
}

// Runs what the arguments ask for; `reports` is set when its product goes
// to standard output (the window's does not).
int run(int argc, char** argv, bool& reports) {
  std::vector<std::string> args(argv, argv + argc);
  cli::Invocation invocation = cli::parse(args);
  reports = invocation.mode == cli::Mode::Help || invocation.mode == cli::Mode::Version ||
            invocation.mode == cli::Mode::Sync;
  switch (invocation.mode) {
    case cli::Mode::Help:
      std::cout << cli::usage();
      return 0;
    case cli::Mode::Version:
      std::cout << "Corvane " << CORVANE_VERSION << "\n"
                << L("License GPL-3.0-or-later: GNU GPL version 3 or later <https://gnu.org/licenses/gpl.html>.\n"
                     "This is free software: you are free to change and redistribute it.\n"
                     "There is NO WARRANTY, to the extent permitted by law.\n");
      return 0;
    case cli::Mode::Usage:
      std::cerr << "corvane: " << cli::printable(invocation.mistake) << "\n\n" << cli::usage();
      return 2;
    case cli::Mode::Sync:
      return cli::sync(invocation, std::cout, stderr, progressOnStandardError());
    case cli::Mode::Window:
      break;
  }
  if (!displayAvailable(args)) {
    std::cerr << L("no display: use --cli") << "\n";
    return 1;
  }
#ifdef CORVANE_WITH_APP
  // Only now does anything graphical start.
  return app::DesktopApp::run(argc, argv);
#else
  std::cerr << L("The Corvane window is not part of this build yet; use --cli (see --help).") << "\n";
  return 1;
#endif
}

// The report on standard output is the product of a run without an output
// file: a report that could not be written all the way (a full disk, a
// closed pipe, a closed stream) is a failure, said on standard error.
int finishStandardOutput(int status, bool outputClosed, bool reports) {
  if (!reports) return status;
  std::cout.flush();
  const bool failed = outputClosed || !std::cout || std::fflush(stdout) != 0 || std::ferror(stdout);
  if (!failed) return status;
  const int cause = outputClosed ? EBADF : errno;
  std::cerr << cli::printable(L("Error: %@", L("standard output can't be written: %@", std::strerror(cause)))) << "\n";
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  corvane::returnLargeBlocks();
  const bool outputClosed = guardStandardStreams();
  // Whatever escapes the command line or the window ends as one clear line
  // and a failure status, never in std::terminate.
  int status = 1;
  bool reports = true;
  try {
    status = run(argc, argv, reports);
  } catch (const std::exception& e) {
    std::cerr << cli::printable(L("Error: %@", e.what())) << std::endl;
  } catch (...) {
    std::cerr << L("Error: %@", L("unknown error")) << std::endl;
  }
  return finishStandardOutput(status, outputClosed, reports);
}
