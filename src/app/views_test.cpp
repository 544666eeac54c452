/*
 * Builds the app's report and main window as real widgets and checks what a user reads, presses
 * and sees in them: texts, enabled and hidden controls, heights, saved files. Report tests start
 * from a hand-made SyncResult, while window tests drive a ContentView whose model runs a sync on a
 * small shoot and wait for the phase they need. A Harness supplies the hooks that stand between
 * the widgets and the desktop, and the tests read back from it what was opened, revealed or
 * copied. Settings outlive a single test, so a test clears the keys it depends on before the view
 * that reads them is built.
 */
#include <algorithm>

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QFileInfo>
#include <QLabel>
#include <QPushButton>
#include <QScopeGuard>
#include <QScrollArea>
#include <QScrollBar>
#include <QSettings>
#include <QTest>
#include <QVBoxLayout>

#include "sync/entry.h"
#include "app/desktop_app.h"
#include "app/app_test_support.h"
#include "app/appearance.h"
#include "app/content_view.h"
#include "app/result_view.h"
#include "app/timeline_view.h"
#include "model/fcp_project.h"
#include "test_shoot.h"

namespace corvane::app::testing {

namespace {

using Phase = Model::Phase;

// A finished run made by hand: the reference lane holds two recorder clips,
// cameras A and B sit on lanes 1 and 2.
SyncResult madeResult(const std::string& nameOfA = "A") {
  // (Plain literals: moc does not read raw strings that span lines.)
  const std::string doc =
      "<fcpxml version=\"1.11\"><resources><format id=\"r1\" frameDuration=\"1/25s\"/>"
      "<asset id=\"r2\" name=\"rec\" start=\"0s\" hasAudio=\"1\" src=\"file:///m/rec.wav\"/>"
      "<asset id=\"r3\" name=\"cam\" start=\"0s\" hasAudio=\"1\" hasVideo=\"1\" src=\"file:///m/cam.mov\"/></resources>"
      "<library><event name=\"E\"><project name=\"Scene\"><sequence format=\"r1\"><spine><gap offset=\"0s\" duration=\"100s\">"
      "<asset-clip ref=\"r2\" name=\"Rec 1\" lane=\"-1\" offset=\"0s\" duration=\"20s\"/>"
      "<asset-clip ref=\"r2\" name=\"Rec 2\" lane=\"-1\" offset=\"30s\" duration=\"20s\"/>"
      "<asset-clip ref=\"r3\" name=\"" + nameOfA + "\" lane=\"1\" offset=\"5s\" duration=\"10s\"/>"
      "<asset-clip ref=\"r3\" name=\"B\" lane=\"2\" offset=\"8s\" duration=\"10s\"/>"
      "</gap></spine></sequence></project></event></library></fcpxml>";
  // The document goes through the real loader, so clips and angles are the objects a run would
  // work on and only the outcome of matching is set by hand. `nameOfA` is pasted into the XML as
  // it is, so a caller must pass it already escaped.
  SyncResult result;
  result.project = loadData(doc, std::nullopt).project;
  // With the default name, Rec 1, Rec 2 and A end up synced, and B stays unplaced with no reason
  // given. With another name the clip on lane 1 is unplaced too and gets a reason. Tests change
  // these flags afterwards through `clipNamed`.
  for (const auto& angle : result.project->angles)
    for (const auto& clip : angle->clips) {
      if (clip->name == "Rec 1") {
        clip->isReference = clip->synced = true;
        // A bare pointer to an angle the project owns: it is good for as long as that project
        // lives.
        result.reference = angle.get();
      }
      if (clip->name == "Rec 2" || clip->name == "A") clip->synced = true;
      if (nameOfA != "A" && clip->lane == 1) clip->problem = "no reliable audio match";
    }
  return result;
}

// Finds a clip by its exact name, the first one in angle order if several share it. The result is
// const but the clip is not, since constness stops at the pointers in between; tests use this to
// alter a clip before they build a view from the result. An unknown name throws, with the name as
// the message, rather than handing back something to dereference.
TimelineClip& clipNamed(const SyncResult& result, const std::string& name) {
  for (const auto& angle : result.project->angles)
    for (const auto& clip : angle->clips)
      if (clip->name == name) return *clip;
  throw std::runtime_error(name);
}

// Gathers the text of each descendant with this object name, hidden ones included. It searches for
// QObject and casts, because some of the report's texts are QLabels and others ElidedLabels. Tests
// pair two of these lists by index, clip names with details for instance, which holds as long as
// each row carries one of both.
QStringList texts(const QWidget& parent, const QString& objectName) {
  QStringList out;
  for (QObject* child : parent.findChildren<QObject*>(objectName)) {
    if (auto* label = qobject_cast<QLabel*>(child)) out << label->text();
    else if (auto* elided = qobject_cast<ElidedLabel*>(child)) out << elided->text();
  }
  return out;
}

}  // namespace

// QtTest runs each private slot as a test of its own, and a slot ending in `_data` supplies the
// rows for the slot it is named after. The tests share no members: each builds its own shoot,
// harness and view on the stack, and the order of those declarations is also the reverse of the
// order in which they are destroyed.
class ViewsTests : public QObject {
  Q_OBJECT
 private slots:
  // Runs before each test, and again before each row of a data-driven one, so the automatic
  // sending starts from its default whatever an earlier test stored.
  void init() { QSettings().remove(QStringLiteral("autoSend")); }

  void windowTitleCarriesTheVersion() {
    QVERIFY(DesktopApp::windowTitle().startsWith(QStringLiteral("Corvane ")));
    // The prefix with its space is 8 characters long, so anything above 8 means that some version
    // text follows it.
    QVERIFY(DesktopApp::windowTitle().size() > 8);
  }

