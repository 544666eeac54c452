/*
 * Checks how desktop entries found in XDG folders are turned into answers: which application bears
 * a bundle id and where it lives, whether a file reaches that application's command, and which
 * project formats this machine can open. The tests write fake entries into a temporary tree and
 * then ask the code under test. The application tests redirect the process environment with
 * XdgFolders before the lookup, while the openers test passes its folders as arguments and leaves
 * the environment alone. Expected locations are spelled relative to the tree, whose path is known
 * once a row runs.
 */
#include "app/workspace.h"

#include "app/editors.h"

#include <QScopeGuard>
#include <QTest>

#include "app/app_test_support.h"

namespace corvane::app::testing {

namespace {

// Points XDG_DATA_HOME and XDG_DATA_DIRS somewhere else for one test.
class XdgFolders {
 public:
  // The old values are read in the initializer list, so they are saved before the body overwrites
  // the variables.
  XdgFolders(const QString& home, const QStringList& dirs)
      : home_(qgetenv("XDG_DATA_HOME")), dirs_(qgetenv("XDG_DATA_DIRS")) {
    qputenv("XDG_DATA_HOME", QFile::encodeName(home));
    // Order matters: the folders are joined with ':' and an earlier one takes precedence over a
    // later one.
    qputenv("XDG_DATA_DIRS", QFile::encodeName(dirs.join(QLatin1Char(':'))));
  }
  // A failing QVERIFY or QCOMPARE returns from the test function, so restoring here keeps a failed
  // row's folders from leaking into the next test.
  ~XdgFolders() {
    qputenv("XDG_DATA_HOME", home_);
    qputenv("XDG_DATA_DIRS", dirs_);
  }

 private:
  QByteArray home_, dirs_;
};

}  // namespace

// Qt Test runs the private slots as tests, and a slot ending in _data supplies the rows for its
// namesake. Q_OBJECT in a .cpp file is why the generated .moc is included at the end.
class WorkspaceTests : public QObject {
  Q_OBJECT
 private slots:
  void findsTheEntryNamedAfterTheBundleId_data() {
    QTest::addColumn<QString>("installedIn");  // "home", "second dir", "both" or ""
    QTest::addColumn<QString>("pathKey");      // the entry's Path key, if any
    QTest::addColumn<QString>("location");     // "" for not found; "bin" for the script's folder
    QTest::newRow("not installed") << "" << "" << "";
    QTest::newRow("in XDG_DATA_HOME, by its executable") << "home" << "" << "bin:home";
    // The entry has an executable as well, so this row shows that a Path key takes precedence over
    // the executable's folder.
    QTest::newRow("in XDG_DATA_HOME, with a Path") << "home" << "/opt/Final Cut Pro" << "/opt/Final Cut Pro";
    // The folder before it holds an unrelated entry, so the search must go on past a folder that
    // has entries but not this one.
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
    // Either a complete line with its newline or nothing at all, so a row without a Path adds no
    // empty key.
    const QString extra = pathKey.isEmpty() ? QString() : QStringLiteral("Path=") + pathKey + QLatin1Char('\n');
    if (installedIn == QLatin1String("home") || installedIn == QLatin1String("both"))
      installFakeFinalCut(home, root.filePath(QStringLiteral("record")), extra);
    if (installedIn == QLatin1String("second dir") || installedIn == QLatin1String("both"))
      installFakeFinalCut(second, root.filePath(QStringLiteral("record")), extra);
    // An unrelated entry must not be taken for it.
    writeFile(QDir(first).filePath(QStringLiteral("applications/com.apple.FinalCutTrial.desktop")),
              "[Desktop Entry]\nType=Application\nName=Trial\nExec=/bin/true\n");
    // Declared after the temporary folder and so destroyed before it: the environment stops
    // pointing at the tree before the tree is deleted.
    XdgFolders xdg(home, {first, second});

    // The rows run in one process with different folders, so the lookup must follow the current
    // variables; an answer kept from an earlier row would fail here.
    const auto found = workspace::application(QStringLiteral("com.apple.FinalCut"));
    if (location.isEmpty()) {
      QVERIFY(!found);
      return;
    }
    QVERIFY(found);
    // Dropping the four characters of "bin:" leaves the folder's name: "bin:second dir" becomes
    // "second dir/bin" under the temporary root.
    const QString expected = location.startsWith(QLatin1String("bin:"))
                                 ? QDir(root.filePath(location.mid(4))).filePath(QStringLiteral("bin"))
                                 : location;
    QCOMPARE(found->location, expected);
  }

