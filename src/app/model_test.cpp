#include "app/model.h"

#include <QMimeData>
#include <QScopeGuard>
#include <QSettings>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include "app/app_test_support.h"
#include "app/drop_target.h"

namespace corvane::app::testing {
// How a run is started in the phase table.
enum class Door {
  // The first four and BareName end in a saved result. The others fail, some before a run starts
  // and some on its thread, which the expected sequences tell apart.
  Data, File, Bundle, BundleWithoutInfo, MissingFile, NotFcpxml, Unsaveable, Chosen, BareName, GoneFolder, NoFootage
};
}  // namespace corvane::app::testing

// Has to stand at global scope, which is why the namespace is closed after the enum and opened
// again below.
Q_DECLARE_METATYPE(corvane::app::testing::Door)

namespace corvane::app::testing {

namespace {

using Phase = Model::Phase;

// Turns the recorded phaseChanged emissions into the list of phases in the order they came, so
// that a missing, repeated or extra change shows up in a comparison.
QList<Phase> phases(const QSignalSpy& spy) {
  QList<Phase> out;
  for (const QList<QVariant>& args : spy) out << args.first().value<Phase>();
  return out;
}

}  // namespace

class ModelTests : public QObject {
  Q_OBJECT
 private slots:
  // Qt Test calls this before each test function and each table row. setAutoSend() writes to
  // lasting settings, so without the removal one test's choice would leak into those that count on
  // the default, which is on.
  void init() { QSettings().remove(QStringLiteral("autoSend")); }

  void doors_data() {
    QTest::addColumn<Door>("door");
    QTest::addColumn<QList<Phase>>("sequence");
    QTest::addColumn<QString>("message");  // the final message; a prefix when it ends in "…"
    const QList<Phase> ran{Phase::Working, Phase::Done};
    const QList<Phase> runFailed{Phase::Working, Phase::Failed};
    const QList<Phase> unread{Phase::Failed};
    QTest::newRow("data with absolute media") << Door::Data << ran << "Done";
    QTest::newRow("project file") << Door::File << ran << "Done";
    QTest::newRow(".fcpxmld bundle") << Door::Bundle << ran << "Done";
    QTest::newRow("file dialog") << Door::Chosen << ran << "Done";
    // A file is read on the run's thread too: it may lie on a disk that
    // stops answering, and the window must stay live.
    QTest::newRow("bundle without Info.fcpxml") << Door::BundleWithoutInfo << runFailed << "The file “Show.fcpxmld” couldn't be opened: No such file or directory.";
    QTest::newRow("vanished file") << Door::MissingFile << runFailed << "The file “Gone.fcpxml” couldn't be opened: No such file or directory.";
    // A bare file name is taken from the working folder, and one that was
    // deleted is said, not thrown.
    QTest::newRow("bare file name") << Door::BareName << ran << "Done";
    QTest::newRow("working folder deleted") << Door::GoneFolder << unread
                                            << "The file “Scene.fcpxml” couldn't be opened: No such file or directory.";
    QTest::newRow("not FCPXML") << Door::NotFcpxml << runFailed << "This file isn't a readable FCPXML.";
    QTest::newRow("no folder takes the result") << Door::Unsaveable << runFailed << "Can't save the result: …";
    // A folder is read on the run's thread: a big card takes a while.
    QTest::newRow("folder without footage") << Door::NoFootage << runFailed
                                            << "The folder “Cards” holds no footage Corvane can read.";
  }
  void doors() {
    QFETCH(Door, door);
    QFETCH(QList<Phase>, sequence);
    QFETCH(QString, message);
    Shoot shoot;
    Harness h(shoot);
    h.model->setAutoSend(false);
    QSignalSpy spy(h.model.get(), &Model::phaseChanged);
    switch (door) {
      case Door::Data: h.model->process(shoot.project(true), std::nullopt); break;
      case Door::File: h.model->process(toPath(shoot.writeProject())); break;
      case Door::Bundle:
        // Media paths inside a bundle would resolve against the bundle itself.
        shoot.writeProject(QStringLiteral("Show.fcpxmld/Info.fcpxml"), true);
        h.model->process(toPath(shoot.path(QStringLiteral("Show.fcpxmld"))));
        break;
      case Door::BundleWithoutInfo:
        QDir().mkpath(shoot.path(QStringLiteral("Show.fcpxmld")));
        h.model->process(toPath(shoot.path(QStringLiteral("Show.fcpxmld/"))));
        break;
      case Door::MissingFile: h.model->process(toPath(shoot.path(QStringLiteral("Gone.fcpxml")))); break;
      case Door::NotFcpxml: h.model->process(QByteArray("not xml at all"), std::nullopt); break;
      case Door::Unsaveable:
        for (const QString& folder : h.folders) writeFile(folder, "a file where a folder should be");
        h.model->process(shoot.project(true), std::nullopt);
        break;
      case Door::Chosen:
        h.choice = shoot.writeProject();
        h.model->choose();
        break;
      case Door::NoFootage:
        writeFile(shoot.path(QStringLiteral("Cards/CAM_A/notes.txt")), "not footage");
        h.model->process(toPath(shoot.path(QStringLiteral("Cards"))));
        break;
      case Door::BareName:
      case Door::GoneFolder: {
        shoot.writeProject();
        const std::filesystem::path here = std::filesystem::current_path();
        auto back = qScopeGuard([&] { std::filesystem::current_path(here); });
        QTemporaryDir gone;
        std::filesystem::current_path(toPath(door == Door::BareName ? shoot.path(QString()) : gone.path()));
        if (door == Door::GoneFolder) gone.remove();
        h.model->process(std::filesystem::path("Scene.fcpxml"));
        break;
      }
    }
    WAIT_FOR_PHASE(*h.model, sequence.last());
    QCOMPARE(phases(spy), sequence);
    if (message.endsWith(QStringLiteral("…")))
      QVERIFY2(h.model->message().startsWith(message.chopped(1)), qPrintable(h.model->message()));
    else
      QCOMPARE(h.model->message(), message);
    const bool done = sequence.last() == Phase::Done;
    QCOMPARE(h.model->result().has_value(), done);
    QCOMPARE(!h.model->outputFile().isEmpty(), done);
    if (done) {
      // Progress came before completion: the last progress is the pipeline's.
      QCOMPARE(h.model->fraction(), 1.0);
      QCOMPARE(h.model->result()->syncedCount(), 1);
      QCOMPARE(readFile(h.model->outputFile()), QByteArray::fromStdString(h.model->result()->xml));
    }
  }