  // Each row gives a clip's state and the line the report should show for it. `moved` is in
  // seconds from where the clip stood in the project, negative for earlier.
  void detail_data() {
    QTest::addColumn<bool>("reference");
    QTest::addColumn<bool>("synced");
    QTest::addColumn<double>("moved");
    QTest::addColumn<QString>("problem");
    QTest::addColumn<QString>("expected");
    QTest::newRow("reference") << true << true << 0.0 << "" << "reference";
    QTest::newRow("earlier by 1.5 s") << false << true << -1.5 << "" << "shifted by -1.50 s";
    QTest::newRow("later by 0.25 s") << false << true << 0.25 << "" << "shifted by +0.25 s";
    QTest::newRow("not moved") << false << true << 0.0 << "" << "shifted by +0.00 s";
    // -0.001 s comes to zero hundredths, and the sign has to go with it: "-0.00 s" would suggest a
    // shift that isn't there.
    QTest::newRow("a hair earlier: no negative zero") << false << true << -0.001 << "" << "shifted by +0.00 s";
    QTest::newRow("rounded to two decimals") << false << true << 12.3456 << "" << "shifted by +12.35 s";
    // A clip that is placed shows its shift even if a reason is still recorded on it; the reason
    // counts only while `synced` is false.
    QTest::newRow("placed despite an earlier problem") << false << true << 2.0 << "no reliable audio match" << "shifted by +2.00 s";
    // The percent sign is there on purpose: a reason that passed through a format string or a
    // placeholder could come out altered.
    QTest::newRow("problem shown unchanged") << false << false << 0.0 << "missing file: take%@1.mov" << "missing file: take%@1.mov";
    QTest::newRow("no reason recorded") << false << false << 0.0 << "" << "not aligned";
    // A minute and more reads as a clock, counted in hundredths.
    QTest::newRow("twenty minutes later") << false << true << 1200.0 << "" << "shifted by +20:00.00";
    QTest::newRow("a minute and more earlier") << false << true << -65.5 << "" << "shifted by -1:05.50";
    // Rounding comes before the choice of format. 59.994 s is 5999 hundredths and stays in
    // seconds, while 59.996 s in the next row is 6000 hundredths and already reads as a clock.
    QTest::newRow("just under a minute") << false << true << 59.994 << "" << "shifted by +59.99 s";
    QTest::newRow("rounds up to a minute") << false << true << 59.996 << "" << "shifted by +1:00.00";
    // 3723.5 s is 3600 + 2 × 60 + 3.5, hence 1:02:03.50, with minutes and seconds padded to two
    // digits after the hours.
    QTest::newRow("hours when needed") << false << true << -3723.5 << "" << "shifted by -1:02:03.50";
    // 90000.25 s is 25 × 3600 + 0.25: hours go on counting past 24 and do not turn into days.
    QTest::newRow("a day") << false << true << 90000.25 << "" << "shifted by +25:00:00.25";
  }
  void detail() {
    QFETCH(bool, reference);
    QFETCH(bool, synced);
    QFETCH(double, moved);
    QFETCH(QString, problem);
    QFETCH(QString, expected);
    // The clip stands at 100 s in its project and has an empty XML node, as the line is worked out
    // from the clip's fields alone. Setting `position` to 100 + `moved` below is what a sync does
    // when it places a clip.
    TimelineClip clip(pugi::xml_node(), "A", Asset{}, 0, 10, 100, 1);
    clip.isReference = reference;
    clip.synced = synced;
    clip.position = 100 + moved;
    // Left unset where the row has none, which is the case that must fall back to "not aligned".
    if (!problem.isEmpty()) clip.problem = u8(problem);
    QCOMPARE(ResultView::detail(clip), expected);
  }

  void summaries() {
    SyncResult result = madeResult();
    // Now Rec 2, A and B are synced. Rec 1 is the reference the others were matched to, so the
    // count is 3 and not 4.
    clipNamed(result, "B").synced = true;
    QCOMPARE(ResultView::summary(result), QStringLiteral("3 clips synced to “%1”").arg(q(result.reference->name)));
    clipNamed(result, "B").synced = false;
    clipNamed(result, "A").synced = false;
    // Only Rec 2 is left as synced, which also checks the singular "clip". With something left to
    // align, the line drops the reference's name and gives the number of clips to do instead.
    QCOMPARE(ResultView::summary(result), QStringLiteral("1 clip synced, 2 to align by hand"));
  }

  // A document cannot dress up its own report: names are shown as text.
  void namesAreNeverMarkup() {
    Shoot shoot;
    Harness h(shoot);
    const std::string markup = "<h1 style=\"color:red\">X</h1>";
    // The same text as `markup`, escaped for the XML attribute. The loader turns the entities back
    // into angle brackets and quotes, so the clip's name really is markup by the time the report
    // shows it.
    SyncResult result = madeResult("&lt;h1 style=&quot;color:red&quot;&gt;X&lt;/h1&gt;");
    ResultView view(h.model.get(), result);
    QStringList headings;
    for (QLabel* label : view.findChildren<QLabel*>()) {
      // A QLabel left at its default format guesses, and would render such a name as a heading. So
      // each label with text must be set to plain text, not just the one that shows this name.
      if (!label->text().isEmpty()) QCOMPARE(label->textFormat(), Qt::PlainText);
      if (label->objectName() == QStringLiteral("angleHeading")) headings << label->text();
    }
    QVERIFY(headings.contains(q(markup)));

    ContentView content(false, h.hooks);
    // A refusal quotes a file name, which comes from outside just as a clip's name does, so the
    // failure message is held to the same rule.
    content.model()->refuse(QStringLiteral("“<b>big</b>.mov” isn't a project."));
    auto* failure = content.findChild<QLabel*>(QStringLiteral("failureMessage"));
    QTRY_COMPARE(failure->text(), QStringLiteral("“<b>big</b>.mov” isn't a project."));
    QCOMPARE(failure->textFormat(), Qt::PlainText);
  }

