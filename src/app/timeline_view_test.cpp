// The timeline above the report: its timecode, its geometry from one lane to
// many and from seconds to hours, hovering and clicking.
#include <QLabel>
#include <QMouseEvent>
#include <QImage>
#include <QRegularExpression>
#include <QScrollBar>
#include <QToolButton>
#include <QWheelEvent>
#include <QTest>

#include "sync/entry.h"
#include "app/app_test_support.h"
#include "app/appearance.h"
#include "app/result_view.h"
#include "app/time_scale.h"
#include "app/timeline_view.h"
#include "audio/envelope.h"
#include "model/fcp_project.h"

namespace corvane::app::testing {

namespace {

// Names must be unique within a test, because shoot() finds each parsed clip's spec by name. The
// offset is where the document puts the clip; its final position is that plus moved.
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

// The pointer belongs to the result's project, so the result has to stay alive while it is used.
// An unknown name gives null.
const TimelineClip* clipNamed(const SyncResult& result, const std::string& name) {
  for (const auto& angle : result.project->angles)
    for (const auto& clip : angle->clips)
      if (clip->name == name) return clip.get();
  return nullptr;
}

// A recorder on lane -1 and `cameras` cameras on lanes 1, 2, …
SyncResult lanes(int cameras) {
  std::vector<ClipSpec> clips = {{"Recorder", -1, 0, 60, 0, ClipSpec::Reference}};
  // Offsets and lengths vary so the bars differ: Camera 3 starts at 3 s and lasts 23 s, while
  // Camera 7 starts at 0 and lasts 27 s. Each one is moved by 1.5 s.
  for (int i = 1; i <= cameras; ++i) clips.push_back({"Camera " + std::to_string(i), i, double(i % 7), double(20 + i % 11), 1.5});
  return shoot(clips);
}

// The envelope of `seconds` of soft noise at 8 kHz with one loud click at
// `click` seconds.
std::shared_ptr<const audio::Envelope> clickAt(double seconds, double click) {
  std::vector<float> samples(size_t(seconds * 8000));
  uint32_t seed = 7;
  for (float& v : samples) {
    seed = seed * 1664525 + 1013904223;
    v = 0.03f * (float(seed >> 8) / float(1 << 24) - 0.5f);
  }
  samples[size_t(click * 8000)] = 0.9f;
  audio::EnvelopeMaker maker(8000);
  maker.add(samples);
  return std::make_shared<const audio::Envelope>(maker.finish());
}

// The column of `bar` whose waveform reaches furthest from its centre line:
// where its darkest pixels go highest.
int loudestColumn(const QImage& image, const QRectF& bar) {
  int best = -1, bestReach = 0;
  const int mid = int(bar.center().y());
  for (int x = int(std::ceil(bar.left())) + 1; x < int(bar.right()) - 1; ++x) {
    int reach = 0;
    for (int y = int(bar.top()) + 1; y < mid; ++y)
      if (qGray(image.pixel(x, y)) < qGray(image.pixel(x, int(bar.top()) + 1)) - 30) {
        reach = mid - y;
        break;
      }
    if (reach > bestReach) best = x, bestReach = reach;
  }
  return best;
}

void wheel(QWidget* widget, QPointF at, QPoint delta, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
  QWheelEvent event(at, widget->mapToGlobal(at), QPoint(), delta, Qt::NoButton, modifiers, Qt::NoScrollPhase, false);
  QApplication::sendEvent(widget, &event);
}

// Delivers the move straight to the widget and returns once it is handled, so the card can be
// checked at once and the real pointer plays no part.
void hover(QWidget* widget, QPointF at) {
  QMouseEvent move(QEvent::MouseMove, at, widget->mapToGlobal(at), Qt::NoButton, Qt::NoButton, Qt::NoModifier);
  QApplication::sendEvent(widget, &move);
}

}  // namespace

class TimelineTests : public QObject {
  Q_OBJECT
 private slots:
  // Zooming about the pointer keeps the time under it where it was, at
  // every depth, wherever the pointer is; the view stays within its limits.
  void scaleZoomsAboutThePointer_data() {
    QTest::addColumn<double>("factor");
    QTest::addColumn<double>("x");
    QTest::newRow("in at the left edge") << 4.0 << 100.0;
    QTest::newRow("in at the middle") << 10.0 << 700.0;
    QTest::newRow("in near the right edge") << 2.5 << 1299.0;
    QTest::newRow("in by a tenth") << 1.1 << 333.3;
    QTest::newRow("out, from deep in") << 0.5 << 512.0;
  }
  void scaleZoomsAboutThePointer() {
    QFETCH(double, factor);
    QFETCH(double, x);
    TimeScale scale(3600, 3600 + 12 * 3600.0);  // a day's recorder, from one hour
    scale.setPixels(100, 1200);
    QVERIFY(scale.fitted());
    if (factor < 1) scale.show(3600 + 5000, 3600 + 5000.01);
    // Step by step from the whole day down to the narrowest view, and out.
    for (int k = 0; k < 40; ++k) {
      const double before = scale.seconds(x);
      const double span = scale.viewTo() - scale.viewFrom();
      scale.zoom(factor, x);
      const double after = scale.viewTo() - scale.viewFrom();
      QVERIFY(after >= TimeScale::kMinSpan - 1e-8);
      QVERIFY(scale.viewFrom() >= scale.extentFrom() && scale.viewTo() <= scale.extentTo() + 1e-6);
      // Unless a limit stopped it: the narrowest view, or an end of the whole.
      const bool held = std::abs(after * factor - span) > 1e-9 * span || scale.viewFrom() == scale.extentFrom() ||
                        scale.viewTo() == scale.extentTo();
      if (!held) QVERIFY2(std::abs(scale.seconds(x) - before) < 1e-6 * span + 1e-9, qPrintable(QString::number(k)));
      QCOMPARE(scale.seconds(scale.x(before)), before);
    }
    if (std::pow(factor, 40) * TimeScale::kMinSpan > 43200)
      QVERIFY(std::abs(scale.viewTo() - scale.viewFrom() - TimeScale::kMinSpan) < 1e-8);
    else if (factor < 1)
      QVERIFY(scale.fitted());
  }