  // The visible entry in the later folder is what gives this test its force: a lookup that merely
  // skipped hidden entries would go on and find it.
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
    // The command runs in a process of its own, so the record is polled until it matches or the
    // wait times out. A path split at its spaces would not match the single expected line.
    QTRY_COMPARE(readLines(record), QStringList{file});
  }

  // What this machine opens, from desktop entries and mimeapps.list files
  // written in a temporary XDG tree, and the output the window starts at.
  // Each file is "<folder>/<path>=<contents>"; the folders are "home"
  // (XDG_DATA_HOME), "dir" (XDG_DATA_DIRS), "config" (XDG_CONFIG_HOME).
  void openersFromTheDesktopsDatabase_data() {
    QTest::addColumn<QStringList>("files");
    QTest::addColumn<QString>("opens");  // of "fcpxml", "mlt", "kdenlive", joined by '+'
    QTest::addColumn<Model::Output>("output");
    const QString kdenlive = "dir/applications/org.kde.kdenlive.desktop=[Desktop Entry]\nName=Kdenlive\n"
                             "MimeType=application/x-kdenlive;\n";
    // Two types are declared, so the one that counts has to be picked out of a list.
    const QString shotcut = "dir/applications/org.shotcut.Shotcut.desktop=[Desktop Entry]\nName=Shotcut\n"
                            "MimeType=application/vnd.mlt+xml;video/mp4;\n";
    const QString corvane = "dir/applications/org.corvane.Corvane.desktop=[Desktop Entry]\nName=Corvane\n"
                            "MimeType=application/x-fcpxml;\n";
    QTest::newRow("nothing installed") << QStringList{} << "" << Model::Output::Both;
    // The entry does declare the FCPXML type, so it must be left out for being this application's
    // own.
    QTest::newRow("Corvane itself opens no FCPXML for editing") << QStringList{corvane} << "" << Model::Output::Both;
    QTest::newRow("Kdenlive") << QStringList{corvane, kdenlive} << "kdenlive" << Model::Output::Kdenlive;
    QTest::newRow("Shotcut") << QStringList{shotcut} << "mlt" << Model::Output::Shotcut;
    // The order in "opens" is the fixed one the test builds its words in, not the order of the
    // files.
    QTest::newRow("Kdenlive before Shotcut") << QStringList{kdenlive, shotcut} << "mlt+kdenlive" << Model::Output::Kdenlive;
    // The declared type is not one the other rows look for, so the entry itself has to be
    // recognised.
    QTest::newRow("DaVinci Resolve, whatever it declares")
        << QStringList{"home/applications/com.blackmagicdesign.resolve.desktop=[Desktop Entry]\nName=DaVinci Resolve\n"
                       "MimeType=application/x-resolveproj;\n"}
        << "fcpxml" << Model::Output::FinalCut;
    // Also covers an entry in a subfolder and a MimeType list without its closing semicolon.
    QTest::newRow("an FCPXML editor and Shotcut")
        << QStringList{shotcut, "dir/applications/sub/fcp.desktop=[Desktop Entry]\nMimeType=application/x-fcpxml\n"}
        << "fcpxml+mlt" << Model::Output::Both;
    QTest::newRow("a hidden entry in home hides the installed one")
        << QStringList{kdenlive, "home/applications/org.kde.kdenlive.desktop=[Desktop Entry]\nHidden=true\n"} << ""
        << Model::Output::Both;
    // The entry in home replaces the installed one as a whole; if their types were merged, the
    // installed one's would still count.
    QTest::newRow("an entry in home shadows the installed one")
        << QStringList{kdenlive, "home/applications/org.kde.kdenlive.desktop=[Desktop Entry]\nMimeType=text/plain;\n"}
        << "" << Model::Output::Both;
    QTest::newRow("mimeapps.list adds an association")
        << QStringList{"dir/applications/editor.desktop=[Desktop Entry]\nName=Editor\n",
                       "config/mimeapps.list=[Added Associations]\napplication/x-kdenlive=editor.desktop;\n"}
        << "kdenlive" << Model::Output::Kdenlive;
    QTest::newRow("mimeapps.list names an entry that is not there")
        << QStringList{"config/mimeapps.list=[Default Applications]\napplication/x-kdenlive=gone.desktop\n"} << ""
        << Model::Output::Both;
    QTest::newRow("the user's mimeapps.list removes what an entry declares")
        << QStringList{kdenlive, shotcut,
                       "config/mimeapps.list=[Removed Associations]\napplication/x-kdenlive=org.kde.kdenlive.desktop;\n"}
        << "mlt" << Model::Output::Shotcut;
    // The system's list removes the type and the user's adds it back; applied the other way round,
    // nothing would be left.
    QTest::newRow("the user's list wins over the system's")
        << QStringList{kdenlive,
                       "dir/applications/mimeapps.list=[Removed Associations]\napplication/x-kdenlive=org.kde.kdenlive.desktop\n",
                       "config/mimeapps.list=[Added Associations]\napplication/x-kdenlive=org.kde.kdenlive.desktop\n"}
        << "kdenlive" << Model::Output::Kdenlive;
    // One type sits in an action's group, the other in a comment ahead of the main group.
    QTest::newRow("types outside the entry's group do not count")
        << QStringList{"dir/applications/a.desktop=[Desktop Entry]\nName=A\n[Desktop Action x]\n"
                       "MimeType=application/x-kdenlive\n",
                       "dir/applications/b.desktop=# MimeType=application/vnd.mlt+xml\n[Desktop Entry]\n"}
        << "" << Model::Output::Both;
  }
  void openersFromTheDesktopsDatabase() {
    QFETCH(QStringList, files);
    QFETCH(QString, opens);
    QFETCH(Model::Output, output);
    QTemporaryDir root;
    for (const QString& file : files) {
      // The first '=' ends the path, and later ones belong to the contents:
      // "config/mimeapps.list=[Added Associations]..." is written to config/mimeapps.list. A path
      // here therefore can't contain '='.
      const qsizetype equals = file.indexOf(QLatin1Char('='));
      writeFile(root.filePath(file.left(equals)), file.mid(equals + 1).toUtf8());
    }
    // Configuration folders come first, then data folders, with home ahead of dir; the rows on
    // hiding and shadowing depend on that order.
    const editors::Folders folders{{root.filePath(QStringLiteral("config"))},
                                   {root.filePath(QStringLiteral("home")), root.filePath(QStringLiteral("dir"))}};
    const editors::Openers found = editors::find(folders);
    QStringList words;
    if (found.fcpxml) words << QStringLiteral("fcpxml");
    if (found.mlt) words << QStringLiteral("mlt");
    if (found.kdenlive) words << QStringLiteral("kdenlive");
    QCOMPARE(words.join(QLatin1Char('+')), opens);
    // The preference is worked out from the openers just found, so a row checks both steps
    // together.
    QCOMPARE(Model::preferredOutput(found), output);
  }
};

std::unique_ptr<QObject> makeWorkspaceTests() { return std::make_unique<WorkspaceTests>(); }

}  // namespace corvane::app::testing

#include "workspace_test.moc"