  void reportShowsEveryAngleAndClip() {
    Shoot shoot;
    Harness h(shoot);
    SyncResult result = madeResult();
    clipNamed(result, "B").problem = "no reliable audio match";
    result.warnings = {"First remark.", "Second remark."};
    ResultView view(h.model.get(), result);

    // The lanes in the timeline's order, highest on top: 2, 1, then the
    // recorder's -1.
    QStringList headings;
    // The expected headings are worked out from the timeline's own lane order, which ties the two
    // together: if one of them sorted its lanes differently, this would fail.
    for (const TimelineView::Lane& lane : TimelineView::lanesOf(result))
      headings << (lane.angle == result.reference ? q(lane.angle->name) + QStringLiteral("  — reference")
                                                  : q(lane.angle->name));
    QCOMPARE(texts(view, QStringLiteral("angleHeading")), headings);
    QStringList lanes;
    for (const TimelineView::Lane& lane : TimelineView::lanesOf(result)) lanes << QString::number(lane.angle->lane);
    // The extra parentheses keep the commas inside the braces from being read as further arguments
    // of the QCOMPARE macro.
    QCOMPARE(lanes, (QStringList{"2", "1", "-1"}));
    QCOMPARE(headings.filter(QStringLiteral("  — reference")).size(), 1);
    // Only the chosen reference clip reads "reference"; its lane-mate moved.
    const QStringList details = texts(view, QStringLiteral("detail"));
    // Names and details are collected in the same order, so a name's index finds the detail on the
    // same row.
    const QStringList names = texts(view, QStringLiteral("clipName"));
    QCOMPARE(details.count(QStringLiteral("reference")), 1);
    QCOMPARE(details[names.indexOf(QStringLiteral("Rec 1"))], QStringLiteral("reference"));
    QCOMPARE(details[names.indexOf(QStringLiteral("Rec 2"))], QStringLiteral("shifted by +0.00 s"));
    QCOMPARE(details[names.indexOf(QStringLiteral("B"))], QStringLiteral("no reliable audio match"));
    // B is the one clip not placed. The reference gets a check mark as well, which makes three
    // with Rec 2 and A, although the summary below counts only the two that were matched to it.
    QCOMPARE(view.findChildren<QLabel*>(QStringLiteral("cross")).size(), 1);
    QCOMPARE(view.findChildren<QLabel*>(QStringLiteral("check")).size(), 3);
    QCOMPARE(view.findChildren<QWidget*>(QStringLiteral("warning")).size(), 2);
    QCOMPARE(texts(view, QStringLiteral("summary")), QStringList{QStringLiteral("2 clips synced, 1 to align by hand")});
  }

  // A clip not placed keeps its name whole, however long its reason, at a
  // width where both cannot fit; the reason gives way, and the line's
  // tooltip says both.
  void nameIsNeverCutBeforeItsReason() {
    Shoot shoot;
    Harness h(shoot);
    // A name other than "A" leaves the clip on lane 1 unplaced; its short reason is then replaced
    // by one too long for the row.
    SyncResult result = madeResult("GOPR0042 balcony, handheld");
    clipNamed(result, "GOPR0042 balcony, handheld").problem =
        "its match is too weak to trust (score 9.1, below 12), and no other place comes near it";
    ResultView view(h.model.get(), result);
    view.resize(420, 500);
    view.show();
    // Rows are looked up by the clip's address and not by its name, so the pointer has to come
    // from the project the view was built on.
    ClipRow* row = view.rowOf(&clipNamed(result, "GOPR0042 balcony, handheld"));
    QVERIFY(row);
    auto* name = row->findChild<ElidedLabel*>(QStringLiteral("clipName"));
    auto* detail = row->findChild<ElidedLabel*>(QStringLiteral("detail"));
    // What a label shows depends on its final width, so wait until it is on screen before reading
    // `shownText`, which is the text after any cut; `text` is the whole of it.
    QTRY_VERIFY(name->isVisible());
    QCOMPARE(name->shownText(), name->text());
    QVERIFY(detail->shownText().endsWith(QStringLiteral("…")));
    QVERIFY(row->toolTip().startsWith(QStringLiteral("GOPR0042 balcony, handheld\n")));
    QVERIFY(row->toolTip().endsWith(QStringLiteral("no other place comes near it")));
    // With room for both, neither is cut.
    view.resize(1200, 500);
    QTRY_COMPARE(detail->shownText(), detail->text());
    QCOMPARE(name->shownText(), name->text());
  }

  // "Next to align by hand" selects each clip not placed in turn, in the
  // list's order, in the list and the timeline, then starts over; its key
  // is the platform's "find next", named in its tooltip.
  void nextToAlignGoesToEachClipNotPlaced() {
    Shoot shoot;
    Harness h(shoot);
    SyncResult result = madeResult();
    clipNamed(result, "A").synced = false;  // lane 1; B on lane 2 is not placed either
    QWidget window;
    auto* layout = new QVBoxLayout(&window);
    auto* view = new ResultView(h.model.get(), result, &window);
    layout->addWidget(view);
    window.show();
    // A shortcut reaches its button only in the active window, so the key sent further down needs
    // this window active first.
    QApplication::setActiveWindow(&window);
    QVERIFY(QTest::qWaitForWindowActive(&window));
    QPushButton* next = view->nextToAlignButton();
    QVERIFY(!next->isHidden());
    const QString key = QKeySequence(QKeySequence::FindNext).toString(QKeySequence::NativeText);
    QVERIFY(!key.isEmpty());
    QVERIFY2(next->toolTip().contains(key), qPrintable(next->toolTip()));
    const TimelineClip* b = &clipNamed(result, "B");
    const TimelineClip* a = &clipNamed(result, "A");
    // The third click finds nothing unplaced after A and starts again at B. The list, the timeline
    // and the row are checked after each click, since the three have to agree on the selection.
    for (const TimelineClip* expected : {b, a, b}) {  // lane 2 is above lane 1
      next->click();
      QCOMPARE(view->selectedClip(), expected);
      QCOMPARE(view->timeline()->selected(), expected);
      QVERIFY(view->rowOf(expected)->isSelected());
    }
    // Selecting B again must have cleared A's row: one row is selected at a time.
    QVERIFY(!view->rowOf(a)->isSelected());
    // From a clip picked by hand, the next after it, round from the end.
    view->selectClip(&clipNamed(result, "Rec 2"));
    next->click();
    QCOMPARE(view->selectedClip(), b);
    QTest::keySequence(&window, QKeySequence(QKeySequence::FindNext));
    QTRY_COMPARE(view->selectedClip(), a);  // a button's key clicks it a moment later
    // Nothing to align: no control.
    SyncResult all = madeResult();
    clipNamed(all, "B").synced = true;
    ResultView placed(h.model.get(), all);
    // `isHidden` tells whether the button itself was hidden. `isVisible` would prove nothing here,
    // as it is false for any child of a view that was never shown.
    QVERIFY(placed.nextToAlignButton()->isHidden());
  }

