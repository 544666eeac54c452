// The window's tests: one executable, several QTest classes, run on Qt's
// offscreen platform. Before anything starts, the process gets a home of its
// own, so no test reads or writes the real user's folders and settings.
#include <cstdlib>
#include <memory>

#include <QApplication>
#include <QDir>
#include <QSettings>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

namespace corvane::app::testing {
std::unique_ptr<QObject> makeDropTargetTests();
std::unique_ptr<QObject> makeModelTests();
std::unique_ptr<QObject> makePlacingTests();
std::unique_ptr<QObject> makeTimelineTests();
std::unique_ptr<QObject> makeViewsTests();
std::unique_ptr<QObject> makeWorkspaceTests();
}  // namespace corvane::app::testing

int main(int argc, char** argv) {
  using namespace corvane::app::testing;
  QTemporaryDir home(QDir::tempPath() + QStringLiteral("/corvane-app-tests-XXXXXX"));
  if (!home.isValid()) return 2;
  const QByteArray root = QFile::encodeName(home.path());
  qputenv("HOME", root);
  qputenv("XDG_CONFIG_HOME", root + "/config");
  qputenv("XDG_DATA_HOME", root + "/data");
  qputenv("XDG_CACHE_HOME", root + "/cache");
  qputenv("XDG_DATA_DIRS", root + "/system-data");  // no installed Final Cut Pro stand-in
  qunsetenv("APP_SANDBOX_CONTAINER_ID");
  qputenv("LANGUAGE", "en");  // the texts compared are the English keys
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");

  QStandardPaths::setTestModeEnabled(true);
  QApplication app(argc, argv);
  QApplication::setOrganizationName(QStringLiteral("CorvaneTests"));
  QApplication::setApplicationName(QStringLiteral("app_tests"));
  QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, QString::fromUtf8(root + "/settings"));

  int failures = 0;
  for (auto make : {makeDropTargetTests, makeModelTests, makePlacingTests, makeTimelineTests, makeViewsTests, makeWorkspaceTests}) {
    std::unique_ptr<QObject> tests = make();
    failures += QTest::qExec(tests.get(), argc, argv);
  }
  return failures == 0 ? 0 : 1;
}