  void scaleLimits() {
    TimeScale scale(10, 70);
    scale.setPixels(0, 600);
    // Out beyond the whole: the whole, however far.
    scale.zoom(0.01, 300);
    QVERIFY(scale.fitted());
    QCOMPARE(scale.viewFrom(), 10.0);
    // In at the very start, then panning before it: held at the start.
    scale.zoom(100, 0);
    QCOMPARE(scale.viewFrom(), 10.0);
    QCOMPARE(scale.viewTo(), 10.6);
    scale.pan(-1e6);
    QCOMPARE(scale.viewFrom(), 10.0);
    scale.pan(300);  // half the width: 0.3 s later
    QCOMPARE(scale.viewFrom(), 10.3);
    scale.pan(1e9);
    QCOMPARE(scale.viewTo(), 70.0);
    QVERIFY(std::abs(scale.viewTo() - scale.viewFrom() - 0.6) < 1e-9);
    // Showing a clip's few milliseconds, and less than the narrowest.
    scale.show(40.001, 40.004);
    QCOMPARE(scale.viewFrom(), 40.001);
    scale.show(40.0, 40.0);
    QVERIFY(std::abs(scale.viewTo() - scale.viewFrom() - TimeScale::kMinSpan) < 1e-9);
    QVERIFY(std::abs((scale.viewTo() + scale.viewFrom()) / 2 - 40.0) < 1e-9);
    // Nonsense changes nothing.
    const double from = scale.viewFrom();
    scale.zoom(std::nan(""), 10);
    scale.zoom(0, 10);
    scale.pan(std::nan(""));
    scale.show(std::nan(""), 3);
    QCOMPARE(scale.viewFrom(), from);
    // An empty extent still spans the narrowest view; a fitted scale stays
    // fitted when its extent grows, a zoomed one stays where it was.
    TimeScale empty(5, 5);
    QCOMPARE(empty.extentTo() - empty.extentFrom(), TimeScale::kMinSpan);
    scale.setExtent(0, 100);
    QCOMPARE(scale.viewFrom(), from);
    scale.fit();
    scale.setExtent(0, 200);
    QVERIFY(scale.fitted());
  }