  // A maximised window gives the list the height it has: no empty band
  // under the controls, and more rows shown than at the first size.
  void reportTakesTheWindowsHeight() {
    Shoot shoot;
    Harness h(shoot);
    QWidget window;
    auto* layout = new QVBoxLayout(&window);
    layout->setContentsMargins(0, 0, 0, 0);
    auto* view = new ContentView(false, h.hooks, &window);
    layout->addWidget(view);
    view->model()->process(shoot.project(true), std::nullopt);
    WAIT_FOR_PHASE(*view->model(), Phase::Done);
    // The first size is the window's own hint with the report already in it, so the growth
    // measured below comes from the resize alone.
    window.resize(window.sizeHint());
    window.show();
    QTRY_VERIFY(view->resultView() && view->resultView()->isVisible());
    auto* report = view->resultView()->findChild<QScrollArea*>(QStringLiteral("report"));
    const int before = report->height();
    window.resize(1280, 1000);
    // Polled, because the layout hands out the new height once events are processed. The report
    // must gain more than 300 pixels of what the window gains.
    QTRY_VERIFY(report->height() > before + 300);
    // The options row ends within the view's inset of the window's bottom.
    const QRect open(view->openButton()->mapTo(&window, QPoint(0, 0)), view->openButton()->size());
    QVERIFY2(window.height() - open.bottom() < 40, qPrintable(QString::number(window.height() - open.bottom())));
  }

  // The badge says the word; why a clip is only of medium confidence
  // follows its status, and shows on the badge's hover, in the words of the
  // report.
  void mediumConfidenceSaysWhyOnHover() {
    Shoot shoot;
    Harness h(shoot);
    SyncResult result = madeResult();
    TimelineClip& a = clipNamed(result, "A");
    a.confidence = Confidence::medium;
    a.confidenceReason = ConfidenceReason::shortClip;
    ResultView view(h.model.get(), result);
    const QList<QLabel*> badges = view.findChildren<QLabel*>(QStringLiteral("confidence"));
    // The badge is found by its tooltip rather than its text; the count below then shows that no
    // other badge in the report has one.
    const auto it = std::find_if(badges.begin(), badges.end(), [](QLabel* b) { return !b->toolTip().isEmpty(); });
    QVERIFY(it != badges.end());
    QCOMPARE((*it)->text(), QStringLiteral("medium confidence"));
    QCOMPARE((*it)->toolTip(), QStringLiteral("medium confidence: a short clip, matched whole only"));
    QCOMPARE(std::count_if(badges.begin(), badges.end(), [](QLabel* b) { return !b->toolTip().isEmpty(); }), 1);
    const QStringList details = texts(view, QStringLiteral("detail"));
    // The reason is appended to the shift and does not replace it: a clip of medium confidence is
    // still a placed clip.
    QCOMPARE(details[texts(view, QStringLiteral("clipName")).indexOf(QStringLiteral("A"))],
             QStringLiteral("shifted by +0.00 s \u2014 a short clip, matched whole only"));
  }

  void longReportsScroll() {
    Shoot shoot;
    Harness h(shoot);
    SyncResult result = madeResult();
    // Forty remarks are far more than a window 600 pixels high can show at once.
    for (int i = 0; i < 40; ++i) result.warnings.push_back("Remark " + std::to_string(i) + ".");
    ResultView view(h.model.get(), result);
    view.resize(600, 600);
    view.show();
    auto* report = view.findChild<QScrollArea*>(QStringLiteral("report"));
    QTRY_VERIFY(report->isVisible());
    // The height the report asks for stays small however much it holds; otherwise the window would
    // open as tall as its contents. A scroll range above zero then shows that the rest can still
    // be reached.
    QVERIFY(report->sizeHint().height() <= 180);
    QVERIFY(report->height() < view.height());
    QVERIFY(report->verticalScrollBar()->maximum() > 0);
  }

  // A desktop without a file manager is offered no button that could only
  // say it failed; the saved files' lines still say where they are.
  void noFileManagerNoShowButton() {
    Shoot shoot;
    Harness h(shoot);
    // Set before the view is built, so the button is hidden from the start.
    // `savedFilesAreListedAndNeverSilent` turns it off later instead, with the button already
    // there, to reach the notice.
    h.fileManager = false;
    ResultView view(h.model.get(), madeResult());
    QVERIFY(view.revealButton()->isHidden());
  }

