/*
 * Lays a sync result's clips out as bars in rows, one row per lane, and turns mouse input into
 * selection, panning, playhead moves and the start of a clip drag. Rows and columns are worked out
 * afresh from the lane count, the widget's size and the scroll positions, so painting and hit
 * testing share one geometry. Horizontal places come from the time scale, and scaleChanged brings
 * the time scroll bar and fit button into line with it. Bars point at clips they do not own, and
 * hover and selection are pointers too, so the lanes and the project must outlive their use here.
 */
#include "app/timeline_view.h"

#include <algorithm>
#include <cmath>

#include <QEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QScrollBar>
#include <QStyle>
#include <QToolButton>
#include <QToolTip>

#include "app/appearance.h"
#include "app/qt_text.h"
#include "base/l10n.h"
#include "base/numeric.h"
#include "sync/sync_result.h"

namespace corvane::app {

namespace {

constexpr int kMaxRow = 26;       // a row's height with few lanes…
constexpr int kMinRow = 13;       // …and the least it shrinks to with many
constexpr int kRowsBudget = 182;  // the rows' height before they scroll (14 lanes at kMinRow)
constexpr double kMinBar = 3;     // a clip is never drawn thinner than this, however short
constexpr double kMinHit = 9;     // nor harder to hover than this
constexpr int kPlotGap = 10;      // between the lane names and the bars
constexpr int kRightPad = 10;     // room for the last tick's label and a bar's minimum width
// The scroll bar counts in whole numbers, so a place in the extent is held as a share of this:
// 25000 is a quarter of the way in.
constexpr int kTimeSteps = 100000;   // the time scroll bar's range

}  // namespace

// Keeps bare pointers to the project's angles and clips, so the project must stay alive as long as
// the lanes do. The sort is stable: angles with the same lane number keep the project's order.
std::vector<TimelineView::Lane> TimelineView::lanesOf(const SyncResult& result) {
  std::vector<Lane> lanes;
  for (const auto& angle : result.project->angles) {
    Lane lane{angle.get(), angle.get() == result.reference, {}};
    for (const auto& clip : angle->clips) lane.bars.push_back({clip.get(), driftAtEnd(*clip)});
    lanes.push_back(std::move(lane));
  }
  // As Final Cut Pro stacks them: the highest lane on top.
  std::stable_sort(lanes.begin(), lanes.end(), [](const Lane& a, const Lane& b) { return a.angle->lane > b.angle->lane; });
  return lanes;
}

QString TimelineView::timecode(double seconds, const Timecode& tc) { return q(timecodeText(seconds, tc)); }

// The name, status and start are on every card; the other lines appear only when they apply to the
// clip.
QString TimelineView::describe(const Bar& bar, const Timecode& tc) {
  const TimelineClip& clip = *bar.clip;
  QStringList lines = {q(clip.name), q(statusText(clip, StatusWords::card)), q(L("starts at %@", timecodeText(clip.position, tc)))};
  if (bar.drift) lines << q(L("drifts by %+.3f s over its length", roundedTo(*bar.drift, 3)));
  // Confidence is shown only for a clip that was matched to something; the reference is what the
  // others are measured against.
  if (clip.synced && !clip.isReference) lines << q(confidenceText(clip));
  if (const std::optional<std::string> refusal = refusalText(clip, tc)) lines << q(*refusal);
  return lines.join(QLatin1Char('\n'));
}

TimelineView::TimelineView(const SyncResult& result, QWidget* parent)
    : TimelineView(lanesOf(result), result.project->timecode, parent) {}

TimelineView::TimelineView(std::vector<Lane> lanes, Timecode timecode, QWidget* parent)
    : QWidget(parent), lanes_(std::move(lanes)), timecode_(timecode) {
  setObjectName(QStringLiteral("timeline"));
  setMouseTracking(true);
  setFocusPolicy(Qt::StrongFocus);  // its keys select, nudge and listen
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);

  // The span holds every clip where it was and where it goes.
  bool first = true;
  for (const Lane& lane : lanes_)
    for (const Bar& bar : lane.bars) {
      const TimelineClip& c = *bar.clip;
      // A clip moved from 0 s to 12 s and lasting 5 s needs a span of 0 to 17 s, so both its bar
      // and its original outline can be shown.
      const double from = std::min(c.position, c.originalPosition);
      const double to = std::max(c.position, c.originalPosition) + c.duration;
      span_.from = first ? from : std::min(span_.from, from);
      span_.to = first ? to : std::max(span_.to, to);
      first = false;
    }
  // A span without length becomes one second; otherwise the scale would widen it only to its own
  // minimum of 3 ms.
  if (!(span_.to - span_.from > 1e-9)) span_.to = span_.from + 1;
  scale_ = TimeScale(span_.from, span_.to);
  setFocusPolicy(Qt::StrongFocus);
  grabGesture(Qt::PinchGesture);