  void newInputDuringARunChangesNothing() {
    Shoot shoot, other(QStringLiteral("Other"));
    Harness h(shoot);
    h.model->setAutoSend(false);
    h.gate->close();
    h.model->process(shoot.project(true), std::nullopt);
    QCOMPARE(h.model->phase(), Phase::Working);
    // Created after the first run has said its opening message, so anything recorded from here on
    // would come from the ignored inputs.
    QSignalSpy messages(h.model.get(), &Model::messageChanged);
    h.model->process(other.project(true), std::nullopt);
    h.model->process(toPath(other.writeProject()));
    h.choice = other.writeProject();
    h.model->choose();
    QCOMPARE(h.model->phase(), Phase::Working);
    QVERIFY(messages.isEmpty());
    h.gate->release();
    WAIT_FOR_PHASE(*h.model, Phase::Done);
    // The ignored projects are named "Other", so this name proves that the first run's result was
    // kept.
    QCOMPARE(h.model->result()->project->name, std::string("Scene 1"));
  }

  void newRunClearsTheLastResult() {
    Shoot shoot;
    Harness h(shoot);
    // With Final Cut Pro present and autoSend at its default, the first run ends as sent, which
    // gives the second run something to clear.
    h.finalCut = workspace::Application{QStringLiteral("fcp.desktop"), QStringLiteral("/opt/fcp")};
    h.model->process(shoot.project(true), std::nullopt);
    WAIT_FOR_PHASE(*h.model, Phase::Done);
    QVERIFY(h.model->sent());
    h.gate->close();
    h.model->process(QByteArray("<broken"), std::nullopt);
    // Nothing turns the event loop between process() and these checks, so they see the state set
    // at the start of the run, before any posted progress or outcome.
    QCOMPARE(h.model->phase(), Phase::Working);
    QCOMPARE(h.model->message(), QStringLiteral("Reading project…"));
    QCOMPARE(h.model->fraction(), 0.0);
    QVERIFY(!h.model->result());
    QVERIFY(h.model->outputFile().isEmpty());
    QVERIFY(!h.model->sent());
    h.gate->release();
    WAIT_FOR_PHASE(*h.model, Phase::Failed);
    QVERIFY(!h.model->result());
  }

