// The extension's tests. Most run the real corvane-extension as a child
// process on a machine of their own making: a temporary home whose XDG
// folders register "Final Cut Pro" applications (desktop entries named
// after the bundle identifiers, whose Path is the application folder), with
// the stand-in framework (test_host/) or something else installed where
// Final Cut Pro keeps its extension framework. The stand-in writes down
// where it was loaded from and what it saw; the tests read that back.
#include <cstdint>
#include <map>
#include <vector>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include "app/final_cut.h"
#include "extension/bootstrap.h"
#include "extension/principal_classes.h"
#include "test_media.h"

namespace corvane::extension {

namespace {

const QString kFinalCut = QStringLiteral("com.apple.FinalCut");
const QString kTrial = QStringLiteral("com.apple.FinalCutTrial");

}  // namespace
}  // namespace corvane::extension

/// What sits where an application keeps its extension framework.
enum class Install { Nothing, Host, NotALibrary, NoFramework };
Q_DECLARE_METATYPE(Install)

namespace corvane::extension {
namespace {

void writeFile(const QString& path, const QByteArray& bytes) {
  QDir().mkpath(QFileInfo(path).absolutePath());
  QFile file(path);
  QVERIFY2(file.open(QIODevice::WriteOnly), qPrintable(path));
  file.write(bytes);
}

/// What a run of corvane-extension left behind.
struct Run {
  int status = -1;
  QByteArray out, err;
  QStringList loads;                       ///< every framework copy that was loaded, in order
  std::multimap<QString, QString> record;  ///< what the stand-in host saw

  QString value(const QString& key) const {
    const auto found = record.find(key);
    return found == record.end() ? QString() : found->second;
  }
  QStringList values(const QString& key) const {
    QStringList out;
    for (auto [from, to] = record.equal_range(key); from != to; ++from) out << from->second;
    return out;
  }
};

/// A machine of the test's own: home, XDG folders (the system's ones empty,
/// so that nothing installed here interferes) and applications.
class Machine {
 public:
  Machine() {
    for (const char* folder : {"home", "data", "system-data", "config", "cache", "runtime"}) QDir(root()).mkpath(QLatin1String(folder));
    QFile::setPermissions(path(QStringLiteral("runtime")), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    // The user's Movies folder, named as the desktop names it.
    writeFile(path(QStringLiteral("config/user-dirs.dirs")), "XDG_VIDEOS_DIR=\"$HOME/Movies\"\n");
  }

  QString root() const { return dir_.path(); }
  QString path(const QString& name) const { return dir_.filePath(name); }

  /// Registers an application under `bundleId`, in a folder outside
  /// /Applications, with `install` in its framework's place. Returns the
  /// framework's path.
  QString install(const QString& bundleId, Install install) {
    const QString app = path(QStringLiteral("Elsewhere/%1.app").arg(bundleId));
    const QString framework = app + QString::fromLatin1(frameworkPath);
    QDir().mkpath(app + QStringLiteral("/Contents"));
    if (install == Install::Host) {
      QDir().mkpath(QFileInfo(framework).absolutePath());
      if (!QFile::copy(QStringLiteral(STANDIN_HOST_LIBRARY), framework)) qWarning("cannot copy the stand-in host");
    } else if (install == Install::NotALibrary) {
      writeFile(framework, "This is not a library.\n");
    }
    // Final Cut Pro is also what results are sent to: its command does
    // nothing here.
    writeFile(path(QStringLiteral("data/applications/%1.desktop").arg(bundleId)),
              QStringLiteral("[Desktop Entry]\nType=Application\nName=Final Cut Pro\nExec=true %f\nPath=%1\n").arg(app).toUtf8());
    return framework;
  }

  /// Runs corvane-extension to its end with `arguments` and `environment`
  /// (on top of the machine's).
  Run run(const QStringList& arguments = {}, const std::map<QString, QString>& environment = {}) const {
    QProcessEnvironment env;
    // Only what the loader and the sanitizers need of ours.
    const QProcessEnvironment mine = QProcessEnvironment::systemEnvironment();
    for (const char* keep : {"PATH", "LD_LIBRARY_PATH", "ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS"})
      if (mine.contains(QLatin1String(keep))) env.insert(QLatin1String(keep), mine.value(QLatin1String(keep)));
    env.insert(QStringLiteral("HOME"), path(QStringLiteral("home")));
    env.insert(QStringLiteral("XDG_DATA_HOME"), path(QStringLiteral("data")));
    env.insert(QStringLiteral("XDG_DATA_DIRS"), path(QStringLiteral("system-data")));
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), path(QStringLiteral("config")));
    env.insert(QStringLiteral("XDG_CACHE_HOME"), path(QStringLiteral("cache")));
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), path(QStringLiteral("runtime")));
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    env.insert(QStringLiteral("LANG"), QStringLiteral("C.UTF-8"));
    env.insert(QStringLiteral("LANGUAGE"), QStringLiteral("en"));
    env.insert(QStringLiteral("STANDIN_RECORD"), path(QStringLiteral("record.txt")));
    env.insert(QStringLiteral("STANDIN_LOADS"), path(QStringLiteral("loads.txt")));
    for (const auto& [key, value] : environment) env.insert(key, value);
    QFile::remove(path(QStringLiteral("record.txt")));
    QFile::remove(path(QStringLiteral("loads.txt")));

