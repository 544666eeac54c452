// corvane-extension: the Final Cut Pro workflow extension. Final Cut Pro
// starts it; it loads Final Cut Pro's extension framework and hands the
// process over to it (bootstrap.h). It reads no argument of its own: they
// all go to the framework, unchanged.
#include <cstdio>
#include <exception>

#include <QCoreApplication>
#include <QString>

#include "base/memory.h"
#include "extension/bootstrap.h"

int main(int argc, char** argv) {
  corvane::returnLargeBlocks();
  // The extension keeps its settings apart from the desktop application's:
  // the two share source, not state. (The host creates the application
  // object; these names are only remembered until then.)
  QCoreApplication::setOrganizationName(QStringLiteral("Corvane"));
  QCoreApplication::setApplicationName(QStringLiteral("Corvane Extension"));
  // Nothing that escapes the framework's run ends in std::terminate.
  try {
    return corvane::extension::start(argc, argv);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "corvane-extension: %s\n", e.what());
  } catch (...) {
    std::fprintf(stderr, "corvane-extension: unknown error\n");
  }
  return 1;
}