  void cancelledPanelChangesNothing() {
    Shoot shoot;
    Harness h(shoot);
    h.model->setAutoSend(false);
    h.model->process(shoot.project(true), std::nullopt);
    WAIT_FOR_PHASE(*h.model, Phase::Done);
    const QString file = h.model->outputFile();
    const auto project = h.model->result()->project;
    QSignalSpy phase(h.model.get(), &Model::phaseChanged), message(h.model.get(), &Model::messageChanged),
        result(h.model.get(), &Model::resultChanged);
    // An empty choice is what the dialog hook returns when the user cancels.
    h.choice.reset();
    h.model->choose();
    // Shows that the dialog was really asked for; otherwise the silence checked next could come
    // from choose() giving up early.
    QCOMPARE(h.panelShown, 1);
    QVERIFY(phase.isEmpty() && message.isEmpty() && result.isEmpty());
    QCOMPARE(h.model->outputFile(), file);
    QCOMPARE(h.model->result()->project, project);
  }

  void sending_data() {
    QTest::addColumn<bool>("autoSend");
    QTest::addColumn<bool>("installed");
    QTest::newRow("auto, Final Cut Pro installed") << true << true;
    QTest::newRow("auto, not installed") << true << false;
    QTest::newRow("by hand, installed") << false << true;
    QTest::newRow("by hand, not installed") << false << false;
  }
  // Through the real Workspace layer: a stand-in desktop entry records what
  // it is asked to open.
  void sending() {
    QFETCH(bool, autoSend);
    QFETCH(bool, installed);
    QTemporaryDir dataHome;
    const QString record = QDir(dataHome.path()).filePath(QStringLiteral("opened.txt"));
    if (installed) installFakeFinalCut(dataHome.path(), record);
    const QByteArray previous = qgetenv("XDG_DATA_HOME");
    qputenv("XDG_DATA_HOME", QFile::encodeName(dataHome.path()));
    // Declared before the harness and so run after it is destroyed: the model never outlives the
    // changed environment. A variable that was unset comes back empty, which the XDG rules treat
    // alike.
    auto restore = qScopeGuard([&] { qputenv("XDG_DATA_HOME", previous); });

    // The colon and slash cannot stay in the file name, and the spaces and the dash in the saved
    // path must reach the opened application unharmed.
    Shoot shoot(QStringLiteral("Take: 1/2"));
    Harness h(shoot, /*realWorkspace=*/true);
    QVERIFY(h.model->autoSend());  // on when never set
    h.model->setAutoSend(autoSend);
    h.model->process(shoot.project(true), std::nullopt);
    WAIT_FOR_PHASE(*h.model, Phase::Done);
    const QString file = h.model->outputFile();
    QCOMPARE(h.model->sent(), autoSend && installed);
    QCOMPARE(h.model->finalCutInstalled(), installed);
    QCOMPARE(h.revealed, QStringList{});  // without Final Cut Pro, nothing is sent: no folder opens by itself
    // Opening does not wait for the application, so the record may appear a little later and has
    // to be polled for.
    if (autoSend && installed) QTRY_COMPARE(readLines(record), QStringList{file});

    // The send button later: opens, or shows the file when there is nothing to open it with.
    h.model->sendToFinalCut();
    QCOMPARE(h.model->sent(), installed);
    // An automatic send has already left one line, so the button makes it two; by hand, this is
    // the first.
    if (installed) QTRY_COMPARE(readLines(record).size(), autoSend ? 2 : 1);
    else QCOMPARE(h.revealed.size(), 1);
    // Without an installed application there is no record, and the default value makes the
    // comparison pass.
    QCOMPARE(readLines(record).value(0, file), file);
  }

