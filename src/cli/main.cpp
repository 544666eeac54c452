// corvane: the desktop application, and with --cli its command-line mode.
// The command line is handled before anything graphical starts, so it runs
// on machines without a display.
#include <unistd.h>

#include <cstdio>
#include <iostream>

#include "cli/cli.h"
#include "base/l10n.h"
#ifdef CORVANE_WITH_APP
#include "app/desktop_app.h"
#endif

namespace {

int run(int argc, char** argv) {
  using namespace corvane;
  std::vector<std::string> args(argv, argv + argc);
  cli::Invocation invocation = cli::parse(args);
  switch (invocation.mode) {
    case cli::Mode::Help:
      std::cout << cli::usage(args[0]);
      return 0;
    case cli::Mode::Version:
      std::cout << "Corvane " << CORVANE_VERSION << "\n";
      return 0;
    case cli::Mode::Usage:
      if (!invocation.mistake.empty()) std::cerr << invocation.mistake << "\n";
      std::cerr << cli::usage(args[0]);
      return 2;
    case cli::Mode::Sync:
      return cli::sync(invocation, std::cout, ::isatty(STDERR_FILENO) ? stderr : nullptr);
    case cli::Mode::Window:
      break;
  }
#ifdef CORVANE_WITH_APP
  // Only now does anything graphical start.
  return app::DesktopApp::run(argc, argv);
#else
  std::cerr << L("The Corvane window is not part of this build yet; use --cli (see --help).") << "\n";
  return 1;
#endif
}

}  // namespace

int main(int argc, char** argv) {
  // Whatever escapes the command line or the window ends as one clear line
  // and a failure status, never in std::terminate.
  try {
    return run(argc, argv);
  } catch (const std::exception& e) {
    std::cout << corvane::cli::printable(corvane::L("Error: %@", e.what())) << std::endl;
  } catch (...) {
    std::cout << corvane::L("Error: %@", corvane::L("unknown error")) << std::endl;
  }
  return 1;
}
