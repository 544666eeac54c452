// The timeline above the report: its timecode, its geometry from one lane to
// many and from seconds to hours, hovering and clicking.
#include <QLabel>
#include <QMouseEvent>
#include <QScrollBar>
#include <QTest>

#include "sync/entry.h"
#include "app/app_test_support.h"
#include "app/appearance.h"
#include "app/result_view.h"
#include "app/timeline_view.h"
#include "model/fcp_project.h"

namespace corvane::app::testing {

namespace {

struct ClipSpec {
  std::string name;
  int lane;
  double offset;    // seconds on the input timeline
  double duration;  // seconds
  double moved = 0; // how far the run moved it
  enum { Aligned, Reference, NotAligned } outcome = Aligned;
};

// A finished run made by hand: the clips as given, each with its outcome;
// the reference lane is the one holding the reference clip.
SyncResult shoot(const std::vector<ClipSpec>& clips, const std::string& sequenceAttrs = "") {
  std::string spine;
  auto xmlText = [](const std::string& s) { return QString::fromStdString(s).toHtmlEscaped().toStdString(); };
  for (const ClipSpec& c : clips)
    spine += "<asset-clip ref=\"r2\" name=\"" + xmlText(c.name) + "\" lane=\"" + std::to_string(c.lane) + "\" offset=\"" +
             std::to_string(std::llround(c.offset * 25)) + "/25s\" duration=\"" +
             std::to_string(std::llround(c.duration * 25)) + "/25s\"/>";
  const std::string doc =
      "<fcpxml version=\"1.11\"><resources><format id=\"r1\" frameDuration=\"1/25s\"/>"
      "<asset id=\"r2\" name=\"media\" start=\"0s\" hasAudio=\"1\" src=\"file:///m/media.wav\"/></resources>"
      "<library><event name=\"E\"><project name=\"Scene\"><sequence format=\"r1\" " +
      sequenceAttrs + "><spine><gap offset=\"0s\" duration=\"86400s\">" + spine +
      "</gap></spine></sequence></project></event></library></fcpxml>";
  SyncResult result;
  result.project = loadData(doc, std::nullopt).project;
  for (const auto& angle : result.project->angles)
    for (const auto& clip : angle->clips) {
      const ClipSpec& spec = *std::find_if(clips.begin(), clips.end(), [&](const ClipSpec& c) { return c.name == clip->name; });
      clip->position = clip->originalPosition + spec.moved;
      clip->synced = spec.outcome != ClipSpec::NotAligned;
      clip->isReference = spec.outcome == ClipSpec::Reference;
      if (spec.outcome == ClipSpec::NotAligned) clip->problem = "no reliable audio match";
      if (clip->isReference) result.reference = angle.get();
    }
  return result;
}

const TimelineClip* clipNamed(const SyncResult& result, const std::string& name) {
  for (const auto& angle : result.project->angles)
    for (const auto& clip : angle->clips)
      if (clip->name == name) return clip.get();
  return nullptr;
}

// A recorder on lane -1 and `cameras` cameras on lanes 1, 2, …
SyncResult lanes(int cameras) {
  std::vector<ClipSpec> clips = {{"Recorder", -1, 0, 60, 0, ClipSpec::Reference}};
  for (int i = 1; i <= cameras; ++i) clips.push_back({"Camera " + std::to_string(i), i, double(i % 7), double(20 + i % 11), 1.5});
  return shoot(clips);
}

void hover(QWidget* widget, QPointF at) {
  QMouseEvent move(QEvent::MouseMove, at, widget->mapToGlobal(at), Qt::NoButton, Qt::NoButton, Qt::NoModifier);
  QApplication::sendEvent(widget, &move);
}

}  // namespace

class TimelineTests : public QObject {
  Q_OBJECT
 private slots:
  void timecode_data() {
    QTest::addColumn<double>("seconds");
    QTest::addColumn<qint64>("frameNum");
    QTest::addColumn<qint64>("frameDen");
    QTest::addColumn<double>("start");
    QTest::addColumn<bool>("dropFrame");
    QTest::addColumn<QString>("expected");
    QTest::newRow("zero") << 0.0 << qint64(1) << qint64(25) << 0.0 << false << "00:00:00:00";
    QTest::newRow("hours, minutes, seconds, frames") << 3661.52 << qint64(1) << qint64(25) << 0.0 << false << "01:01:01:13";
    QTest::newRow("from the sequence's start") << 5.0 << qint64(1) << qint64(25) << 3600.0 << false << "01:00:05:00";
    QTest::newRow("before zero") << -1.0 << qint64(1) << qint64(25) << 0.0 << false << "-00:00:01:00";
    QTest::newRow("29.97 counts 30 a second") << 3.0 << qint64(1001) << qint64(30000) << 0.0 << false << "00:00:02:29";
    QTest::newRow("drop frame skips two labels a minute") << 60.06 << qint64(1001) << qint64(30000) << 0.0 << true << "00:01:00;02";
    QTest::newRow("drop frame keeps every tenth minute") << 600.0 << qint64(1001) << qint64(30000) << 0.0 << true << "00:10:00;00";
    QTest::newRow("59.94 drops four") << 60.06 << qint64(1001) << qint64(60000) << 0.0 << true << "00:01:00;04";
    QTest::newRow("no drop frame at 23.976") << 1.001 << qint64(1001) << qint64(24000) << 0.0 << true << "00:00:01:00";
  }
  void timecode() {
    QFETCH(double, seconds);
    QFETCH(qint64, frameNum);
    QFETCH(qint64, frameDen);
    QFETCH(double, start);
    QFETCH(bool, dropFrame);
    QFETCH(QString, expected);
    QCOMPARE(TimelineView::timecode(seconds, {RTime(frameNum, frameDen), start, dropFrame}), expected);
  }