  // The ruler: whole timecodes while a second or more fits a label, then
  // frames, then milliseconds; every major step a whole number of minor
  // ones; labels never closer than they are wide.
  void rulerSteps_data() {
    QTest::addColumn<double>("span");  // seconds across 1200 pixels
    QTest::addColumn<double>("frame");
    QTest::addColumn<int>("unit");
    QTest::addColumn<double>("major");
    QTest::newRow("a day") << 86400.0 << 0.04 << int(TimeScale::Unit::seconds) << 10800.0;
    QTest::newRow("a minute") << 60.0 << 0.04 << int(TimeScale::Unit::seconds) << 10.0;
    QTest::newRow("ten seconds") << 10.0 << 0.04 << int(TimeScale::Unit::seconds) << 1.0;
    QTest::newRow("four seconds") << 4.0 << 0.04 << int(TimeScale::Unit::frames) << 0.4;
    QTest::newRow("two seconds at 29.97") << 2.0 << 1001 / 30000.0 << int(TimeScale::Unit::frames) << 1001 / 30000.0 * 10;
    QTest::newRow("half a second") << 0.5 << 0.04 << int(TimeScale::Unit::frames) << 0.08;
    QTest::newRow("a tenth") << 0.1 << 0.04 << int(TimeScale::Unit::milliseconds) << 0.01;
    QTest::newRow("beyond a day") << 2e6 << 0.04 << int(TimeScale::Unit::seconds) << 345600.0;
    QTest::newRow("four milliseconds") << 0.004 << 0.04 << int(TimeScale::Unit::milliseconds) << 0.0005;
  }
  void rulerSteps() {
    QFETCH(double, span);
    QFETCH(double, frame);
    QFETCH(int, unit);
    QFETCH(double, major);
    TimeScale scale(0, 5e6);
    scale.setPixels(0, 1200);
    scale.show(1000, 1000 + span);
    const double label = 110;
    const TimeScale::Step step = scale.step(label, frame);
    QCOMPARE(int(step.unit), unit);
    QVERIFY2(std::abs(step.major - major) < 1e-9, qPrintable(QString::number(step.major)));
    QVERIFY(step.major / scale.secondsPerPixel() >= label);
    const double ratio = step.major / step.minor;
    QVERIFY(std::abs(ratio - std::round(ratio)) < 1e-9);
    QVERIFY(step.minor == step.major || step.minor / scale.secondsPerPixel() >= 5);
    // The ticks fall on round times of the clock (here from 01:00:00:00),
    // cover the view, and their labelled ones are a major step apart.
    const std::vector<TimeScale::Tick> ticks = scale.ticks(step, 3600);
    QVERIFY(!ticks.empty());
    QVERIFY(ticks.front().seconds >= scale.viewFrom() - 1e-9 && ticks.back().seconds <= scale.viewTo() + 1e-9);
    QVERIFY(ticks.front().seconds - scale.viewFrom() < step.minor + 1e-9);
    double lastMajor = std::nan("");
    for (const TimeScale::Tick& t : ticks) {
      const double count = (t.seconds + 3600) / step.minor;
      QVERIFY(std::abs(count - std::round(count)) < 1e-6);
      if (!t.major) continue;
      if (!std::isnan(lastMajor)) QVERIFY(std::abs(t.seconds - lastMajor - step.major) < 1e-6);
      lastMajor = t.seconds;
    }
  }