  void actionsFollowTheOutputFileAndSending() {
    Shoot shoot;
    Harness h(shoot);
    h.finalCut = workspace::Application{QStringLiteral("fcp.desktop"), QStringLiteral("/opt/fcp")};
    // This result was made by hand and the model has run nothing, so there is no output file
    // behind the buttons.
    ResultView bare(h.model.get(), madeResult());
    // Before any file exists: no drag handle, and showing does nothing.
    QVERIFY(bare.dragHandle()->isHidden());
    QTest::mouseClick(bare.revealButton(), Qt::LeftButton);
    QVERIFY(h.revealed.isEmpty());

    // Without this a finished run could send the file by itself, and the first click below would
    // no longer be the first sending.
    h.model->setAutoSend(false);
    h.model->process(shoot.project(true), std::nullopt);
    WAIT_FOR_PHASE(*h.model, Phase::Done);
    ResultView view(h.model.get(), *h.model->result());
    QVERIFY(!view.dragHandle()->isHidden());
    // The file manager in this system's words.
#if defined(__APPLE__)
    QCOMPARE(view.revealButton()->text(), QStringLiteral("Show in Finder"));
#else
    QCOMPARE(view.revealButton()->text(), QStringLiteral("Show in Folder"));
#endif
    QCOMPARE(view.sendButton()->text(), QStringLiteral("Send to Final Cut Pro"));
    QVERIFY(view.sentLabel()->isHidden());
    QTest::mouseClick(view.revealButton(), Qt::LeftButton);
    QCOMPARE(h.revealed, QStringList{h.model->outputFile()});
    QTest::mouseClick(view.sendButton(), Qt::LeftButton);
    QCOMPARE(h.opened, QStringList{h.model->outputFile()});
    // The button stays usable after a sending, and its text changes so that a second one is a
    // deliberate choice.
    QCOMPARE(view.sendButton()->text(), QStringLiteral("Send to Final Cut Pro again"));
    QVERIFY(!view.sentLabel()->isHidden());
    QCOMPARE(view.sentLabel()->text(), QStringLiteral("Sent to Final Cut Pro"));
  }

  // Cancel while working: the run ends as "Cancelled" and saves nothing.
  void cancelWhileWorking() {
    Shoot shoot;
    Harness h(shoot);
    ContentView view(false, h.hooks);
    // Declared after the view and so destroyed before it: if a check fails and the test returns
    // early, the gate opens before the view's model waits for its run. In the other order that
    // wait would not end.
    auto release = qScopeGuard([&] { h.gate->release(); });
    view.show();
    // Closed before the run starts, which holds it in the working phase for as long as the checks
    // on the button take.
    h.gate->close();
    view.model()->process(shoot.project(true), std::nullopt);
    QVERIFY(view.cancelButton()->isVisible());
    QVERIFY(view.cancelButton()->isEnabled());
    QTest::mouseClick(view.cancelButton(), Qt::LeftButton);
    // The button goes off at once, while the run is still held, so that one click is seen to be
    // enough; the run ends only after the gate opens.
    QVERIFY(!view.cancelButton()->isEnabled());
    h.gate->release();
    WAIT_FOR_PHASE(*view.model(), Phase::Failed);
    QCOMPARE(view.findChild<QLabel*>(QStringLiteral("failureMessage"))->text(), QStringLiteral("Cancelled"));
    // A run that was cancelled must leave none of its output folders on disk.
    for (const QString& folder : h.folders) QVERIFY(!QFileInfo::exists(folder));
    // The next run can be cancelled again.
    view.model()->process(QByteArray("junk"), std::nullopt);
    // Checked straight after starting, without waiting for a phase: the disabled state left by the
    // earlier cancel must not carry over to a new run.
    QVERIFY(view.cancelButton()->isEnabled());
  }

  void phases_data() {
    QTest::addColumn<Phase>("phase");
    QTest::addColumn<bool>("openEnabled");
    // The drop area is 230 pixels high as long as it is the main thing in the window, and shrinks
    // to 48 once a report needs the room.
    QTest::addColumn<int>("dropHeight");
    QTest::addColumn<bool>("report");
    QTest::addColumn<QString>("shown");  // a text the drop area shows
    QTest::newRow("idle") << Phase::Idle << true << 230 << false << "Drag a Final Cut Pro project or a folder of footage here";
    QTest::newRow("working") << Phase::Working << false << 230 << false << "Reading project…";
    QTest::newRow("failed") << Phase::Failed << true << 230 << false << "This file isn't a readable FCPXML.";
    QTest::newRow("done") << Phase::Done << true << 48 << true << "Drag another project or folder";
  }
  void phases() {
    QFETCH(Phase, phase);
    QFETCH(bool, openEnabled);
    QFETCH(int, dropHeight);
    QFETCH(bool, report);
    QFETCH(QString, shown);
    Shoot shoot;
    Harness h(shoot);
    ContentView view(false, h.hooks);
    auto release = qScopeGuard([&] { h.gate->release(); });  // before the view's model waits
    view.model()->setAutoSend(false);
    view.show();
    switch (phase) {
      case Phase::Idle: break;
      // The closed gate keeps the run from finishing, so the working phase can be examined at
      // leisure.
      case Phase::Working: h.gate->close(); view.model()->process(shoot.project(true), std::nullopt); break;
      case Phase::Failed: view.model()->process(QByteArray("junk"), std::nullopt); break;
      case Phase::Done: view.model()->process(shoot.project(true), std::nullopt); break;
    }
    // The idle row passes here at once, as nothing was started.
    WAIT_FOR_PHASE(*view.model(), phase);
    QCOMPARE(view.openButton()->isEnabled(), openEnabled);
    // The options are the run's once it starts.
    QCOMPARE(view.autoSendBox()->isEnabled(), phase != Phase::Working);
    QCOMPARE(view.fixDriftBox()->isEnabled(), phase != Phase::Working);
    QCOMPARE(view.dropArea()->height(), dropHeight);
    QCOMPARE(view.resultView() != nullptr, report);
    // The expected text may sit in a QLabel or in an ElidedLabel, so both kinds are collected.
    // Those not visible are left out, because the texts of other phases may still exist in hidden
    // widgets.
    QStringList visible;
    for (QLabel* label : view.dropArea()->findChildren<QLabel*>())
      if (label->isVisible()) visible << label->text();
    for (ElidedLabel* label : view.dropArea()->findChildren<ElidedLabel*>())
      if (label->isVisible()) visible << label->text();
    QVERIFY2(visible.contains(shown), qPrintable(visible.join(QStringLiteral(" | "))));
    QCOMPARE(visible.contains(QStringLiteral("Each camera and the reference audio on its own lane.\n"
                                             "From the Final Cut browser, an exported .fcpxml file, or a folder of footage.")),
             phase == Phase::Idle);
  }