  void timecodeComesFromTheSequence() {
    SyncResult result = shoot({{"Rec", -1, 0, 10, 0, ClipSpec::Reference}, {"A", 1, 0, 5}},
                              "tcStart=\"3600s\" tcFormat=\"DF\"");
    const TimelineView::Timecode tc = result.project->timecode;
    QCOMPARE(tc.start, 3600.0);
    QVERIFY(tc.dropFrame);
    QCOMPARE(tc.frame, RTime(1, 25));
  }

  // Lanes stack as in Final Cut Pro, and a clip with a measured drift
  // carries how far its end is off, for its wedge.
  void lanesStackAsInFinalCut() {
    SyncResult result = lanes(3);
    TimelineClip& drifting = *result.project->angles[1]->clips.front();
    drifting.drift = ClockDrift::fromPpm(125);
    std::vector<int> order;
    std::vector<bool> reference;
    for (const TimelineView::Lane& lane : TimelineView::lanesOf(result)) {
      order.push_back(lane.angle->lane);
      reference.push_back(lane.reference);
      for (const TimelineView::Bar& bar : lane.bars) {
        QCOMPARE(bar.drift.has_value(), bar.clip == &drifting);
        if (bar.drift) QCOMPARE(*bar.drift, 125e-6 * drifting.duration);
      }
    }
    QCOMPARE(order, (std::vector<int>{3, 2, 1, -1}));
    QCOMPARE(reference, (std::vector<bool>{false, false, false, true}));
  }

  // However many lanes, every row shown is inside the view and tall enough
  // to read; beyond what fits, the rows scroll and a selected clip is
  // scrolled into view.
  void manyLanes_data() {
    QTest::addColumn<int>("laneCount");
    QTest::addColumn<bool>("scrolls");
    QTest::newRow("1 lane") << 1 << false;
    QTest::newRow("4 lanes") << 4 << false;
    QTest::newRow("15 lanes") << 15 << false;
    QTest::newRow("30 lanes") << 30 << true;
    QTest::newRow("80 lanes") << 80 << true;
  }
  void manyLanes() {
    QFETCH(int, laneCount);
    QFETCH(bool, scrolls);
    SyncResult result = lanes(std::max(1, laneCount - 1));
    std::vector<TimelineView::Lane> shown = TimelineView::lanesOf(result);
    if (laneCount == 1) shown.erase(shown.begin(), shown.end() - 1);  // the recorder alone
    TimelineView view(shown, result.project->timecode);
    view.resize(600, view.sizeHint().height());
    view.show();
    QCOMPARE(view.height(), view.minimumSizeHint().height());
    QVERIFY(view.rowHeight() >= 13);
    QVERIFY(view.rowHeight() <= 26);
    QCOMPARE(!view.scrollBar()->isHidden(), scrolls);
    QVERIFY(view.height() <= 250);  // a bounded height, whatever the number of lanes
    int visible = 0;
    for (const TimelineView::Lane& lane : shown) {
      const QRectF bar = view.barRect(lane.bars.front().clip);
      if (bar.isNull()) continue;
      ++visible;
      QVERIFY(QRectF(view.rect()).contains(bar));
      QVERIFY(bar.left() > view.labelColumn().right());
    }
    QCOMPARE(visible == int(shown.size()), !scrolls);
    const TimelineClip* lowest = shown.back().bars.front().clip;
    view.select(lowest);
    QVERIFY(!view.barRect(lowest).isNull());
    QCOMPARE(view.selected(), lowest);
  }