  void sendWithoutAFileDoesNothing() {
    Shoot shoot;
    Harness h(shoot);
    // Final Cut Pro is available here, so only the lack of a saved file can be what stops the
    // send.
    h.finalCut = workspace::Application{QStringLiteral("fcp.desktop"), QStringLiteral("/opt/fcp")};
    h.model->sendToFinalCut();
    h.model->revealOutput();
    QVERIFY(h.opened.isEmpty() && h.revealed.isEmpty());
    QVERIFY(!h.model->sent());
  }

  void fileName() {
    const QDateTime when(QDate(2024, 5, 3), QTime(14, 5, 9));
    QCOMPARE(Model::fileName("Interview 1/2", when), QStringLiteral("Interview 1-2 – multicam 2024-05-03 14h05m09.fcpxml"));
    QCOMPARE(Model::fileName("A/B:C", when), QStringLiteral("A-B-C – multicam 2024-05-03 14h05m09.fcpxml"));
    // Too long for a file name: the project's name is cut at a character,
    // never inside one, and the date stays.
    for (const QString& letter : {QStringLiteral("撮"), QStringLiteral("🎬"), QStringLiteral("e\u0301")}) {
      // The fixed tail takes 40 bytes in UTF-8, leaving 215 of 255 for the name. 120 repeats need
      // 360 bytes for "撮" or the accented e and 480 for the clapper board, so all three must be
      // cut; "撮" fits at most 71 times.
      const QString name = Model::fileName(u8(letter.repeated(120)), when);
      QVERIFY(QFile::encodeName(name).size() <= 255);
      QVERIFY(name.endsWith(QStringLiteral(" – multicam 2024-05-03 14h05m09.fcpxml")));
      const QString kept = name.section(QStringLiteral(" – multicam"), 0, 0);
      QVERIFY(!kept.isEmpty());
      QVERIFY(letter.repeated(120).startsWith(kept));
      // The clapper board is two UTF-16 units. A cut between them would still pass the prefix
      // check above, but would leave a high surrogate at the end.
      QVERIFY(!kept.back().isHighSurrogate());
    }
  }

  // A finished sync is never lost to its name: 80 Japanese characters make a
  // file name longer than a file system takes.
  void longProjectNameIsStillSaved() {
    // 80 characters of 3 bytes are 240, and the 40 bytes of the tail make 280, over the usual
    // limit of 255.
    Shoot shoot(QStringLiteral("撮").repeated(80));
    Harness h(shoot);
    h.model->setAutoSend(false);
    h.model->process(shoot.project(true), std::nullopt);
    WAIT_FOR_PHASE(*h.model, Phase::Done);
    QVERIFY(QFileInfo(h.model->outputFile()).isFile());
  }

  // The guard is on the run: a refused drop while it goes neither ends it
  // nor lets a second run start beside it.
  void refusedDropDuringARunChangesNothing() {
    Shoot shoot, other(QStringLiteral("Other"));
    Harness h(shoot);
    h.model->setAutoSend(false);
    DropZone zone(h.model.get(), [](bool) {});
    h.gate->close();
    h.model->process(shoot.project(true), std::nullopt);
    QMimeData refused, project;
    refused.setData(QStringLiteral("text/uri-list"), "file:///m/notes.txt\r\n");
    project.setData(QStringLiteral("com.apple.finalcutpro.xml"), other.project(true));
    QVERIFY(!zone.view()->performDrop(refused));
    QCOMPARE(h.model->phase(), Phase::Working);
    // The drop is accepted even though the model ignores its data while running; the project name
    // checked at the end shows that it started nothing.
    QVERIFY(zone.view()->performDrop(project));
    QCOMPARE(h.model->phase(), Phase::Working);
    h.gate->release();
    WAIT_FOR_PHASE(*h.model, Phase::Done);
    QCOMPARE(h.model->result()->project->name, std::string("Scene 1"));
    QVERIFY(QFileInfo(h.model->outputFile()).isFile());
    // Keeps the event loop turning, so that the outcome of a wrongly started second run would have
    // a chance to arrive and show.
    QTest::qWait(100);  // nothing else arrives
    QCOMPARE(h.model->phase(), Phase::Done);
    QCOMPARE(h.model->result()->project->name, std::string("Scene 1"));
  }