  // Document text in a card of its own: plain text, whatever it holds.
  card_ = new QLabel(this, Qt::ToolTip);
  card_->setObjectName(QStringLiteral("hoverCard"));
  card_->setTextFormat(Qt::PlainText);
  card_->setPalette(QToolTip::palette());
  card_->setFont(QToolTip::font());
  card_->setFrameStyle(QFrame::Box | QFrame::Plain);
  card_->setMargin(5);
  card_->setForegroundRole(QPalette::ToolTipText);
  card_->setBackgroundRole(QPalette::ToolTipBase);
  card_->setAutoFillBackground(true);
  card_->hide();

  scroll_ = new QScrollBar(Qt::Vertical, this);
  scroll_->setObjectName(QStringLiteral("timelineScroll"));
  // Rows move under a still pointer, so the bar it was over may be gone from there; hover starts
  // again at the next mouse move.
  connect(scroll_, &QScrollBar::valueChanged, this, [this] {
    hovered_ = nullptr;
    card_->hide();
    update();
  });

  timeScroll_ = new QScrollBar(Qt::Horizontal, this);
  timeScroll_->setObjectName(QStringLiteral("timelineTimeScroll"));
  timeScroll_->setFocusPolicy(Qt::NoFocus);
  // The value is the view's left edge as a share of the extent: over 200 s, 25000 puts it at 50 s.
  // The span is read before moving, so scrolling keeps the zoom.
  connect(timeScroll_, &QScrollBar::valueChanged, this, [this](int value) {
    const double extent = scale_.extentTo() - scale_.extentFrom();
    const double span = scale_.viewTo() - scale_.viewFrom();
    const double from = scale_.extentFrom() + double(value) / kTimeSteps * extent;
    scale_.show(from, from + span);
    scaleChanged();
  });

  fit_ = new QToolButton(this);
  fit_->setObjectName(QStringLiteral("timelineFit"));
  fit_->setText(q(L("Fit")));
  fit_->setToolTip(q(L("Show the whole timeline (0)")));
  fit_->setAutoRaise(true);
  fit_->setFocusPolicy(Qt::NoFocus);
  connect(fit_, &QToolButton::clicked, this, &TimelineView::fitAll);
  // Both calls use the card, the two scroll bars and the button, so they come after all of these
  // are made.
  layoutScrollBar();
  scaleChanged();
}

TimelineView::~TimelineView() = default;

// The scroll bar and the fit button follow the zoom.
void TimelineView::scaleChanged() {
  // Must follow every change to scale_. With an extent of 200 s and a view of 50 s from 30 s in,
  // the page is 25000, the range 0 to 75000 and the value 15000.
  const double extent = scale_.extentTo() - scale_.extentFrom();
  const double span = scale_.viewTo() - scale_.viewFrom();
  // At least 1, as a view of a few milliseconds in an hour would round to a page of 0.
  const int page = std::clamp(int(std::lround(span / extent * kTimeSteps)), 1, kTimeSteps);
  // Without this, setting the range or value would call the handler that moves the view, shifting
  // it to the bar's rounded position and coming back here.
  const QSignalBlocker quiet(timeScroll_);
  timeScroll_->setRange(0, kTimeSteps - page);
  timeScroll_->setPageStep(page);
  timeScroll_->setSingleStep(std::max(1, page / 10));
  timeScroll_->setValue(int(std::lround((scale_.viewFrom() - scale_.extentFrom()) / extent * kTimeSteps)));
  timeScroll_->setEnabled(!scale_.fitted());
  fit_->setEnabled(!scale_.fitted());
  hovered_ = nullptr;
  card_->hide();
  update();
}

QFont TimelineView::smallFont() const {
  QFont f = textFont(TextStyle::Callout);
  // Rows fall below 18 pixels from 11 lanes on (182 / 11 = 16), and the text shrinks with them.
  f.setPixelSize(rowHeight() < 18 ? 10 : 11);
  return f;
}