    QProcess process;
    process.setProcessEnvironment(env);
    process.setWorkingDirectory(root());
    process.start(QStringLiteral(CORVANE_EXTENSION_EXE), arguments);
    Run run;
    if (!process.waitForFinished(300000) || process.exitStatus() != QProcess::NormalExit) {
      process.kill();
      process.waitForFinished();
      return run;
    }
    run.status = process.exitCode();
    run.out = process.readAllStandardOutput();
    run.err = process.readAllStandardError();
    run.loads = lines(path(QStringLiteral("loads.txt")));
    for (const QString& line : lines(path(QStringLiteral("record.txt")))) {
      const qsizetype colon = line.indexOf(QStringLiteral(": "));
      run.record.emplace(line.left(colon), colon < 0 ? QString() : line.mid(colon + 2));
    }
    return run;
  }

 private:
  static QStringList lines(const QString& file) {
    QFile f(file);
    if (!f.open(QIODevice::ReadOnly)) return {};
    return QString::fromUtf8(f.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
  }

  QTemporaryDir dir_;
};

/// A shoot of two lanes as WAV files: the recorder, 20 s of noise, on lane
/// -1 at 0 s; the camera, its seconds 5 to 15, on lane 1 at 6 s. The camera
/// belongs 1 s earlier. Returns the project file.
QString writeShoot(const QString& folder) {
  const std::vector<float> scene = corvane::test::noise(20 * 8000, 7);
  const std::filesystem::path at = folder.toStdString();
  std::filesystem::create_directories(at);
  corvane::test::writeWav(at / "rec.wav", scene, {.rate = 8000});
  corvane::test::writeWav(at / "cam.wav", {scene.begin() + 5 * 8000, scene.begin() + 15 * 8000}, {.rate = 8000});
  const QString project = folder + QStringLiteral("/Scene.fcpxml");
  writeFile(project,
            "<?xml version=\"1.0\" encoding=\"UTF-8\"?><fcpxml version=\"1.11\"><resources>"
            "<format id=\"r1\" frameDuration=\"1/25s\"/>"
            "<asset id=\"r2\" name=\"rec\" start=\"0s\" duration=\"20s\" hasAudio=\"1\"><media-rep kind=\"original-media\" src=\"rec.wav\"/></asset>"
            "<asset id=\"r3\" name=\"cam\" start=\"0s\" duration=\"10s\" hasAudio=\"1\"><media-rep kind=\"original-media\" src=\"cam.wav\"/></asset>"
            "</resources><library><event name=\"E\"><project name=\"Scene\"><sequence format=\"r1\"><spine>"
            "<gap offset=\"0s\" duration=\"30s\">"
            "<asset-clip ref=\"r2\" name=\"Recorder\" lane=\"-1\" offset=\"0s\" duration=\"20s\"/>"
            "<asset-clip ref=\"r3\" name=\"Camera\" lane=\"1\" offset=\"6s\" duration=\"10s\"/>"
            "</gap></spine></sequence></project></event></library></fcpxml>");
  return project;
}

}  // namespace