  // A read the system never answers (the gate stays shut, as a disk gone
  // away would keep it): Cancel lets the run go (after Model::kCancelGrace),
  // the window can start another, and what the old run says when it ends
  // is dropped.
  void cancelLetsGoOfAReadThatNeverEnds() {
    Shoot shoot;
    Harness h(shoot);
    h.model->setAutoSend(false);
    h.gate->close();
    h.model->process(shoot.project(true), std::nullopt);
    QTRY_VERIFY_WITH_TIMEOUT([&] {
      std::lock_guard lock(h.gate->mutex);
      return h.gate->entered;
    }(), 60000);
    h.model->cancel();
    WAIT_FOR_PHASE(*h.model, Phase::Failed);  // with the read still held
    QCOMPARE(h.model->message(), QStringLiteral("Cancelled"));
    QVERIFY(!h.model->running());
    h.gate->release();
    h.model->process(shoot.project(true), std::nullopt);
    WAIT_FOR_PHASE(*h.model, Phase::Done);
    QTest::qWait(200);
    QCOMPARE(h.model->phase(), Phase::Done);
  }

  void cancelEndsTheRunAndSavesNothing() {
    Shoot shoot;
    Harness h(shoot);
    // Holds the run so that it cannot finish before cancel() is called; releasing first would make
    // the outcome a race.
    h.gate->close();
    h.model->process(shoot.project(true), std::nullopt);
    h.model->cancel();
    h.gate->release();
    WAIT_FOR_PHASE(*h.model, Phase::Failed);
    QCOMPARE(h.model->message(), QStringLiteral("Cancelled"));
    // Checks the candidate folders themselves, not just their contents: a cancelled run must not
    // even create them.
    for (const QString& folder : h.folders) QVERIFY(!QFileInfo::exists(folder));
  }

  // Quitting never waits on a read the system does not answer: the run is
  // left behind, and what it posts later goes nowhere.
  void quittingNeverWaitsOnAStuckRead() {
    Shoot shoot;
    auto stuck = std::make_shared<Gate>();
    stuck->close();
    Harness h(shoot);
    Model::Hooks hooks = h.hooks;
    hooks.audio = shoot.audio(stuck);
    // Owned here rather than by the harness, so that the test can choose the moment of
    // destruction.
    auto model = std::make_unique<Model>(hooks);
    model->process(shoot.project(true), std::nullopt);
    {
      std::unique_lock lock(stuck->mutex);
      // Waits until the run is inside the held read. Destroying the model earlier might stop the
      // run before it got stuck, and the test would prove nothing.
      stuck->changed.wait(lock, [&] { return stuck->entered; });
    }
    model.reset();  // returns, with the read still held
    stuck->release();
  }

  void saveFallsBackWhenMoviesCannotBeWritten() {
    Shoot shoot;
    Harness h(shoot);
    h.model->setAutoSend(false);
    writeFile(h.folders.first(), "Movies is a file here, so Movies/Corvane cannot be made");
    h.model->process(shoot.project(true), std::nullopt);
    WAIT_FOR_PHASE(*h.model, Phase::Done);
    QCOMPARE(h.model->outputFile(),
             QDir(h.folders[1]).filePath(QStringLiteral("Corvane/Scene 1 – multicam 2024-05-03 14h05m09.fcpxml")));
  }

  // A file of the same name that is no earlier result is never replaced:
  // the result goes to the next folder.
  void saveNeverReplacesAFileOfAnotherKind() {
    Shoot shoot;
    Harness h(shoot);
    h.model->setAutoSend(false);
    const QString name = QStringLiteral("Corvane/Scene 1 – multicam 2024-05-03 14h05m09.fcpxml");
    writeFile(QDir(h.folders.first()).filePath(name), "someone's notes");
    h.model->process(shoot.project(true), std::nullopt);
    WAIT_FOR_PHASE(*h.model, Phase::Done);
    QCOMPARE(h.model->outputFile(), QDir(h.folders[1]).filePath(name));
    QCOMPARE(readFile(QDir(h.folders.first()).filePath(name)), QByteArray("someone's notes"));
  }