  void messagesFitTheirPanel() {
    Shoot shoot;
    Harness h(shoot);
    ContentView view(false, h.hooks);
    view.resize(600, 400);
    view.show();
    // Twenty characters twenty times over, 400 in all: more than a single line can show at this
    // width.
    const QString longText = QStringLiteral("A very long message ").repeated(20);
    // Message and phase are set directly, without a run, so that the same long text can be seen
    // first as a failure and then as progress.
    view.model()->setMessage(longText);
    view.model()->setPhase(Phase::Failed);
    auto* failure = view.findChild<QLabel*>(QStringLiteral("failureMessage"));
    QVERIFY(failure->wordWrap());
    QCOMPARE(failure->text(), longText);
    // A failure wraps to show its whole text and can be selected, so that it can be copied.
    // Progress, below, stays one line high and is cut with an ellipsis, so the panel keeps its
    // height while messages change.
    QVERIFY(failure->textInteractionFlags() & Qt::TextSelectableByMouse);
    view.model()->setPhase(Phase::Working);  // as a run would show it
    auto* progress = view.findChild<ElidedLabel*>(QStringLiteral("progressMessage"));
    QTRY_VERIFY(progress->isVisible());
    QVERIFY(progress->shownText().endsWith(QStringLiteral("…")));
    QCOMPARE(progress->height(), progress->fontMetrics().height());
  }

  // Thirty lanes, as a laptop shows them: the window stays at most 660 px
  // tall, so it fits a 1280 × 720 screen with a panel and a title bar, and
  // every control is inside it; the lanes and the report scroll instead.
  void manyLanesFitALaptop() {
    Shoot shoot;
    Harness h(shoot);
    h.finalCut = workspace::Application{QStringLiteral("fcp.desktop"), QStringLiteral("/opt/fcp")};
    QByteArray project = shoot.project(true);
    // Has to match the clip in the shoot's project byte for byte, since it is the text searched
    // for and replaced below.
    const QByteArray camera = R"(<asset-clip ref="r3" name="A" lane="1" offset="150/25s" duration="250/25s"/>)";
    QByteArray cameras;
    // Makes 28 copies of the camera's clip, each with its own lane and name. `camera` is copied
    // first because `replace` changes the array it is called on.
    for (int lane = 1; lane <= 28; ++lane)
      cameras += QByteArray(camera).replace("lane=\"1\"", "lane=\"" + QByteArray::number(lane) + "\"")
                     .replace("name=\"A\"", "name=\"A " + QByteArray::number(lane) + "\"");
    // Replacing a text that isn't there does nothing and reports nothing, so a change in the
    // shoot's project would otherwise go unnoticed until the lane count.
    QVERIFY(project.contains(camera));
    // The unmatched clip moves from lane 2, now taken by a copy, to lane 29. With the 28 cameras
    // and the reference that makes the 30 angles expected below.
    project.replace(camera, cameras).replace(R"(name="Lost" lane="2")", R"(name="Lost" lane="29")");
    QWidget window;
    auto* layout = new QVBoxLayout(&window);
    layout->setContentsMargins(0, 0, 0, 0);
    auto* view = new ContentView(false, h.hooks, &window);
    layout->addWidget(view);
    view->model()->setAutoSend(false);
    // Sized and shown before the run, as a user would have it, so that any growth caused by the
    // arriving report counts towards the limit.
    window.resize(window.sizeHint());
    window.show();
    view->model()->process(project, std::nullopt);
    WAIT_FOR_PHASE(*view->model(), Phase::Done);
    QTRY_VERIFY(view->resultView() && view->resultView()->isVisible());
    QCOMPARE(int(view->model()->result()->project->angles.size()), 30);
    // Lets the pending layout requests run, so that the height measured is the settled one.
    QApplication::processEvents();
    QVERIFY2(window.height() <= 660, qPrintable(QString::number(window.height())));
    // The minimum matters as well as the present height: a window whose minimum were larger could
    // not be made to fit.
    QVERIFY(window.minimumSizeHint().height() <= 660);
    for (QWidget* control : std::initializer_list<QWidget*>{view->openButton(), view->fixDriftBox(), view->autoSendBox(),
                                                            view->outputBox(),
                                                            view->resultView()->sendButton(),
                                                            view->resultView()->revealButton()}) {
      QVERIFY(control->isVisible());
      // The whole rectangle must lie inside the window, so a button cut off at the edge fails as
      // well.
      QVERIFY2(window.rect().contains(QRect(control->mapTo(&window, QPoint(0, 0)), control->size())),
               qPrintable(control->objectName()));
    }
    QVERIFY(!view->resultView()->timeline()->scrollBar()->isHidden());
  }

  // Without Final Cut Pro nothing offers to send to it: no option, no send
  // button, no drag handle; "Open With…" asks the desktop which application
  // should open the result, and Return presses it.
  void withoutFinalCutTheResultOpensWithAnotherApplication() {
    Shoot shoot;
    Harness h(shoot);
    QStringList chosen;
    // Notes the file it is asked about and returns true to say a chooser took it. A false return,
    // used further down, makes the view fall back to showing the file.
    h.hooks.chooseApplication = [&](const QString& file) {
      chosen << file;
      return true;
    };
    ContentView view(false, h.hooks);
    view.show();
    QVERIFY(view.autoSendBox()->isHidden());
    view.model()->process(shoot.project(true), std::nullopt);
    WAIT_FOR_PHASE(*view.model(), Phase::Done);
    QVERIFY(h.revealed.isEmpty() && h.opened.isEmpty());  // nothing opened by itself
    ResultView* report = view.resultView();
    QVERIFY(report->sendButton()->isHidden());
    QVERIFY(report->dragHandle()->isHidden());
    QTRY_VERIFY(report->openWithButton()->isVisible());  // shown once the report is laid out
    QCOMPARE(report->openWithButton()->text(), QStringLiteral("Open With…"));
    // The key goes to the view and not to the button, so this checks that Return finds the
    // report's main action when there is nothing to send to.
    QTest::keyClick(&view, Qt::Key_Return);
    QCOMPARE(chosen, QStringList{view.model()->outputFile()});
    // A desktop without a chooser shows the file instead.
    h.hooks.chooseApplication = [](const QString&) { return false; };
    ContentView other(false, h.hooks);
    other.model()->process(shoot.project(true), std::nullopt);
    WAIT_FOR_PHASE(*other.model(), Phase::Done);
    QTest::mouseClick(other.resultView()->openWithButton(), Qt::LeftButton);
    QCOMPARE(h.revealed, QStringList{other.model()->outputFile()});
  }

