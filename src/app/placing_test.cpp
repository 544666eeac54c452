// Listening and placing by hand in the window: a clip dragged on the
// timeline lands where it was dropped or on a candidate near it, the keys
// move it by a frame or a millisecond, the tools place it at a candidate,
// and the model writes the saved documents again and takes them back.
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QMouseEvent>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>

#include "app/app_test_support.h"
#include "app/clip_tools.h"
#include "app/model.h"
#include "app/timeline_view.h"
#include "sync/entry.h"

namespace corvane::app::testing {

namespace {

// A recorder from 0 to 60 s, a camera the run placed at 5 s and one it left
// at 10 s, whose sound matched at 30 s and 40 s.
SyncResult refusedShoot() {
  const std::string doc =
      "<fcpxml version=\"1.11\"><resources><format id=\"r1\" frameDuration=\"1/25s\"/>"
      "<asset id=\"r2\" name=\"media\" start=\"0s\" hasAudio=\"1\" src=\"file:///m/media.wav\"/></resources>"
      "<library><event name=\"E\"><project name=\"Scene\"><sequence format=\"r1\"><spine>"
      "<gap offset=\"0s\" duration=\"60s\">"
      "<asset-clip ref=\"r2\" name=\"Recorder\" lane=\"-1\" offset=\"0s\" duration=\"60s\"/>"
      "<asset-clip ref=\"r2\" name=\"Placed\" lane=\"1\" offset=\"5s\" duration=\"10s\"/>"
      "<asset-clip ref=\"r2\" name=\"Left\" lane=\"2\" offset=\"10s\" duration=\"10s\"/>"
      "</gap></spine></sequence></project></event></library></fcpxml>";
  SyncResult result;
  result.project = loadData(doc, std::nullopt).project;
  for (const auto& angle : result.project->angles)
    for (const auto& clip : angle->clips) {
      clip->synced = clip->name != "Left";
      clip->isReference = clip->name == "Recorder";
      if (clip->isReference) result.reference = angle.get();
      if (clip->name == "Left") clip->candidates = {30.0, 40.0};
    }
  return result;
}

TimelineClip* named(const SyncResult& result, const std::string& name) {
  for (const auto& angle : result.project->angles)
    for (const auto& clip : angle->clips)
      if (clip->name == name) return clip.get();
  return nullptr;
}

void mouse(QWidget* widget, QEvent::Type type, QPointF at, Qt::MouseButtons buttons) {
  QMouseEvent event(type, at, widget->mapToGlobal(at), Qt::LeftButton, buttons, Qt::NoModifier);
  QApplication::sendEvent(widget, &event);
}

}  // namespace

class PlacingTests : public QObject {
  Q_OBJECT
 private slots:
  // A clip the run left is dropped where the pointer leaves it, or on a
  // candidate within a few pixels; a clip the run placed does not move.
  void dragLandsWhereDroppedOrOnACandidate() {
    const struct {
      const char* what;
      const char* clip;
      double to;          // where the drag carries its start, seconds
      double lands;       // where it is dropped; NaN for no drop
      double tolerance;   // seconds: a pixel's worth for a free drop
    } cases[] = {
        {"onto a candidate, a few pixels off", "Left", 30.25, 30.0, 0},
        {"onto the other candidate", "Left", 39.8, 40.0, 0},
        {"far from any candidate", "Left", 20.0, 20.0, 0.1},
        {"a clip the run placed", "Placed", 20.0, std::nan(""), 0},
    };
    for (const auto& c : cases) {
      SyncResult result = refusedShoot();
      TimelineView view(result);
      view.setDraggable(&ClipTools::placeable);
      view.resize(800, view.sizeHint().height());
      QSignalSpy dropped(&view, &TimelineView::clipDragged);
      const TimelineClip* clip = named(result, c.clip);
      const QRectF bar = view.barRect(clip);
      const QPointF from = bar.center();
      const QPointF to(from.x() + (c.to - clip->position) * bar.width() / clip->duration, from.y());
      mouse(&view, QEvent::MouseButtonPress, from, Qt::LeftButton);
      mouse(&view, QEvent::MouseMove, (from + to) / 2, Qt::LeftButton);
      mouse(&view, QEvent::MouseMove, to, Qt::LeftButton);
      mouse(&view, QEvent::MouseButtonRelease, to, Qt::NoButton);
      if (std::isnan(c.lands)) {
        QVERIFY2(dropped.isEmpty(), c.what);
        continue;
      }
      QVERIFY2(dropped.size() == 1, c.what);
      QCOMPARE(dropped.at(0).at(0).value<const TimelineClip*>(), clip);
      QVERIFY2(std::abs(dropped.at(0).at(1).toDouble() - c.lands) <= c.tolerance,
               qPrintable(QStringLiteral("%1: %2").arg(QLatin1String(c.what)).arg(dropped.at(0).at(1).toDouble())));
      QVERIFY(!view.dragged());
    }
  }