int TimelineView::rowHeight() const {
  if (lanes_.empty()) return kMaxRow;
  // 4 lanes get the full 26 pixels, 10 get 18, and 20 would get 9 but are held at 13. The return
  // above keeps the division from meeting zero.
  return std::clamp(kRowsBudget / int(lanes_.size()), kMinRow, kMaxRow);
}

int TimelineView::visibleRows() const {
  // Up to 14 lanes all fit; with 20, 14 are shown and the rest are reached by scrolling.
  return std::min(int(lanes_.size()), kRowsBudget / rowHeight());
}

QSize TimelineView::sizeHint() const { return QSize(520, minimumSizeHint().height()); }

QSize TimelineView::minimumSizeHint() const {
  return QSize(280, kRuler + visibleRows() * rowHeight() + kTimeBar + kLegend);
}

QRectF TimelineView::rows() const {
  // isVisibleTo also answers before the window is on screen, so the width is already right when
  // the constructor lays things out.
  const int right = width() - (scroll_->isVisibleTo(this) ? scroll_->width() : 0);
  return QRectF(0, kRuler, right, visibleRows() * rowHeight());
}

QRect TimelineView::labelColumn() const {
  // As wide as the longest name needs, within limits: the bars keep most of
  // the width.
  const QFontMetrics fm(smallFont());
  QFont bold = smallFont();
  bold.setWeight(QFont::DemiBold);
  const QFontMetrics fmBold(bold);
  int widest = 0;
  for (const Lane& lane : lanes_) {
    const QString number = QString::number(lane.angle->lane);
    // (+2: elision wants a little more than the advance it measured)
    widest = std::max(widest, 12 + (lane.reference ? fmBold : fm).horizontalAdvance(q(lane.angle->name)) + 2 + 8 +
                                  fm.horizontalAdvance(number));
  }
  // At 520 pixels wide the cap is 145, and from about 607 on it stays at 170. It never drops below
  // 60, which the clamp on the next line needs for its limits to be in order.
  const int cap = std::clamp(width() * 28 / 100, 60, 170);
  return QRect(0, kRuler, std::clamp(widest, 60, cap), visibleRows() * rowHeight());
}

QRectF TimelineView::plot() const {
  const QRectF r = rows();
  // QRect's right() is the last pixel inside the rectangle, hence the 1 added.
  const double left = labelColumn().right() + 1 + kPlotGap;
  // At least a pixel wide, however narrow the widget gets.
  return QRectF(left, r.top(), std::max(1.0, r.right() - kRightPad - left), r.height());
}

double TimelineView::xOf(double seconds) const { return scale().x(seconds); }

QRectF TimelineView::rowRect(int row) const {
  const int shown = row - scroll_->value();
  // A row scrolled out of sight gives a null rectangle, and so does the -1 that find returns for
  // an unknown clip; callers test for it.
  if (shown < 0 || shown >= visibleRows()) return QRectF();
  const QRectF r = rows();
  return QRectF(r.left(), r.top() + shown * rowHeight(), r.width(), rowHeight());
}

QRectF TimelineView::spanRect(int row, double from, double duration) const {
  const QRectF line = rowRect(row);
  if (line.isNull()) return QRectF();
  // A short clip grows to the right only, so its left edge still marks its true start.
  const double x0 = xOf(from), x1 = std::max(xOf(from + duration), x0 + kMinBar);
  // Tall enough for a waveform to read.
  const double h = std::max(5.0, std::round(rowHeight() * 0.74));
  return QRectF(x0, line.center().y() - h / 2, x1 - x0, h);
}

std::pair<int, const TimelineView::Bar*> TimelineView::find(const TimelineClip* clip) const {
  for (size_t row = 0; row < lanes_.size(); ++row)
    for (const Bar& bar : lanes_[row].bars)
      if (bar.clip == clip) return {int(row), &bar};
  // Callers must test the bar for null before using the row.
  return {-1, nullptr};
}

QRectF TimelineView::barRect(const TimelineClip* clip) const {
  auto [row, bar] = find(clip);
  if (!bar) return QRectF();
  return spanRect(row, clip->position, clip->duration);
}

QRectF TimelineView::originalRect(const TimelineClip* clip) const {
  auto [row, bar] = find(clip);
  // Only a clip the run placed has a former position to compare; the reference and unplaced clips
  // get no outline.
  if (!bar || !clip->synced || clip->isReference) return QRectF();
  const QRectF before = spanRect(row, clip->originalPosition, clip->duration);
  // Under a pixel of movement there is nothing to see.
  if (std::abs(before.left() - barRect(clip).left()) < 1) return QRectF();
  return before;
}