  // The saved documents are listed by name and folder, each with "Copy
  // Path"; showing the folder where no file manager opens says so and
  // where the file is, as "Open With…" does where nothing can be opened.
  void savedFilesAreListedAndNeverSilent() {
    // `init` clears only `autoSend`, so this test has to remove its own setting. The guard does so
    // even when a check fails and returns early.
    auto restore = qScopeGuard([] { QSettings().remove(QStringLiteral("output")); });
    Shoot shoot;
    Harness h(shoot);
    h.hooks.chooseApplication = [](const QString&) { return false; };
    // Stored before the view exists, so that its model starts out with this output form.
    QSettings().setValue(QStringLiteral("output"), QStringLiteral("fcpxml"));
    ContentView view(false, h.hooks);
    view.show();
    view.model()->process(shoot.project(true), std::nullopt);
    WAIT_FOR_PHASE(*view.model(), Phase::Done);
    ResultView* report = view.resultView();
    const QFileInfo fcpxml(view.model()->outputFile());
    // Paths are shown and copied with the system's own separators, so the expected texts are
    // converted in the same way.
    const QString folder = QDir::toNativeSeparators(fcpxml.absolutePath());
    QCOMPARE(texts(*report, QStringLiteral("savedFile")),
             QStringList{QStringLiteral("Saved “%1” in %2").arg(fcpxml.fileName(), folder)});
    auto copies = report->findChildren<QPushButton*>(QStringLiteral("copyPathButton"));
    QCOMPARE(copies.size(), 1);
    copies.front()->click();
    QCOMPARE(h.copied, QStringList{QDir::toNativeSeparators(fcpxml.filePath())});
    QTRY_VERIFY(report->noticeLabel()->isVisible());
    QCOMPARE(report->noticeLabel()->text(),
             QStringLiteral("Copied “%1” to the clipboard.").arg(QDir::toNativeSeparators(fcpxml.filePath())));

    // The output changed after the sync: the second document is on disk
    // and listed under the first.
    view.outputBox()->setCurrentIndex(int(Model::Output::Kdenlive));
    QCOMPARE(view.outputBox()->currentText(), QStringLiteral("For Kdenlive"));
    // The second document has the same folder and base name. `completeBaseName` drops only the
    // last suffix, so a name like "Scene.v2.fcpxml" would keep its "Scene.v2".
    const QString kdenlive = QDir(fcpxml.absolutePath()).filePath(fcpxml.completeBaseName() + ".kdenlive");
    QVERIFY(QFileInfo(kdenlive).isFile());
    // The model's output file is now the new document, the one that the buttons act on, while the
    // first stays in the list.
    QCOMPARE(view.model()->outputFile(), kdenlive);
    QCOMPARE(texts(*report, QStringLiteral("savedFile")).size(), 2);
    QCOMPARE(report->findChildren<QPushButton*>(QStringLiteral("copyPathButton")).size(), 2);
    QVERIFY(texts(*report, QStringLiteral("savedFile")).last().contains(QFileInfo(kdenlive).fileName()));

    // Turned off with the report already built, so its button can still be pressed and the failure
    // has to be told in the notice.
    h.fileManager = false;
    QTest::mouseClick(report->revealButton(), Qt::LeftButton);
    QCOMPARE(report->noticeLabel()->text(),
             QStringLiteral("No file manager could be opened. The result is in “%1”.").arg(folder));
    view.outputBox()->setCurrentIndex(int(Model::Output::Shotcut));
    // With no chooser and no file manager, both attempts fail and the notice has to name both.
    // Once the file manager is back, it names the chooser alone.
    QTest::mouseClick(report->openWithButton(), Qt::LeftButton);
    QVERIFY2(report->noticeLabel()->text().startsWith(
                 QStringLiteral("Neither an application chooser nor a file manager could be opened.")),
             qPrintable(report->noticeLabel()->text()));
    h.fileManager = true;
    QTest::mouseClick(report->openWithButton(), Qt::LeftButton);
    QVERIFY(report->noticeLabel()->text().startsWith(QStringLiteral("No application chooser could be opened")));
  }

  // The output choice names each editor, then the pair, in that order.
  void outputChoiceNamesEachForm() {
    Shoot shoot;
    Harness h(shoot);
    ContentView view(false, h.hooks);
    QStringList items;
    for (int i = 0; i < view.outputBox()->count(); ++i) items << view.outputBox()->itemText(i);
    QCOMPARE(items, (QStringList{"For Final Cut Pro", "For Shotcut", "For Kdenlive", "For Final Cut Pro and Shotcut"}));
  }