  // A time and where it is drawn are each other's inverse, so a drop lands
  // on the time under the pointer.
  void secondsAtIsTheInverseOfWhereTimeIsDrawn() {
    SyncResult result = refusedShoot();
    TimelineView view(result);
    view.resize(800, view.sizeHint().height());
    for (const char* name : {"Recorder", "Placed", "Left"}) {
      const TimelineClip* clip = named(result, name);
      QVERIFY(std::abs(view.secondsAt(view.barRect(clip).left()) - clip->position) < 1e-9);
    }
  }

  // ← → move the selected clip by a frame, with Alt by a millisecond; ↑ ↓
  // choose another clip; a clip the run placed is not moved.
  void keysMoveByAFrameOrAMillisecond() {
    SyncResult result = refusedShoot();
    TimelineView view(result);
    view.setDraggable(&ClipTools::placeable);
    view.resize(800, view.sizeHint().height());
    QSignalSpy nudged(&view, &TimelineView::clipNudged);
    view.select(named(result, "Left"));
    QTest::keyClick(&view, Qt::Key_Right);
    QTest::keyClick(&view, Qt::Key_Left, Qt::AltModifier);
    QCOMPARE(nudged.size(), 2);
    QCOMPARE(nudged.at(0).at(1).toInt(), 1);
    QCOMPARE(nudged.at(0).at(2).toInt(), 0);
    QCOMPARE(nudged.at(1).at(1).toInt(), 0);
    QCOMPARE(nudged.at(1).at(2).toInt(), -1);
    // Down: the next clip, Placed on the lane below; it is not moved.
    QTest::keyClick(&view, Qt::Key_Down);
    QCOMPARE(view.selected(), named(result, "Placed"));
    QTest::keyClick(&view, Qt::Key_Right);
    QCOMPARE(nudged.size(), 2);
  }

  // The tools offer a clip left where it was its candidates, and place it at
  // the one chosen; a clip the run placed has none to offer; without a sound
  // device Listen is off and says why.
  void toolsPlaceAtACandidateAndSayThereIsNoSound() {
    SyncResult result = refusedShoot();
    ClipTools tools(result.project->timecode, false);
    QSignalSpy placed(&tools, &ClipTools::placeAt);
    tools.setClip(named(result, "Left"), false);
    QCOMPARE(tools.candidateBox()->count(), 2);
    QCOMPARE(tools.candidateBox()->itemText(1), QStringLiteral("its match at 00:00:40:00"));
    tools.candidateBox()->setCurrentIndex(1);
    tools.placeButton()->click();
    QCOMPARE(placed.size(), 1);
    QCOMPARE(placed.at(0).at(1).toDouble(), 40.0);
    QVERIFY(!tools.listenButton()->isEnabled());
    QCOMPARE(tools.earsLabel()->text(), QStringLiteral("No sound device: listening is off"));
    QVERIFY(!tools.undoButton()->isEnabled());
    tools.setClip(named(result, "Placed"), true);
    QVERIFY(tools.candidateBox()->isHidden());
    QVERIFY(tools.undoButton()->isEnabled());
  }

  // The model places a clip of its result by hand and writes the saved
  // document again with it; undo writes it as the run saved it.
  void modelWritesTheSavedDocumentAgainAndUndoes() {
    Shoot shoot;
    Harness h(shoot);
    h.model->setAutoSend(false);
    h.model->process(shoot.project(true), std::nullopt);
    WAIT_FOR_PHASE(*h.model, Model::Phase::Done);
    const QString file = h.model->outputFile();
    const QByteArray asRun = readFile(file);
    QVERIFY(asRun.contains("Lost: not aligned"));
    const TimelineClip* lost = named(*h.model->result(), "Lost");
    QVERIFY(lost && !lost->synced);
    QSignalSpy changed(h.model.get(), &Model::placementsChanged);

    QCOMPARE(h.model->placeByHand(lost, 12.0), QString());
    QCOMPARE(changed.size(), 1);
    QVERIFY(h.model->canUndoPlacement());
    const QByteArray placed = readFile(file);
    QVERIFY(placed.contains("Lost: placed by hand at 00:00:12:00"));
    QVERIFY(!placed.contains("not aligned"));
    QVERIFY(h.model->placementNews().contains(QStringLiteral("the documents are written again")));

    QCOMPARE(h.model->undoPlacement(), QString());
    QCOMPARE(readFile(file), asRun);
    QVERIFY(!h.model->canUndoPlacement());

    // A clip the run placed is refused, and nothing is written.
    const TimelineClip* a = named(*h.model->result(), "A");
    QVERIFY(h.model->placeByHand(a, 3.0).contains(QStringLiteral("aligned already")));
    QCOMPARE(readFile(file), asRun);
  }
};

std::unique_ptr<QObject> makePlacingTests() { return std::make_unique<PlacingTests>(); }

}  // namespace corvane::app::testing

#include "placing_test.moc"