class ExtensionTests : public QObject {
  Q_OBJECT
 private slots:
  // The search, driven with a look-up and a loader of the test's own.

  void candidatesComeInLookUpOrder_data() {
    QTest::addColumn<QString>("finalCut");
    QTest::addColumn<QString>("trial");
    QTest::addColumn<QStringList>("expected");
    const QString fcp = QString::fromLatin1(app::finalcut::installPaths[0]),
                  fcpTrial = QString::fromLatin1(app::finalcut::installPaths[1]);
    QTest::newRow("none found") << "" << "" << QStringList{fcp, fcpTrial};
    QTest::newRow("both found") << "/opt/FCP.app" << "/opt/Trial.app" << QStringList{"/opt/FCP.app", "/opt/Trial.app", fcp, fcpTrial};
    QTest::newRow("only the trial edition") << "" << "/opt/Trial.app" << QStringList{"/opt/Trial.app", fcp, fcpTrial};
    QTest::newRow("found at its fixed path: listed twice") << fcp << "" << QStringList{fcp, fcp, fcpTrial};
  }
  void candidatesComeInLookUpOrder() {
    QFETCH(QString, finalCut);
    QFETCH(QString, trial);
    QFETCH(QStringList, expected);
    QStringList asked;
    const auto found = candidates([&](const std::string& id) -> std::optional<std::string> {
      asked << QString::fromStdString(id);
      const QString answer = id == kFinalCut.toStdString() ? finalCut : trial;
      if (answer.isEmpty()) return std::nullopt;
      return answer.toStdString();
    });
    QStringList got;
    for (const std::string& c : found) got << QString::fromStdString(c);
    QCOMPARE(got, expected);
    QCOMPARE(asked, (QStringList{kFinalCut, kTrial}));
  }

  void openingStopsAtTheFirstSuccess_data() {
    QTest::addColumn<QList<bool>>("loads");
    QTest::addColumn<int>("opened");  // -1: none
    QTest::addColumn<int>("tries");
    QTest::newRow("first") << QList<bool>{true, true, true} << 0 << 1;
    QTest::newRow("after two failures") << QList<bool>{false, false, true, true} << 2 << 3;
    QTest::newRow("none") << QList<bool>{false, false} << -1 << 2;
    QTest::newRow("no candidates") << QList<bool>{} << -1 << 0;
  }
  void openingStopsAtTheFirstSuccess() {
    QFETCH(QList<bool>, loads);
    QFETCH(int, opened);
    QFETCH(int, tries);
    std::vector<std::string> apps;
    for (qsizetype i = 0; i < loads.size(); ++i) apps.push_back("/app" + std::to_string(i));
    QStringList tried;
    int handle = 0;
    const auto got = openFirst(apps, [&](const std::string& file) -> void* {
      tried << QString::fromStdString(file);
      return loads[tried.size() - 1] ? &handle : nullptr;
    });
    QCOMPARE(got ? int(*got) : -1, opened);
    QCOMPARE(tried.size(), tries);
    for (qsizetype i = 0; i < tried.size(); ++i)
      QCOMPARE(tried[i], QStringLiteral("/app%1%2").arg(i).arg(QString::fromLatin1(frameworkPath)));
  }

  // The real executable, with the stand-in framework.