  void sameSecondReplacesTheFile() {
    Shoot shoot;
    Harness h(shoot);
    h.model->setAutoSend(false);
    h.model->process(shoot.project(true), std::nullopt);
    WAIT_FOR_PHASE(*h.model, Phase::Done);
    const QString first = h.model->outputFile();
    writeFile(first, "<fcpxml version=\"1.11\"><!-- an older result --></fcpxml>\n");
    h.model->process(shoot.project(true), std::nullopt);
    WAIT_FOR_PHASE(*h.model, Phase::Done);
    QCOMPARE(h.model->outputFile(), first);
    QCOMPARE(readFile(first), QByteArray::fromStdString(h.model->result()->xml));
    QCOMPARE(QDir(QFileInfo(first).absolutePath()).entryList(QDir::Files), QStringList{QFileInfo(first).fileName()});
  }

  // What each result is written for is remembered, and each choice saves
  // its documents side by side under one name.
  void outputChoiceSavesItsDocuments() {
    auto restore = qScopeGuard([] { QSettings().remove(QStringLiteral("output")); });
    const struct {
      Model::Output output;
      QStringList suffixes;  // of the files saved, in name order; the first is the one offered
    } kCases[] = {{Model::Output::FinalCut, {"fcpxml"}},
                  {Model::Output::Shotcut, {"mlt"}},
                  {Model::Output::Both, {"fcpxml", "mlt"}},
                  {Model::Output::Kdenlive, {"kdenlive"}}};
    for (const auto& c : kCases) {
      Shoot shoot;
      Harness h(shoot);
      h.finalCut = workspace::Application{};
      h.model->setAutoSend(true);
      h.model->setOutput(c.output);
      QCOMPARE(Model(Model::Hooks{}).output(), c.output);
      h.model->process(shoot.project(true), std::nullopt);
      WAIT_FOR_PHASE(*h.model, Phase::Done);
      const QFileInfo offered(h.model->outputFile());
      QStringList suffixes;
      for (const QFileInfo& f : offered.absoluteDir().entryInfoList(QDir::Files, QDir::Name)) {
        QCOMPARE(f.completeBaseName(), offered.completeBaseName());
        suffixes << f.suffix();
      }
      QCOMPARE(suffixes, c.suffixes);
      QCOMPARE(offered.suffix(), c.suffixes.first());
      // Final Cut Pro gets an FCPXML or nothing.
      QCOMPARE(h.opened, c.suffixes.first() == "fcpxml" ? QStringList{offered.filePath()} : QStringList{});
    }
  }