  // A five-second clip beside a twelve-hour recording: both drawn, the short
  // one still wide enough to see and to hover, the ruler in whole hours with
  // labels that do not touch.
  void secondsBesideHours() {
    SyncResult result = shoot({{"Long night", -1, 0, 12 * 3600, 0, ClipSpec::Reference},
                               {"Slate", 1, 6 * 3600, 5, -2}});
    TimelineView view(result);
    view.resize(600, view.sizeHint().height());
    view.show();
    const QRectF slate = view.barRect(clipNamed(result, "Slate"));
    const QRectF night = view.barRect(clipNamed(result, "Long night"));
    QVERIFY(slate.width() >= 3);
    QVERIFY(night.width() > 400);
    QVERIFY(QRectF(view.rect()).contains(night));
    QVERIFY(night.contains(QPointF(slate.center().x(), night.center().y())));
    hover(&view, slate.center() + QPointF(3, 0));  // just beside it still counts
    QVERIFY(view.hoverCard()->isVisible());
    QVERIFY(view.hoverCard()->text().startsWith(QStringLiteral("Slate\n")));

    const QFontMetrics fm(textFont(TextStyle::Callout));
    double lastRight = -1;
    int labels = 0;
    for (const TimelineView::Tick& tick : view.ticks()) {
      if (tick.label.isEmpty()) continue;
      ++labels;
      QVERIFY2(tick.label.endsWith(QStringLiteral(":00:00:00")), qPrintable(tick.label));
      QVERIFY(tick.x - fm.horizontalAdvance(tick.label) / 2.0 > lastRight);
      lastRight = tick.x + fm.horizontalAdvance(tick.label) / 2.0;
    }
    QVERIFY(labels >= 3);
  }

  void movedClipsShowWhereTheyWere() {
    SyncResult result = shoot({{"Rec", -1, 0, 60, 0, ClipSpec::Reference},
                               {"Moved", 1, 10, 20, 8},
                               {"Still", 2, 10, 20, 0},
                               {"Lost", 3, 10, 20, 0, ClipSpec::NotAligned}});
    TimelineView view(result);
    view.resize(600, view.sizeHint().height());
    const QRectF before = view.originalRect(clipNamed(result, "Moved"));
    const QRectF after = view.barRect(clipNamed(result, "Moved"));
    QVERIFY(!before.isNull());
    QCOMPARE(before.width(), after.width());
    QVERIFY(qAbs(after.left() - before.left() - 8 * (after.width() / 20)) < 1);
    for (const char* unmoved : {"Rec", "Still", "Lost"}) QVERIFY(view.originalRect(clipNamed(result, unmoved)).isNull());
  }