  void opensTheFirstFrameworkThatLoads_data() {
    QTest::addColumn<Install>("finalCut");
    QTest::addColumn<Install>("trial");
    QTest::addColumn<QString>("opened");
    QTest::newRow("Final Cut Pro outside /Applications") << Install::Host << Install::Nothing << kFinalCut;
    QTest::newRow("only the trial edition") << Install::Nothing << Install::Host << kTrial;
    QTest::newRow("both: the second is never opened") << Install::Host << Install::Host << kFinalCut;
    QTest::newRow("first not a library") << Install::NotALibrary << Install::Host << kTrial;
    QTest::newRow("first without its framework") << Install::NoFramework << Install::Host << kTrial;
  }
  void opensTheFirstFrameworkThatLoads() {
    QFETCH(Install, finalCut);
    QFETCH(Install, trial);
    QFETCH(QString, opened);
    Machine machine;
    std::map<QString, QString> framework;
    if (finalCut != Install::Nothing) framework[kFinalCut] = machine.install(kFinalCut, finalCut);
    if (trial != Install::Nothing) framework[kTrial] = machine.install(kTrial, trial);
    const Run run = machine.run();
    QCOMPARE(run.status, 0);
    QCOMPARE(run.loads, QStringList{framework[opened]});
    QCOMPARE(run.value(QStringLiteral("loaded-from")), framework[opened]);
  }

  void withoutAFrameworkEndsWithStatusOneSilently_data() {
    QTest::addColumn<Install>("finalCut");
    QTest::addColumn<Install>("trial");
    QTest::newRow("nothing installed") << Install::Nothing << Install::Nothing;
    QTest::newRow("installed without the framework") << Install::NoFramework << Install::NoFramework;
    QTest::newRow("framework not a library") << Install::NotALibrary << Install::Nothing;
  }
  void withoutAFrameworkEndsWithStatusOneSilently() {
    QFETCH(Install, finalCut);
    QFETCH(Install, trial);
    Machine machine;
    if (finalCut != Install::Nothing) machine.install(kFinalCut, finalCut);
    if (trial != Install::Nothing) machine.install(kTrial, trial);
    const Run run = machine.run({QStringLiteral("--cli"), QStringLiteral("project.fcpxml")});
    QCOMPARE(run.status, 1);
    QCOMPARE(run.out, QByteArray());
    QCOMPARE(run.err, QByteArray());
    QVERIFY(run.record.empty());
  }

  // A framework loaded with RTLD_GLOBAL binds to whatever the executable
  // exports: nothing but the one entry a host looks up.
  void exportsOnlyTheEntryAHostLooksUp() {
    QProcess nm;
    nm.start(QStringLiteral("nm"), {QStringLiteral("-D"), QStringLiteral("--defined-only"),
                                    QStringLiteral(CORVANE_EXTENSION_EXE)});
    if (!nm.waitForFinished(30000) || nm.exitStatus() != QProcess::NormalExit || nm.exitCode() != 0)
      QSKIP("nm (binutils) is needed to list the dynamic symbols");
    QStringList global;
    for (const QString& line : QString::fromUtf8(nm.readAllStandardOutput()).split(QLatin1Char('\n'))) {
      const QStringList fields = line.split(QLatin1Char(' '), Qt::SkipEmptyParts);
      if (fields.size() == 3 && fields[1].front().isUpper()) global << fields[2];
    }
    QCOMPARE(global, QStringList{QString::fromLatin1(makePrincipalObjectName)});
  }

  void theHostHasTheProcess_data() {
    QTest::addColumn<int>("status");
    QTest::addColumn<QStringList>("arguments");
    QTest::newRow("success, no arguments") << 0 << QStringList{};
    QTest::newRow("failure") << 1 << QStringList{};
    QTest::newRow("any status, arguments untouched")
        << 42 << QStringList{QStringLiteral("--cli"), QStringLiteral("two words"), QString()};
  }
  void theHostHasTheProcess() {
    QFETCH(int, status);
    QFETCH(QStringList, arguments);
    Machine machine;
    machine.install(kFinalCut, Install::Host);
    const Run run = machine.run(arguments, {{QStringLiteral("STANDIN_STATUS"), QString::number(status)}});
    QCOMPARE(run.status, status);
    QCOMPARE(run.value(QStringLiteral("argc")), QString::number(arguments.size() + 1));
    QCOMPARE(run.values(QStringLiteral("argv")), QStringList{QStringLiteral(CORVANE_EXTENSION_EXE)} + arguments);
    // The host makes the principal class by its plain name, and only that.
    QCOMPARE(run.value(QStringLiteral("registry")), QStringLiteral("found"));
    QCOMPARE(run.value(QStringLiteral("unknown-class")), QStringLiteral("refused"));
    QCOMPARE(run.value(QStringLiteral("view")), QStringLiteral("corvane::extension::ExtensionPanel"));
  }