  void timecode_data() {
    QTest::addColumn<double>("seconds");
    QTest::addColumn<qint64>("frameNum");
    QTest::addColumn<qint64>("frameDen");
    QTest::addColumn<double>("start");
    QTest::addColumn<bool>("dropFrame");
    QTest::addColumn<QString>("expected");
    QTest::newRow("zero") << 0.0 << qint64(1) << qint64(25) << 0.0 << false << "00:00:00:00";
    // The fraction is 0.52 s, and 0.52 × 25 gives frame 13.
    QTest::newRow("hours, minutes, seconds, frames") << 3661.52 << qint64(1) << qint64(25) << 0.0 << false << "01:01:01:13";
    QTest::newRow("from the sequence's start") << 5.0 << qint64(1) << qint64(25) << 3600.0 << false << "01:00:05:00";
    QTest::newRow("before zero") << -1.0 << qint64(1) << qint64(25) << 0.0 << false << "-00:00:01:00";
    // 3 s holds 89.91 frames of 1001/30000 s. The last whole one is 89, which is 2 × 30 + 29.
    QTest::newRow("29.97 counts 30 a second") << 3.0 << qint64(1001) << qint64(30000) << 0.0 << false << "00:00:02:29";
    // 60.06 s is exactly 1800 frames. Labels 00 and 01 are skipped at the first minute, so that
    // frame reads 02.
    QTest::newRow("drop frame skips two labels a minute") << 60.06 << qint64(1001) << qint64(30000) << 0.0 << true << "00:01:00;02";
    // 600 s holds 17982 whole frames. Nine minutes skip two labels each, and 17982 + 18 = 18000
    // reads as ten minutes sharp.
    QTest::newRow("drop frame keeps every tenth minute") << 600.0 << qint64(1001) << qint64(30000) << 0.0 << true << "00:10:00;00";
    QTest::newRow("59.94 drops four") << 60.06 << qint64(1001) << qint64(60000) << 0.0 << true << "00:01:00;04";
    // 1.001 s is 24 frames at this rate. The drop-frame flag is set, yet the label keeps its colon
    // and skips nothing.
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
    QTest::newRow("14 lanes") << 14 << false;
    QTest::newRow("15 lanes") << 15 << true;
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
    // At this scale five seconds come to less than a tenth of a pixel, so the width comes from the
    // minimum alone.
    QVERIFY(slate.width() >= 3);
    QVERIFY(night.width() > 400);
    QVERIFY(QRectF(view.rect()).contains(night));
    QVERIFY(night.contains(QPointF(slate.center().x(), night.center().y())));
    // A 3-pixel bar reaches only 1.5 from its centre, but its hover area is widened to 9 and so
    // reaches 4.5.
    hover(&view, slate.center() + QPointF(3, 0));  // just beside it still counts
    QVERIFY(view.hoverCard()->isVisible());
    QVERIFY(view.hoverCard()->text().startsWith(QStringLiteral("Slate\n")));

    const QFontMetrics fm(textFont(TextStyle::Callout));
    // Starting at -1 also makes the first label stay inside the left edge of the view.
    double lastRight = -1;
    int labels = 0;
    for (const TimelineView::Tick& tick : view.ticks()) {
      if (tick.label.isEmpty()) continue;
      ++labels;
      QVERIFY2(tick.label.endsWith(QStringLiteral(":00:00:00")), qPrintable(tick.label));
      // Takes each label as centred on its tick, half its width to either side, and requires it to
      // begin after the previous one ends.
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
    // The view is never shown here, so this also relies on the geometry being right for a hidden
    // widget.
    view.resize(600, view.sizeHint().height());
    const QRectF before = view.originalRect(clipNamed(result, "Moved"));
    const QRectF after = view.barRect(clipNamed(result, "Moved"));
    QVERIFY(!before.isNull());
    QCOMPARE(before.width(), after.width());
    // The bar lasts 20 s, so a twentieth of its width is one second in pixels, and the outline
    // must lie 8 of those to the left.
    QVERIFY(qAbs(after.left() - before.left() - 8 * (after.width() / 20)) < 1);
    // Each is empty for its own reason: Rec is the reference, Still moved less than a pixel, and
    // Lost was not synced.
    for (const char* unmoved : {"Rec", "Still", "Lost"}) QVERIFY(view.originalRect(clipNamed(result, unmoved)).isNull());
  }

  // Each bar draws its clip's waveform: a click shows in the pixel column
  // of its time on the timeline, whatever the zoom, in the reference's lane
  // and a camera's, so that two lanes' peaks line up where they are in sync.
  void waveformShowsAClickWhereItIs_data() {
    QTest::addColumn<double>("span");  // seconds across the view, about the click
    QTest::addColumn<bool>("dark");
    for (bool dark : {false, true}) {
      const char* theme = dark ? ", dark" : "";
      QTest::addRow("everything%s", theme) << 0.0 << dark;
      QTest::addRow("a few seconds%s", theme) << 3.0 << dark;
      QTest::addRow("a tenth%s", theme) << 0.1 << dark;
      QTest::addRow("ten milliseconds%s", theme) << 0.01 << dark;
    }
  }
  void waveformShowsAClickWhereItIs() {
    QFETCH(double, span);
    QFETCH(bool, dark);
    SyncResult result = shoot({{"Rec", -1, 0, 60, 0, ClipSpec::Reference}, {"Cam", 1, 10, 20, 3}});
    // The recorder hears the click at 21.5 s; the camera, placed at 13 s,
    // 8.5 s into its file.
    const double click = 21.5;
    for (const auto& angle : result.project->angles)
      for (const auto& clip : angle->clips)
        clip->envelope = clickAt(clip->duration, click - clip->position);
    TimelineView view(result);
    if (dark) {
      QPalette palette = view.palette();
      palette.setColor(QPalette::Window, QColor(0x1e, 0x1e, 0x1e));
      palette.setColor(QPalette::WindowText, QColor(0xe8, 0xe8, 0xe8));
      palette.setColor(QPalette::Highlight, QColor(0x0a, 0x84, 0xff));
      view.setPalette(palette);
    }
    view.resize(1000, view.sizeHint().height());
    if (span > 0) view.showTime(click - span / 2, click + span / 2);
    const QImage image = view.grab().toImage();
    const double x = view.scale().x(click);
    // At the deepest zooms a 2 ms bin is wider than a pixel: the click's
    // column is one of the bin's.
    const double slack = std::max(1.5, audio::Envelope::kBinSeconds / view.scale().secondsPerPixel() + 1);
    for (const char* name : {"Rec", "Cam"}) {
      const QRectF bar = view.barRect(clipNamed(result, name)).intersected(QRectF(view.scale().left(), 0, view.scale().width(), view.height()));
      const int column = loudestColumn(image, bar);
      QVERIFY2(column >= x - slack && column <= x + slack,
               qPrintable(QStringLiteral("%1: loudest at %2, the click at %3").arg(name).arg(column).arg(x)));
    }
  }

  // The wheel with Ctrl zooms about the pointer; without it, once zoomed,
  // it pans; the keys and the fit button do the same.
  void zoomAndPanByWheelKeysAndButton() {
    SyncResult result = lanes(3);
    TimelineView view(result);
    view.resize(900, view.sizeHint().height());
    QVERIFY(view.scale().fitted());
    QVERIFY(!view.fitButton()->isEnabled());
    QVERIFY(!view.timeScrollBar()->isEnabled());
    const QPointF at(view.scale().left() + 0.3 * view.scale().width(), view.barRect(clipNamed(result, "Recorder")).center().y());
    const double under = view.scale().seconds(at.x());
    for (int k = 0; k < 12; ++k) wheel(&view, at, QPoint(0, 120), Qt::ControlModifier);
    QVERIFY(!view.scale().fitted());
    QVERIFY(std::abs(view.scale().seconds(at.x()) - under) < 1e-6);
    QVERIFY(view.fitButton()->isEnabled());
    QVERIFY(view.timeScrollBar()->isEnabled());
    // A notch down pans a tenth of the view later.
    const double from = view.scale().viewFrom(), span = view.scale().viewTo() - from;
    wheel(&view, at, QPoint(0, -120));
    QVERIFY(std::abs(view.scale().viewFrom() - from - span / 10) < 1e-6 * span);
    // The scroll bar pans as well.
    view.timeScrollBar()->setValue(view.timeScrollBar()->minimum());
    QCOMPARE(view.scale().viewFrom(), view.scale().extentFrom());
    // Keys: `-` doubles the span about the middle, `+` halves it, the
    // arrows pan, `0` shows everything.
    view.setFocus();
    QTest::keyClick(&view, Qt::Key_Minus);
    QVERIFY(std::abs(view.scale().viewTo() - view.scale().viewFrom() - 2 * span) < 1e-6 * span);
    QTest::keyClick(&view, Qt::Key_Plus);
    QVERIFY(std::abs(view.scale().viewTo() - view.scale().viewFrom() - span) < 1e-6 * span);
    const double before = view.scale().viewFrom();
    QTest::keyClick(&view, Qt::Key_Right);
    QVERIFY(view.scale().viewFrom() > before);
    QTest::keyClick(&view, Qt::Key_0);
    QVERIFY(view.scale().fitted());
    // And the button, after a drag on empty space that panned.
    QTest::keyClick(&view, Qt::Key_Plus);
    QTest::keyClick(&view, Qt::Key_Plus);
    const QRectF empty = view.barRect(clipNamed(result, "Camera 1"));
    const QPoint start(int(view.scale().left() + view.scale().width() / 2), int(empty.top()) - 2);
    const double was = view.scale().viewFrom();
    QTest::mousePress(&view, Qt::LeftButton, {}, start);
    QMouseEvent drag(QEvent::MouseMove, QPointF(start - QPoint(50, 0)), view.mapToGlobal(QPointF(start - QPoint(50, 0))),
                     Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(&view, &drag);
    QTest::mouseRelease(&view, Qt::LeftButton, {}, start - QPoint(50, 0));
    QVERIFY(std::abs(view.scale().viewFrom() - was - 50 * view.scale().secondsPerPixel()) < 1e-6);
    view.fitButton()->click();
    QVERIFY(view.scale().fitted());
  }

  // Double-clicking a clip zooms to it, with the reference's row in view;
  // from there the wheel goes down to a few milliseconds, and the ruler
  // counts frames, then milliseconds.
  void doubleClickZoomsToTheClip() {
    SyncResult few = lanes(3);
    TimelineView small(few);
    small.resize(900, small.sizeHint().height());
    const TimelineClip* second = clipNamed(few, "Camera 2");
    QTest::mouseDClick(&small, Qt::LeftButton, {}, small.barRect(second).center().toPoint());
    QVERIFY(small.barRect(second).width() > 0.85 * small.scale().width());
    QCOMPARE(small.selected(), second);

    // Among twenty lanes, Enter on the selected clip does the same, and
    // brings the reference's row (the lowest) into view beside it.
    SyncResult result = lanes(20);
    TimelineView view(result);
    view.resize(900, view.sizeHint().height());
    const TimelineClip* camera = clipNamed(result, "Camera 3");
    QVERIFY(view.barRect(clipNamed(result, "Recorder")).isNull());
    view.select(camera);
    view.setFocus();
    QTest::keyClick(&view, Qt::Key_Return);
    const QRectF bar = view.barRect(camera);
    QVERIFY(bar.width() > 0.85 * view.scale().width());
    QVERIFY2(bar.left() >= view.scale().left() && bar.right() <= view.scale().left() + view.scale().width() + 1,
             qPrintable(QStringLiteral("%1 %2 %3 %4 %5 %6").arg(bar.left()).arg(bar.right()).arg(view.scale().left()).arg(view.scale().width()).arg(view.scale().viewFrom()).arg(view.scale().viewTo())));
    QVERIFY(!view.barRect(clipNamed(result, "Recorder")).isNull());
    QCOMPARE(view.selected(), camera);

    const auto labels = [&] {
      QStringList out;
      for (const TimelineView::Tick& t : view.ticks())
        if (!t.label.isEmpty()) out << t.label;
      return out;
    };
    view.showTime(camera->position + 1, camera->position + 1.6);
    QVERIFY2(!labels().filter(QRegularExpression(QStringLiteral("^00:00:\\d\\d:\\d\\d$"))).isEmpty(), qPrintable(labels().join(' ')));
    const QPointF at(view.scale().left() + 100, bar.center().y());
    for (int k = 0; k < 60; ++k) wheel(&view, at, QPoint(0, 120), Qt::ControlModifier);
    QVERIFY(std::abs(view.scale().viewTo() - view.scale().viewFrom() - TimeScale::kMinSpan) < 1e-9);
    const QStringList deep = labels();
    QVERIFY2(deep.size() >= 2 && deep.filter(QStringLiteral(" ms")).size() >= 1, qPrintable(deep.join(" | ")));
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
    // The click passes through the timeline's signal to the report, so the checks below cover both
    // the timeline's own mark and the selected line of the list.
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
    // Both names would look different if read as rich text: the tags would vanish and &amp; would
    // turn into a plain &.
    SyncResult result = shoot({{"<i>Rec</i>", -1, 0, 60, 0, ClipSpec::Reference}, {"A &amp; B", 1, 10, 20, 1.5}});
    result.warnings = {"<b>missing</b> file: <a.mov>"};
    ResultView view(h.model.get(), result);
    int labels = 0;
    for (QLabel* label : view.findChildren<QLabel*>()) {
      // Labels without text are skipped, so they neither need a format nor count towards the
      // minimum below.
      if (label->text().isEmpty()) continue;
      ++labels;
      QVERIFY2(label->textFormat() == Qt::PlainText, qPrintable(label->text()));
    }
    // Guards against passing with nothing checked, should the report come up without its labels.
    QVERIFY(labels >= 4);  // summary, two headings, the warning
    QStringList all;
    for (QLabel* label : view.findChildren<QLabel*>()) all << label->text();
    QVERIFY(all.contains(QStringLiteral("<b>missing</b> file: <a.mov>")));
    // The lane heading is matched whole, which shows that the tags reach the label unchanged.
    QVERIFY(all.contains(QStringLiteral("<i>Rec</i>  — reference")));
  }
};

// Returns a plain QObject, so a caller can run the tests without seeing the class, which is
// defined only here.
std::unique_ptr<QObject> makeTimelineTests() { return std::make_unique<TimelineTests>(); }

}  // namespace corvane::app::testing

#include "timeline_view_test.moc"
