/*
 * Checks the application look-up and launch against fake desktop entries in temporary folders, so
 * the results don't depend on what the machine has installed. Each test first installs its
 * entries, then points the XDG variables at them through an XdgFolders object, and only then calls
 * workspace::application. The environment is shared by the whole process, so that object must stay
 * alive until the look-up is done; its destructor puts the earlier values back.
 */
#include "app/workspace.h"

#include <QScopeGuard>
#include <QTest>

#include "app/app_test_support.h"

namespace corvane::app::testing {

namespace {

// Points XDG_DATA_HOME and XDG_DATA_DIRS somewhere else for one test.
class XdgFolders {
 public:
  // The old values are saved in the initialiser list, before the body overwrites them.
  XdgFolders(const QString& home, const QStringList& dirs)
      : home_(qgetenv("XDG_DATA_HOME")), dirs_(qgetenv("XDG_DATA_DIRS")) {
    qputenv("XDG_DATA_HOME", QFile::encodeName(home));
    qputenv("XDG_DATA_DIRS", QFile::encodeName(dirs.join(QLatin1Char(':'))));
  }
  ~XdgFolders() {
    qputenv("XDG_DATA_HOME", home_);
    qputenv("XDG_DATA_DIRS", dirs_);
  }

 private:
  QByteArray home_, dirs_;
};

}  // namespace

class WorkspaceTests : public QObject {
  Q_OBJECT
 private slots:
  // Qt Test pairs this with the slot of the same name without "_data", and runs that slot once per
  // row.
  void findsTheEntryNamedAfterTheBundleId_data() {
    QTest::addColumn<QString>("installedIn");  // "home", "second dir", "both" or ""
    QTest::addColumn<QString>("pathKey");      // the entry's Path key, if any
    QTest::addColumn<QString>("location");     // "" for not found; "bin" for the script's folder
    QTest::newRow("not installed") << "" << "" << "";
    QTest::newRow("in XDG_DATA_HOME, by its executable") << "home" << "" << "bin:home";
    QTest::newRow("in XDG_DATA_HOME, with a Path") << "home" << "/opt/Final Cut Pro" << "/opt/Final Cut Pro";
    QTest::newRow("in a later XDG_DATA_DIRS folder") << "second dir" << "" << "bin:second dir";
    QTest::newRow("XDG_DATA_HOME wins") << "both" << "" << "bin:home";
  }
  void findsTheEntryNamedAfterTheBundleId() {
    QFETCH(QString, installedIn);
    QFETCH(QString, pathKey);
    QFETCH(QString, location);
    QTemporaryDir root;
    const QString home = root.filePath(QStringLiteral("home")), first = root.filePath(QStringLiteral("first dir")),
                  second = root.filePath(QStringLiteral("second dir"));
    const QString extra = pathKey.isEmpty() ? QString() : QStringLiteral("Path=") + pathKey + QLatin1Char('\n');
    if (installedIn == QLatin1String("home") || installedIn == QLatin1String("both"))
      installFakeFinalCut(home, root.filePath(QStringLiteral("record")), extra);
    if (installedIn == QLatin1String("second dir") || installedIn == QLatin1String("both"))
      installFakeFinalCut(second, root.filePath(QStringLiteral("record")), extra);
    // An unrelated entry must not be taken for it.
    writeFile(QDir(first).filePath(QStringLiteral("applications/com.apple.FinalCutTrial.desktop")),
              "[Desktop Entry]\nType=Application\nName=Trial\nExec=/bin/true\n");
    // `first` is searched before `second` and holds just the Trial entry, so the "second dir" row
    // passes only if the look-up carries on past a folder without a match.
    XdgFolders xdg(home, {first, second});

    const auto found = workspace::application(QStringLiteral("com.apple.FinalCut"));
    if (location.isEmpty()) {
      QVERIFY(!found);
      return;
    }
    QVERIFY(found);
    // mid(4) drops "bin:", so "bin:second dir" becomes the folder "second dir/bin" under the root.
    const QString expected = location.startsWith(QLatin1String("bin:"))
                                 ? QDir(root.filePath(location.mid(4))).filePath(QStringLiteral("bin"))
                                 : location;
    QCOMPARE(found->location, expected);
  }

  // A hidden entry in XDG_DATA_HOME must end the search with nothing, not let it fall through to
  // the visible entry in XDG_DATA_DIRS.
  void hiddenEntryHidesTheOthers() {
    QTemporaryDir root;
    installFakeFinalCut(root.filePath(QStringLiteral("home")), root.filePath(QStringLiteral("record")), QStringLiteral("Hidden=true\n"));
    installFakeFinalCut(root.filePath(QStringLiteral("dir")), root.filePath(QStringLiteral("record")));
    XdgFolders xdg(root.filePath(QStringLiteral("home")), {root.filePath(QStringLiteral("dir"))});
    QVERIFY(!workspace::application(QStringLiteral("com.apple.FinalCut")));
  }

  void opensTheFileWithTheEntrysCommand() {
    QTemporaryDir root;
    const QString record = root.filePath(QStringLiteral("record"));
    installFakeFinalCut(root.path(), record);
    XdgFolders xdg(root.path(), {});
    const auto finalCut = workspace::application(QStringLiteral("com.apple.FinalCut"));
    QVERIFY(finalCut);
    // Spaces, an en dash and quotes survive the entry's field codes.
    const QString file = root.filePath(QStringLiteral("It's \"A\" – multicam 2024-05-03 14h05m09s.fcpxml"));
    writeFile(file, "<fcpxml/>");
    QVERIFY(workspace::open(file, *finalCut));
    // open() returns without waiting for the application, so the record is polled until it
    // appears. It must hold exactly one line: a path split at its spaces would not match.
    QTRY_COMPARE(readLines(record), QStringList{file});
  }
};

std::unique_ptr<QObject> makeWorkspaceTests() { return std::make_unique<WorkspaceTests>(); }

}  // namespace corvane::app::testing

#include "workspace_test.moc"