  // A change of output once a result is on screen writes that result again
  // in the new form, beside the first documents and named alike; what is
  // on disk already is listed, not written again, and a file this result
  // did not write is never replaced.
  void changingTheOutputWritesTheResultAgain() {
    auto restore = qScopeGuard([] { QSettings().remove(QStringLiteral("output")); });
    Shoot shoot;
    Harness h(shoot);
    h.model->setOutput(Model::Output::FinalCut);
    h.model->process(shoot.project(true), std::nullopt);
    WAIT_FOR_PHASE(*h.model, Phase::Done);
    const QString fcpxml = h.model->outputFile();
    QCOMPARE(h.model->savedFiles(), QStringList{fcpxml});
    const QByteArray first = readFile(fcpxml);
    QString base = fcpxml;
    base.chop(int(strlen(".fcpxml")));
    QSignalSpy changed(h.model.get(), &Model::outputFileChanged);

    const struct {
      Model::Output output;
      QString offered;     // the suffix of outputFile()
      QStringList saved;   // the suffixes of savedFiles(), in order
    } kSteps[] = {{Model::Output::Kdenlive, ".kdenlive", {".fcpxml", ".kdenlive"}},
                  {Model::Output::Both, ".fcpxml", {".fcpxml", ".kdenlive", ".mlt"}},
                  {Model::Output::Shotcut, ".mlt", {".fcpxml", ".kdenlive", ".mlt"}},
                  {Model::Output::FinalCut, ".fcpxml", {".fcpxml", ".kdenlive", ".mlt"}}};
    for (const auto& step : kSteps) {
      h.model->setOutput(step.output);
      QCOMPARE(h.model->outputFile(), base + step.offered);
      QStringList saved;
      for (const QString& file : h.model->savedFiles()) {
        QVERIFY(file.startsWith(base));
        saved << file.mid(base.size());
      }
      QCOMPARE(saved, step.saved);
      QVERIFY(h.model->notice().isEmpty());
    }
    QCOMPARE(changed.size(), 4);  // the list of files changed, or the one offered
    // Each document in its editor's form, and the first left as it was.
    QCOMPARE(readFile(fcpxml), first);
    QVERIFY(readFile(base + ".kdenlive").contains("<mlt"));
    QVERIFY(readFile(base + ".kdenlive").contains("kdenlive"));
    QVERIFY(readFile(base + ".mlt").startsWith("<?xml"));
    QCOMPARE(QFileInfo(fcpxml).absoluteDir().entryList(QDir::Files).size(), 3);

    // Another run, with a stranger's file where the MLT would go.
    h.model->setOutput(Model::Output::FinalCut);
    h.model->process(shoot.project(true), std::nullopt);
    WAIT_FOR_PHASE(*h.model, Phase::Done);
    QFile::remove(base + ".mlt");
    writeFile(base + ".mlt", "someone else's");
    h.model->setOutput(Model::Output::Shotcut);
    QCOMPARE(readFile(base + ".mlt"), QByteArray("someone else's"));
    QCOMPARE(h.model->savedFiles().size(), 1);
    QVERIFY2(h.model->notice().contains(QStringLiteral("is there already")), qPrintable(h.model->notice()));
  }

  // Kdenlive's project opens in what the desktop opens such projects with;
  // Shotcut's document, whose type others open too, asks which.
  void kdenliveProjectOpensWithTheDefault() {
    auto restore = qScopeGuard([] { QSettings().remove(QStringLiteral("output")); });
    Shoot shoot;
    Harness h(shoot);
    QStringList defaults, chosen;
    h.hooks.openDefault = [&](const QString& file) { defaults << file; return true; };
    h.hooks.chooseApplication = [&](const QString& file) { chosen << file; return true; };
    h.model = std::make_unique<Model>(h.hooks);
    for (Model::Output output : {Model::Output::Kdenlive, Model::Output::Shotcut}) {
      h.model->setOutput(output);
      h.model->process(shoot.project(true), std::nullopt);
      WAIT_FOR_PHASE(*h.model, Phase::Done);
      h.model->openWithChooser();
    }
    QCOMPARE(defaults.size(), 1);
    QVERIFY(defaults.front().endsWith(".kdenlive"));
    QCOMPARE(chosen.size(), 1);
    QVERIFY(chosen.front().endsWith(".mlt"));
  }

  void sandboxNeverTriesMovies() {
    const QString movies = QStandardPaths::writableLocation(QStandardPaths::MoviesLocation);
    QCOMPARE(Model::candidateFolders().value(0), movies);
    QCOMPARE(Model::candidateFolders().last(), QDir::tempPath());
    // A sandbox is recognised by this variable. candidateFolders() has to look at it on each call,
    // since the same process got the other answer just above.
    qputenv("APP_SANDBOX_CONTAINER_ID", "com.corvane.extension");
    auto restore = qScopeGuard([] { qunsetenv("APP_SANDBOX_CONTAINER_ID"); });
    QVERIFY(!Model::candidateFolders().contains(movies));
    QCOMPARE(Model::candidateFolders().value(0), QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation));
  }
};

// Hands the tests out as a plain QObject, so the caller can run them without seeing the class.
std::unique_ptr<QObject> makeModelTests() { return std::make_unique<ModelTests>(); }

}  // namespace corvane::app::testing

#include "model_test.moc"