  // Files named together on the command line are taken as a drop of them
  // all: clips sync as footage, each one device; a mix the drop refuses is
  // refused alike.
  void severalFilesOnTheCommandLineAreFootage() {
    QTemporaryDir folder;
    const auto scene = test::roomNoise(size_t(40 * 48000), 3);
    // Cuts a piece out of the 40-second scene at 48000 samples a second: `stretch(5, 12)` takes
    // samples 240000 up to 816000, which are seconds 5 to 17. The pieces are parts of one sound,
    // so each camera has a true place in the recording.
    auto stretch = [&](double from, double seconds) {
      return std::vector<float>(scene.begin() + long(from * 48000), scene.begin() + long((from + seconds) * 48000));
    };
    const QString camA = folder.filePath(QStringLiteral("CAM_A.wav")), camB = folder.filePath(QStringLiteral("CAM_B.wav")),
                  rec = folder.filePath(QStringLiteral("rec.wav"));
    // Camera A covers seconds 5 to 17 and B 14 to 29, both inside the recorder's 0 to 40, so none
    // of the clips may fail to align.
    test::writeWav(toPath(camA), stretch(5, 12));
    test::writeWav(toPath(camB), stretch(14, 15));
    test::writeWav(toPath(rec), stretch(0, 40));
    writeFile(folder.filePath(QStringLiteral("notes.txt")), "not footage");
    Shoot shoot;
    Harness h(shoot);
    h.hooks.audio = {};  // the files themselves
    ContentView view(false, h.hooks);
    view.open(QStringList{camA, camB, rec});
    // Already set when `open` returns, before any event is processed, so the user sees at once
    // that something is happening.
    QCOMPARE(view.model()->message(), QStringLiteral("Reading footage…"));
    WAIT_FOR_PHASE(*view.model(), Phase::Done);
    QCOMPARE(int(view.model()->result()->project->angles.size()), 3);
    QVERIFY(view.model()->result()->failed().empty());

    ContentView refused(false, h.hooks);
    // One unsuitable file is enough to refuse the whole selection, though `CAM_A.wav` alone would
    // do. The phase is checked without waiting, since the refusal comes before any run is started.
    refused.open(QStringList{camA, folder.filePath(QStringLiteral("notes.txt"))});
    QCOMPARE(refused.model()->phase(), Phase::Failed);
    QVERIFY(refused.model()->message().startsWith(QStringLiteral("“notes.txt” isn't a project or footage.")));
  }

  void checkboxWritesTheSetting() {
    Shoot shoot;
    Harness h(shoot);
    ContentView view(false, h.hooks);
    // With the setting removed by `init`, this shows that automatic sending is on by default.
    QVERIFY(view.autoSendBox()->isChecked());
    view.autoSendBox()->click();
    // The click has to reach both places: the stored setting for the next start, and the model for
    // the next run.
    QCOMPARE(QSettings().value(QStringLiteral("autoSend")).toBool(), false);
    QVERIFY(!view.model()->autoSend());
  }

  // "Correct clock drift" is off until someone turns it on; it decides
  // whether a camera whose clock runs 150 ppm fast is written with the speed
  // change that keeps it in sync. The report tells the drift either way.
  void driftCheckboxDecidesTheCorrection() {
    // Not a key that `init` clears, so a value left by an earlier run of the tests could hide the
    // default this test checks.
    QSettings().remove(QStringLiteral("fixDrift"));
    test::Shoot drifting("window-drift");
    test::Scene voice;
    voice.seed = 8;
    test::Mic fast = test::closeMic(3);
    // The expected figure follows from this: 150 ppm over the clip's 180 s is 180 × 0.00015 =
    // 0.027 s, the 27 ms that the report names.
    fast.driftPpm = 150;
    drifting.files["rec.wav"] = {voice, test::closeMic(1), 0, 200};
    drifting.files["cam.mov"] = {voice, fast, 10, 181};
    drifting.clips = {{"Recorder", -1, "rec.wav", 0, 200, 0, false}, {"Fast", 1, "cam.mov", 11, 180}};
    const QString project = QString::fromStdString((drifting.folder() / "Drift.fcpxml").string());
    writeFile(project, QByteArray::fromStdString(drifting.project()));

    Shoot shoot;
    Harness h(shoot);
    // Replaces the audio of the harness's own shoot with that of the drifting one, whose project
    // is run below.
    h.hooks.audio = drifting.options().audio;
    ContentView view(false, h.hooks);
    QVERIFY(!view.fixDriftBox()->isChecked());
    // The same project is run twice in the same view, first with the box as it starts out and then
    // after one click on it, so nothing but the option differs.
    for (bool corrected : {false, true}) {
      if (corrected) {
        view.fixDriftBox()->click();
        QCOMPARE(QSettings().value(QStringLiteral("fixDrift")).toBool(), true);
      }
      view.model()->process(toPath(project));
      WAIT_FOR_PHASE(*view.model(), Phase::Done);
      QCOMPARE(texts(*view.resultView(), QStringLiteral("detail")).filter(QStringLiteral("drifts 150 ppm (27 ms by its end)")).size(), 1);
      QFile written(view.model()->outputFile());
      QVERIFY(written.open(QIODevice::ReadOnly));
      // Looks into the saved document itself: the speed change has to be there when the box is
      // ticked, and has to be missing when it isn't.
      QCOMPARE(written.readAll().contains("<timeMap"), corrected);
    }
    QSettings().remove(QStringLiteral("fixDrift"));
  }

  void returnSends() {
    Shoot shoot;
    Harness h(shoot);
    h.finalCut = workspace::Application{QStringLiteral("fcp.desktop"), QStringLiteral("/opt/fcp")};
    // Stops the run from sending by itself, so that the one file opened later can be credited to
    // the key.
    QSettings().setValue(QStringLiteral("autoSend"), false);
    ContentView view(false, h.hooks);
    view.show();
    QTest::keyClick(&view, Qt::Key_Return);  // no report yet: nothing to send
    view.model()->process(shoot.project(true), std::nullopt);
    WAIT_FOR_PHASE(*view.model(), Phase::Done);
    QVERIFY(!view.model()->sent());
    // Puts the focus on a control that has nothing to do with sending: Return must still reach the
    // report's action, and the box must not swallow it.
    view.autoSendBox()->setFocus();
    QTest::keyClick(view.autoSendBox(), Qt::Key_Return);
    QVERIFY(view.model()->sent());
    QCOMPARE(h.opened, QStringList{view.model()->outputFile()});
    QTest::keyClick(view.resultView()->sendButton(), Qt::Key_Enter);
    // Exactly one more than before: if both the focused button and the window acted on the key,
    // the file would be sent twice and this would be 3.
    QCOMPARE(h.opened.size(), 2);
  }
};

// Hands the tests out as a plain QObject, which is all QtTest needs to run them, so the class can
// stay in this source file. That is also why the moc output is included at the end: the class with
// Q_OBJECT is not declared in a header.
std::unique_ptr<QObject> makeViewsTests() { return std::make_unique<ViewsTests>(); }

}  // namespace corvane::app::testing

#include "views_test.moc"