const TimelineView::Bar* TimelineView::barAt(QPointF point) const {
  // The narrowest bar under the point wins: a short clip sits on a long one
  // only where it is hard to hit.
  const Bar* best = nullptr;
  double bestWidth = 0;
  for (size_t row = 0; row < lanes_.size(); ++row) {
    const QRectF line = rowRect(int(row));
    // The bottom edge belongs to the next row, so a point on the border falls in one row only.
    if (line.isNull() || point.y() < line.top() || point.y() >= line.bottom()) continue;
    for (const Bar& bar : lanes_[row].bars) {
      QRectF hit = barRect(bar.clip);
      hit.setTop(line.top());
      hit.setBottom(line.bottom());
      // The missing width is shared between both sides: a 3-pixel bar gains 3 on each to reach 9.
      if (hit.width() < kMinHit) hit.adjust(-(kMinHit - hit.width()) / 2, 0, (kMinHit - hit.width()) / 2, 0);
      // Zoomed in, only the part over the plot can be hit.
      hit = hit.intersected(plot().adjusted(-kMinHit / 2, 0, kMinHit / 2, 0));
      if (hit.contains(point) && (!best || hit.width() < bestWidth)) {
        best = &bar;
        bestWidth = hit.width();
      }
    }
  }
  return best;
}

QString TimelineView::tickLabel(double seconds, TimeScale::Unit unit, double step) const {
  if (unit != TimeScale::Unit::milliseconds) return timecode(seconds, timecode_);
  // The frame the tick falls in, and how far past its start.
  const double frame = timecode_.frame.seconds() > 0 ? timecode_.frame.seconds() : 0.04;
  const double clock = seconds + timecode_.start;
  // The small addition keeps a time meant to be exactly on a frame, but computed a hair short of
  // it, from counting as the frame before. At 0.04 s a frame, a clock of 1.01 s gives frame 25
  // with 10 ms past it.
  const double index = std::floor(clock / frame + 1e-6);
  // That addition can put the frame's start just after the clock, so the remainder is held at
  // zero.
  const double past = std::max(0.0, (clock - index * frame) * 1000);
  const QString at = timecode(index * frame - timecode_.start, timecode_);
  // Less than this would read as "+0.0 ms".
  if (past < 0.05) return at;
  if (step < 0.001) return q(L("%@ +%.1f ms", at.toStdString(), past));
  return q(L("%@ +%.0f ms", at.toStdString(), past));
}

std::vector<TimelineView::Tick> TimelineView::ticks() const {
  const QFontMetrics fm(smallFont());
  const TimeScale& s = scale();
  const double frame = timecode_.frame.seconds();
  // Room for the widest label and a gap, whichever end of the span it is.
  int label = std::max(fm.horizontalAdvance(timecode(s.viewFrom(), timecode_)),
                       fm.horizontalAdvance(timecode(s.viewTo(), timecode_))) + 18;
  TimeScale::Step step = s.step(label, frame);
  if (step.unit == TimeScale::Unit::milliseconds) {
    // Labels with a millisecond part are wider than the bare timecodes measured first, so one is
    // measured from inside a frame, and the step is chosen again to keep the labels apart.
    label = fm.horizontalAdvance(tickLabel(s.viewTo() - frame / 3, step.unit, step.minor)) + 18;
    step = s.step(label, frame);
  }
  std::vector<Tick> out;
  // Minor ticks carry an empty label, by which painting tells them apart: a shorter mark and no
  // grid line.
  for (const TimeScale::Tick& t : s.ticks(step, timecode_.start))
    out.push_back({t.seconds, s.x(t.seconds), t.major ? tickLabel(t.seconds, step.unit, step.minor) : QString()});
  return out;
}

void TimelineView::select(const TimelineClip* clip) {
  // Nothing is announced here; callers emit clipClicked themselves. A clip not in the lanes is
  // still stored, but nothing scrolls.
  selected_ = clip;
  auto [row, bar] = find(clip);
  if (bar && (row < scroll_->value() || row >= scroll_->value() + visibleRows()))
    scroll_->setValue(std::clamp(row - visibleRows() / 2, 0, scroll_->maximum()));
  update();
}