  void thePanelFollowsItsHost_data() {
    QTest::addColumn<QString>("panel");
    QTest::newRow("laid out by the host") << "layout";
    QTest::newRow("sized by the host") << "frame";
  }
  void thePanelFollowsItsHost() {
    QFETCH(QString, panel);
    Machine machine;
    machine.install(kFinalCut, Install::Host);
    const Run run = machine.run({}, {{QStringLiteral("STANDIN_PANEL"), panel}});
    QCOMPARE(run.status, 0);
    // "view W×H content W×H panel W×H": the view, and the content in it.
    auto viewAndContent = [&](const char* when) { return run.value(QLatin1String(when)).section(QLatin1Char(' '), 0, 3); };
    QCOMPARE(viewAndContent("start"), QStringLiteral("view 620x480 content 620x480"));
    QCOMPARE(viewAndContent("enlarged"), QStringLiteral("view 900x700 content 900x700"));
    QCOMPARE(viewAndContent("shrunk"), QStringLiteral("view 560x330 content 560x330"));
    QCOMPARE(viewAndContent("restored"), QStringLiteral("view 700x500 content 700x500"));
  }

  void aDroppedProjectIsSyncedInThePanel_data() {
    QTest::addColumn<bool>("sandboxed");
    QTest::newRow("sandboxed: saved in the data folder") << true;
    QTest::newRow("not sandboxed: saved in Movies") << false;
  }
  void aDroppedProjectIsSyncedInThePanel() {
    QFETCH(bool, sandboxed);
    Machine machine;
    machine.install(kFinalCut, Install::Host);
    std::map<QString, QString> env{{QStringLiteral("STANDIN_DROP"), writeShoot(machine.path(QStringLiteral("shoot")))}};
    if (sandboxed) env[QStringLiteral("APP_SANDBOX_CONTAINER_ID")] = QStringLiteral("org.corvane.Corvane.Extension");
    const Run run = machine.run({}, env);
    QCOMPARE(run.status, 0);
    QCOMPARE(run.value(QStringLiteral("drop-target")), QStringLiteral("found"));
    QCOMPARE(run.value(QStringLiteral("drop")), QStringLiteral("accepted"));
    QVERIFY2(run.value(QStringLiteral("phase")) == QStringLiteral("Done"), qPrintable(run.value(QStringLiteral("message"))));

    // The report, inside the panel.
    const QStringList texts = run.values(QStringLiteral("text"));
    QVERIFY2(texts.contains(QStringLiteral("1 clip synced to “Recorder”")), qPrintable(texts.join(QLatin1Char('|'))));
    // The camera's row (after its lane's heading, which bears the same name).
    const qsizetype camera = texts.lastIndexOf(QStringLiteral("Camera"));
    QVERIFY2(camera >= 0 && camera + 2 < texts.size(), qPrintable(texts.join(QLatin1Char('|'))));
    QCOMPARE(texts[camera + 1], QStringLiteral("high confidence"));
    QCOMPARE(texts[camera + 2], QStringLiteral("shifted by -1.00 s"));
    QVERIFY(texts.contains(QStringLiteral("Drag another project")));
    // Sent to the Final Cut Pro that hosts it, on its own as by default.
    QVERIFY(texts.contains(QStringLiteral("Sent to Final Cut Pro")));

    // Saved where a sandboxed process may write, and only there.
    const QString output = run.value(QStringLiteral("output"));
    const QString folder = machine.path(sandboxed ? QStringLiteral("data/Corvane") : QStringLiteral("home/Movies/Corvane"));
    QCOMPARE(QFileInfo(output).absolutePath(), folder);
    QVERIFY(QFileInfo(output).isFile());
    QCOMPARE(QFileInfo::exists(machine.path(QStringLiteral("home/Movies"))), !sandboxed);
  }
};

}  // namespace corvane::extension

QTEST_GUILESS_MAIN(corvane::extension::ExtensionTests)
#include "extension_test.moc"