  // What hovering says, in plain text: names from a document are shown as
  // they are, markup included.
  void hoverCard_data() {
    QTest::addColumn<QString>("clip");
    QTest::addColumn<double>("drift");  // 0 for none measured
    QTest::addColumn<QString>("card");
    QTest::addColumn<int>("reason");  // a ConfidenceReason
    const int none = int(ConfidenceReason::none);
    QTest::newRow("aligned") << "<b>Cam</b> & co" << 0.0 << "<b>Cam</b> & co\nshifted by +1.50 s\nstarts at 00:00:11:12\nmedium confidence" << none;
    QTest::newRow("reference") << "Rec" << 0.0 << "Rec\nreference\nstarts at 00:00:00:00" << none;
    QTest::newRow("not aligned") << "Lost" << 0.0 << "Lost\nnot aligned: no reliable audio match\nstarts at 00:00:20:00" << none;
    QTest::newRow("with drift") << "<b>Cam</b> & co" << 0.04
                                << "<b>Cam</b> & co\nshifted by +1.50 s\nstarts at 00:00:11:12\ndrifts by +0.040 s over its length\nmedium confidence"
                                << none;
    QTest::newRow("medium, and why") << "<b>Cam</b> & co" << 0.0
                                     << "<b>Cam</b> & co\nshifted by +1.50 s\nstarts at 00:00:11:12\nmedium confidence: a short clip, matched whole only"
                                     << int(ConfidenceReason::shortClip);
  }
  void hoverCard() {
    QFETCH(QString, clip);
    QFETCH(double, drift);
    QFETCH(QString, card);
    QFETCH(int, reason);
    SyncResult result = shoot({{"Rec", -1, 0, 60, 0, ClipSpec::Reference},
                               {"<b>Cam</b> & co", 1, 10, 20, 1.5},
                               {"Lost", 2, 20, 10, 0, ClipSpec::NotAligned}});
    std::vector<TimelineView::Lane> lanes = TimelineView::lanesOf(result);
    for (auto& lane : lanes)
      for (auto& bar : lane.bars)
        if (drift != 0 && q(bar.clip->name) == clip) bar.drift = drift;
    TimelineView view(lanes, result.project->timecode);
    view.resize(600, view.sizeHint().height());
    view.show();
    const TimelineClip* hovered = clipNamed(result, u8(clip));
    const_cast<TimelineClip*>(hovered)->confidence = Confidence::medium;  // as the run rates a placed clip
    const_cast<TimelineClip*>(hovered)->confidenceReason = ConfidenceReason(reason);
    hover(&view, view.barRect(hovered).center());
    QLabel* shown = view.hoverCard();
    QVERIFY(shown->isVisible());
    QCOMPARE(shown->textFormat(), Qt::PlainText);
    QCOMPARE(shown->text(), card);
    hover(&view, QPointF(view.labelColumn().center().x(), 2));  // the ruler: no clip
    QVERIFY(!shown->isVisible());
  }

  void clickingABarSelectsItsLine() {
    Shoot files;
    Harness h(files);
    SyncResult result = shoot({{"Rec", -1, 0, 60, 0, ClipSpec::Reference}, {"A", 1, 10, 20, 1.5}, {"B", 2, 30, 20, -2}});
    ResultView view(h.model.get(), result);
    view.resize(600, 600);
    view.show();
    QVERIFY(QTest::qWaitForWindowExposed(&view));
    TimelineView* timeline = view.timeline();
    const TimelineClip* a = clipNamed(result, "A");
    const TimelineClip* b = clipNamed(result, "B");
    QTest::mouseClick(timeline, Qt::LeftButton, {}, timeline->barRect(a).center().toPoint());
    QCOMPARE(view.selectedClip(), a);
    QVERIFY(view.rowOf(a)->isSelected());
    QCOMPARE(timeline->selected(), a);
    // The list answers the other way, and one line is selected at a time.
    QTest::mouseClick(view.rowOf(b), Qt::LeftButton);
    QCOMPARE(timeline->selected(), b);
    QVERIFY(!view.rowOf(a)->isSelected());
    QVERIFY(view.rowOf(b)->isSelected());
    // A click beside every bar changes nothing.
    QTest::mouseClick(timeline, Qt::LeftButton, {}, QPoint(timeline->width() - 2, timeline->height() - 2));
    QCOMPARE(view.selectedClip(), b);
  }

  // Every label of the report shows its text as it is: names of lanes,
  // clips and files come from the document.
  void reportTextIsPlain() {
    Shoot files;
    Harness h(files);
    SyncResult result = shoot({{"<i>Rec</i>", -1, 0, 60, 0, ClipSpec::Reference}, {"A &amp; B", 1, 10, 20, 1.5}});
    result.warnings = {"<b>missing</b> file: <a.mov>"};
    ResultView view(h.model.get(), result);
    int labels = 0;
    for (QLabel* label : view.findChildren<QLabel*>()) {
      if (label->text().isEmpty()) continue;
      ++labels;
      QVERIFY2(label->textFormat() == Qt::PlainText, qPrintable(label->text()));
    }
    QVERIFY(labels >= 4);  // summary, two headings, the warning
    QStringList all;
    for (QLabel* label : view.findChildren<QLabel*>()) all << label->text();
    QVERIFY(all.contains(QStringLiteral("<b>missing</b> file: <a.mov>")));
    QVERIFY(all.contains(QStringLiteral("<i>Rec</i>  — reference")));
  }
};

std::unique_ptr<QObject> makeTimelineTests() { return std::make_unique<TimelineTests>(); }

}  // namespace corvane::app::testing

#include "timeline_view_test.moc"