void TimelineView::layoutScrollBar() {
  const int hidden = int(lanes_.size()) - visibleRows();
  scroll_->setRange(0, std::max(0, hidden));
  scroll_->setPageStep(visibleRows());
  scroll_->setSingleStep(1);
  const int w = style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, scroll_);
  scroll_->setGeometry(width() - w, kRuler, w, visibleRows() * rowHeight());
  // Must come before plot() is read, since rows() gives up the scroll bar's width only while the
  // bar is visible.
  scroll_->setVisible(hidden > 0);
  const QRectF p = plot();
  timeScroll_->setGeometry(int(p.left()), kRuler + visibleRows() * rowHeight() + 1, int(p.width()), kTimeBar - 1);
  const QRect names = labelColumn();
  fit_->setGeometry(names.left(), 1, names.width(), kRuler - 4);
}

void TimelineView::resizeEvent(QResizeEvent*) {
  layoutScrollBar();
  scaleChanged();
}

void TimelineView::changeEvent(QEvent* event) {
  if (event->type() == QEvent::PaletteChange || event->type() == QEvent::FontChange ||
      event->type() == QEvent::StyleChange)
    update();
  QWidget::changeEvent(event);
}

void TimelineView::mouseMoveEvent(QMouseEvent* event) {
  // A pressed clip that can be dragged takes the move first, even before it has gone far enough to
  // count as a drag, so hover does not change meanwhile.
  if (dragMove(event->position(), event->buttons())) return;
  if (dragFrom_ && (event->buttons() & Qt::LeftButton)) {
    // Moving from 300 to 290 pans by +10. The start point then follows the pointer, so each event
    // adds only its own movement.
    panBy(*dragFrom_ - event->position().x());
    dragFrom_ = event->position().x();
    return;
  }
  const Bar* bar = barAt(event->position());
  if (bar != hovered_) {
    hovered_ = bar;
    setCursor(bar ? Qt::PointingHandCursor : Qt::ArrowCursor);
    update();
  }
  if (!bar) {
    card_->hide();
    return;
  }
  card_->setText(describe(*bar, timecode_));
  card_->adjustSize();
  card_->move(event->globalPosition().toPoint() + QPoint(12, 16));
  card_->show();
}

void TimelineView::leaveEvent(QEvent*) {
  hovered_ = nullptr;
  card_->hide();
  update();
}

void TimelineView::mousePressEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton) return QWidget::mousePressEvent(event);
  const Bar* bar = barAt(event->position());
  if (!bar) {
    // Outside the bars, over the rows or the ruler: the playhead goes
    // there; on empty space between the bars a drag pans instead, and a
    // press let go where it went down puts the playhead there.
    if (plot().contains(event->position())) {
      // dragFrom_ follows the pointer during the pan, while panStart_ stays put so the release can
      // tell a click from a drag.
      dragFrom_ = event->position().x();
      panStart_ = event->position().x();
      setCursor(Qt::ClosedHandCursor);
    } else if (event->position().x() >= plot().left() && event->position().y() < rows().bottom()) {
      setPlayhead(secondsAt(event->position().x()));
      emit playheadMoved(*playhead_);
    }
    return;
  }
  select(bar->clip);
  // Only notes a possible drag; dragMove decides whether it becomes one, and dragRelease clears
  // it.
  pressed_ = bar->clip;
  pressX_ = event->position().x();
  emit clipClicked(bar->clip);
}

void TimelineView::mouseReleaseEvent(QMouseEvent* event) {
  if (dragFrom_) {
    dragFrom_.reset();
    setCursor(Qt::ArrowCursor);
    // The view may have panned a little under the press, so the time is read at the release point
    // with the scale as it now stands.
    if (std::abs(event->position().x() - panStart_) < kDragStart) {
      setPlayhead(secondsAt(event->position().x()));
      emit playheadMoved(*playhead_);
    }
  }
  // Reached after a pan as well; it also forgets the pressed clip, whichever way the press ended.
  if (dragRelease(event)) return;
  QWidget::mouseReleaseEvent(event);
}

void TimelineView::mouseDoubleClickEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton) return QWidget::mouseDoubleClickEvent(event);
  const Bar* bar = barAt(event->position());
  if (!bar) return;
  // Qt sends a full press and release before a double click, so the clip is already selected and
  // pressed_ is clear: moving before the second release does not drag it.
  zoomTo(bar->clip);
  emit clipClicked(bar->clip);
}

}  // namespace corvane::app
