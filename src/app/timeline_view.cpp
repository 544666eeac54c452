#include "app/timeline_view.h"

#include <algorithm>
#include <cmath>

#include <QEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QScrollBar>
#include <QStyle>
#include <QToolTip>
#include <QWheelEvent>

#include "app/appearance.h"
#include "app/qt_text.h"
#include "base/l10n.h"
#include "base/numeric.h"
#include "model/xml.h"

namespace corvane::app {

namespace {

constexpr int kRuler = 24;        // the ruler above the rows
constexpr int kLegend = 22;       // the key below them
constexpr int kMaxRow = 26;       // a row's height with few lanes…
constexpr int kMinRow = 13;       // …and the least it shrinks to with many
constexpr int kRowsBudget = 195;  // the rows' height before they scroll (15 lanes at kMinRow)
constexpr double kMinBar = 3;     // a clip is never drawn thinner than this, however short
constexpr double kMinHit = 9;     // nor harder to hover than this
constexpr int kPlotGap = 10;      // between the lane names and the bars
constexpr int kRightPad = 10;     // room for the last tick's label and a bar's minimum width

// Ruler steps in seconds, with the minor step drawn between two labels.
// Each major step is a whole number of minor ones, and both read as round
// timecodes.
constexpr std::pair<double, double> kSteps[] = {
    {1, 0.2},        {2, 1},          {5, 1},          {10, 2},          {15, 5},         {30, 10},
    {60, 10},        {120, 30},       {300, 60},       {600, 120},       {900, 300},      {1800, 600},
    {3600, 600},     {7200, 1800},    {10800, 3600},   {21600, 3600},    {43200, 10800},  {86400, 21600},
};

QColor statusColor(const TimelineClip& clip, const QPalette& palette) {
  if (clip.isReference) return accentColor(palette);
  return clip.synced ? green() : red();
}

QString statusLine(const TimelineClip& clip) {
  if (clip.isReference) return q(L("reference"));
  if (clip.synced) return q(L("shifted by %+.2f s", roundedTo(clip.position - clip.originalPosition, 2)));
  if (clip.problem) return q(L("not aligned: %@", *clip.problem));
  return q(L("not aligned"));
}

// The wedge that shows a clip's drift: nothing at its start, growing to its
// full size at its end. A frame's worth of drift or more fills the bar's
// height; less is drawn in proportion, but never invisibly thin.
// Diagonal hatching over a clip left unplaced, so that it differs from an
// aligned one by more than its colour, which not everyone can tell apart.
void hatch(QPainter& p, const QRectF& r) {
  p.setPen(Qt::NoPen);
  p.setBrush(QBrush(withOpacity(Qt::white, 0.55), Qt::BDiagPattern));
  p.drawRoundedRect(r, 2, 2);
}

QPolygonF driftWedge(const QRectF& bar, double drift, double frame) {
  const double size = bar.height() * std::clamp(std::abs(drift) / frame, 0.3, 1.0);
  if (drift >= 0)
    return QPolygonF({bar.bottomLeft(), bar.bottomRight(), QPointF(bar.right(), bar.bottom() - size)});
  return QPolygonF({bar.topLeft(), bar.topRight(), QPointF(bar.right(), bar.top() + size)});
}

// The mark of the selected clip: a ring just outside its bar.
void paintSelectionRing(QPainter& p, const QRectF& bar, const QColor& color) {
  p.setBrush(Qt::NoBrush);
  p.setPen(QPen(color, 2));
  p.drawRoundedRect(bar.adjusted(-1.5, -1.5, 1.5, 1.5), 3, 3);
}

}  // namespace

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

TimelineView::Timecode TimelineView::timecodeOf(const FCPProject& project) {
  Timecode tc;
  tc.frame = project.frameDuration;
  if (std::optional<RTime> start = RTime::parse(xml::attr(project.sequence, "tcStart"))) tc.start = start->seconds();
  tc.dropFrame = xml::attr(project.sequence, "tcFormat") == "DF";
  return tc;
}

QString TimelineView::timecode(double seconds, const Timecode& tc) {
  const double fps = double(tc.frame.den) / double(tc.frame.num);
  const int64_t nominal = std::max<int64_t>(1, std::llround(fps));
  double t = tc.start + seconds;
  const bool negative = t < 0;
  // A hair of tolerance, so that 3.0 s at 1001/30000 is not frame 89.9999.
  int64_t frames = int64_t(std::floor(std::abs(t) * fps + 1e-6));
  const bool drop = tc.dropFrame && (nominal == 30 || nominal == 60) && std::abs(fps - double(nominal)) > 1e-3;
  if (drop) {
    // Drop-frame counting skips the first labels of every minute but each
    // tenth: 2 at 29.97, 4 at 59.94.
    const int64_t dropped = nominal / 15;
    const int64_t perTenMinutes = nominal * 600 - dropped * 9;
    const int64_t perMinute = nominal * 60 - dropped;
    const int64_t tens = frames / perTenMinutes, rest = frames % perTenMinutes;
    frames += dropped * 9 * tens + (rest > dropped ? dropped * ((rest - dropped) / perMinute) : 0);
  }
  const int64_t ff = frames % nominal, totalSeconds = frames / nominal;
  return QStringLiteral("%1%2:%3:%4%5%6")
      .arg(negative ? QStringLiteral("-") : QString())
      .arg(totalSeconds / 3600, 2, 10, QLatin1Char('0'))
      .arg(totalSeconds / 60 % 60, 2, 10, QLatin1Char('0'))
      .arg(totalSeconds % 60, 2, 10, QLatin1Char('0'))
      .arg(drop ? QLatin1Char(';') : QLatin1Char(':'))
      .arg(ff, nominal >= 100 ? 3 : 2, 10, QLatin1Char('0'));
}

QString TimelineView::describe(const Bar& bar, const Timecode& tc) {
  const TimelineClip& clip = *bar.clip;
  QStringList lines = {q(clip.name), statusLine(clip), q(L("starts at %@", u8(timecode(clip.position, tc))))};
  if (bar.drift) lines << q(L("drifts by %+.3f s over its length", roundedTo(*bar.drift, 3)));
  return lines.join(QLatin1Char('\n'));
}

TimelineView::TimelineView(const SyncResult& result, QWidget* parent)
    : TimelineView(lanesOf(result), timecodeOf(*result.project), parent) {}

TimelineView::TimelineView(std::vector<Lane> lanes, Timecode timecode, QWidget* parent)
    : QWidget(parent), lanes_(std::move(lanes)), timecode_(timecode) {
  setObjectName(QStringLiteral("timeline"));
  setMouseTracking(true);
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);

  // The span holds every clip where it was and where it goes.
  bool first = true;
  for (const Lane& lane : lanes_)
    for (const Bar& bar : lane.bars) {
      const TimelineClip& c = *bar.clip;
      const double from = std::min(c.position, c.originalPosition);
      const double to = std::max(c.position, c.originalPosition) + c.duration;
      span_.from = first ? from : std::min(span_.from, from);
      span_.to = first ? to : std::max(span_.to, to);
      first = false;
    }
  if (!(span_.to - span_.from > 1e-9)) span_.to = span_.from + 1;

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
  connect(scroll_, &QScrollBar::valueChanged, this, [this] {
    hovered_ = nullptr;
    card_->hide();
    update();
  });
  layoutScrollBar();
}

TimelineView::~TimelineView() = default;

QFont TimelineView::smallFont() const {
  QFont f = textFont(TextStyle::Callout);
  f.setPixelSize(rowHeight() < 18 ? 10 : 11);
  return f;
}

int TimelineView::rowHeight() const {
  if (lanes_.empty()) return kMaxRow;
  return std::clamp(kRowsBudget / int(lanes_.size()), kMinRow, kMaxRow);
}

int TimelineView::visibleRows() const {
  return std::min(int(lanes_.size()), kRowsBudget / rowHeight());
}

QSize TimelineView::sizeHint() const { return QSize(520, minimumSizeHint().height()); }

QSize TimelineView::minimumSizeHint() const {
  return QSize(280, kRuler + visibleRows() * rowHeight() + kLegend);
}

QRectF TimelineView::rows() const {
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
  const int cap = std::clamp(width() * 28 / 100, 60, 170);
  return QRect(0, kRuler, std::clamp(widest, 60, cap), visibleRows() * rowHeight());
}

QRectF TimelineView::plot() const {
  const QRectF r = rows();
  const double left = labelColumn().right() + 1 + kPlotGap;
  return QRectF(left, r.top(), std::max(1.0, r.right() - kRightPad - left), r.height());
}

double TimelineView::xOf(double seconds) const {
  const QRectF p = plot();
  return p.left() + (seconds - span_.from) / (span_.to - span_.from) * p.width();
}

QRectF TimelineView::rowRect(int row) const {
  const int shown = row - scroll_->value();
  if (shown < 0 || shown >= visibleRows()) return QRectF();
  const QRectF r = rows();
  return QRectF(r.left(), r.top() + shown * rowHeight(), r.width(), rowHeight());
}

QRectF TimelineView::spanRect(int row, double from, double duration) const {
  const QRectF line = rowRect(row);
  if (line.isNull()) return QRectF();
  const double x0 = xOf(from), x1 = std::max(xOf(from + duration), x0 + kMinBar);
  const double h = std::max(5.0, std::round(rowHeight() * 0.62));
  return QRectF(x0, line.center().y() - h / 2, x1 - x0, h);
}

std::pair<int, const TimelineView::Bar*> TimelineView::find(const TimelineClip* clip) const {
  for (size_t row = 0; row < lanes_.size(); ++row)
    for (const Bar& bar : lanes_[row].bars)
      if (bar.clip == clip) return {int(row), &bar};
  return {-1, nullptr};
}

QRectF TimelineView::barRect(const TimelineClip* clip) const {
  auto [row, bar] = find(clip);
  if (!bar) return QRectF();
  return spanRect(row, clip->position, clip->duration);
}

QRectF TimelineView::originalRect(const TimelineClip* clip) const {
  auto [row, bar] = find(clip);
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
    if (line.isNull() || point.y() < line.top() || point.y() >= line.bottom()) continue;
    for (const Bar& bar : lanes_[row].bars) {
      QRectF hit = barRect(bar.clip);
      hit.setTop(line.top());
      hit.setBottom(line.bottom());
      if (hit.width() < kMinHit) hit.adjust(-(kMinHit - hit.width()) / 2, 0, (kMinHit - hit.width()) / 2, 0);
      if (hit.contains(point) && (!best || hit.width() < bestWidth)) {
        best = &bar;
        bestWidth = hit.width();
      }
    }
  }
  return best;
}

std::vector<TimelineView::Tick> TimelineView::ticks() const {
  const QFontMetrics fm(smallFont());
  const double perSecond = plot().width() / (span_.to - span_.from);
  // Room for the widest label and a gap, whichever end of the span it is.
  const int label = std::max(fm.horizontalAdvance(timecode(span_.from, timecode_)),
                             fm.horizontalAdvance(timecode(span_.to, timecode_))) + 18;
  double major = 0, minor = 0;
  for (auto [step, sub] : kSteps) {
    major = step;
    minor = sub;
    if (step * perSecond >= label) break;
  }
  while (major * perSecond < label) major *= 2, minor *= 2;  // beyond a day
  const bool drawMinor = minor * perSecond >= 5;

  // Ticks fall on round timecodes, which is project time plus its start.
  std::vector<Tick> out;
  const double unit = drawMinor ? minor : major;
  const int perMajor = int(std::lround(major / unit));
  const double t0 = timecode_.start + span_.from, t1 = timecode_.start + span_.to;
  for (int64_t k = int64_t(std::ceil(t0 / unit - 1e-9)); double(k) * unit <= t1 + 1e-9; ++k) {
    const double t = double(k) * unit - timecode_.start;
    const bool isMajor = k % perMajor == 0;
    out.push_back({t, xOf(t), isMajor ? timecode(t, timecode_) : QString()});
  }
  return out;
}

void TimelineView::select(const TimelineClip* clip) {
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
  scroll_->setVisible(hidden > 0);
}

void TimelineView::resizeEvent(QResizeEvent*) { layoutScrollBar(); }

void TimelineView::changeEvent(QEvent* event) {
  if (event->type() == QEvent::PaletteChange || event->type() == QEvent::FontChange ||
      event->type() == QEvent::StyleChange)
    update();
  QWidget::changeEvent(event);
}

void TimelineView::wheelEvent(QWheelEvent* event) {
  if (!scroll_->isVisible()) return QWidget::wheelEvent(event);
  scroll_->setValue(scroll_->value() - event->angleDelta().y() / 40);
  event->accept();
}

void TimelineView::mouseMoveEvent(QMouseEvent* event) {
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
  if (!bar) return;
  select(bar->clip);
  emit clipClicked(bar->clip);
}

void TimelineView::paintRuler(QPainter& p, const std::vector<Tick>& ticks) {
  const QColor secondary = secondaryColor(palette());
  const QRectF area = plot();
  const double base = kRuler - 1.5;
  p.setPen(QPen(withOpacity(secondary, 0.7), 1));
  p.drawLine(QPointF(area.left(), base), QPointF(area.right(), base));
  p.setFont(smallFont());
  const QFontMetrics fm(smallFont());
  for (const Tick& t : ticks) {
    const double x = std::round(t.x) + 0.5;
    p.setPen(QPen(withOpacity(secondary, t.label.isEmpty() ? 0.5 : 0.9), 1));
    p.drawLine(QPointF(x, base), QPointF(x, base - (t.label.isEmpty() ? 3 : 6)));
    if (t.label.isEmpty()) continue;
    // Centred on its tick, but kept inside the view.
    const double w = fm.horizontalAdvance(t.label);
    const double left = std::clamp(t.x - w / 2, 0.0, double(width()) - w);
    p.setPen(secondary);
    p.drawText(QRectF(left, 0, w + 1, base - 6), Qt::AlignLeft | Qt::AlignBottom, t.label);
  }
}

void TimelineView::paintLegend(QPainter& p) {
  const QColor secondary = secondaryColor(palette());
  const QFontMetrics fm(smallFont());
  p.setFont(smallFont());
  double x = plot().left();
  const double mid = rows().bottom() + kLegend / 2.0 + 1;
  auto item = [&](const QString& text, auto drawSwatch) {
    const QRectF swatch(x, mid - 4, 14, 8);
    drawSwatch(swatch);
    x = swatch.right() + 5;
    p.setPen(secondary);
    p.drawText(QRectF(x, mid - fm.height() / 2.0, fm.horizontalAdvance(text) + 1, fm.height()), Qt::AlignVCenter, text);
    x += fm.horizontalAdvance(text) + 14;
  };
  auto filled = [&](const QColor& color) {
    return [&p, color](const QRectF& r) {
      p.setPen(Qt::NoPen);
      p.setBrush(color);
      p.drawRoundedRect(r, 2, 2);
    };
  };
  item(q(L("reference")), filled(accentColor(palette())));
  item(q(L("aligned")), filled(green()));
  item(q(L("not aligned")), [&](const QRectF& r) {
    filled(red())(r);
    hatch(p, r);
  });
  item(q(L("original position")), [&](const QRectF& r) {
    p.setBrush(Qt::NoBrush);
    p.setPen(QPen(withOpacity(palette().color(QPalette::WindowText), 0.45), 1, Qt::DashLine));
    p.drawRoundedRect(r.adjusted(0.5, 0.5, -0.5, -0.5), 2, 2);
  });
  const bool anyDrift = std::any_of(lanes_.begin(), lanes_.end(), [](const Lane& l) {
    return std::any_of(l.bars.begin(), l.bars.end(), [](const Bar& b) { return b.drift.has_value(); });
  });
  if (anyDrift)
    item(q(L("drift")), [&](const QRectF& r) {
      p.setPen(Qt::NoPen);
      p.setBrush(green());
      p.drawRoundedRect(r, 2, 2);
      p.setBrush(withOpacity(Qt::black, 0.35));
      p.drawPolygon(driftWedge(r, 1, 1));
    });
}

// What every row is painted with, worked out once for all of them.
struct TimelineView::RowStyle {
  QPalette palette;
  QColor text, secondary, accent;
  QRect names;  // the column of the lane names
  QFont nameFont, referenceFont;
  double frame;  // one frame in seconds; it scales the drift wedges
};

TimelineView::RowStyle TimelineView::rowStyle() const {
  RowStyle style;
  style.palette = palette();
  style.text = style.palette.color(QPalette::WindowText);
  style.secondary = secondaryColor(style.palette);
  style.accent = accentColor(style.palette);
  style.names = labelColumn();
  style.nameFont = smallFont();
  style.referenceFont = style.nameFont;
  style.referenceFont.setWeight(QFont::DemiBold);
  style.frame = timecode_.frame.seconds() > 0 ? timecode_.frame.seconds() : 0.04;
  return style;
}

// Row backgrounds: a faint stripe on every other row so a bar can be
// followed to its name across a wide view; the reference row tinted.
void TimelineView::paintRowBackgrounds(QPainter& p, int first, int last, const RowStyle& style) {
  for (int row = first; row < last; ++row) {
    const QRectF line = rowRect(row);
    if (lanes_[size_t(row)].reference) p.fillRect(line, withOpacity(style.accent, 0.12));
    else if (row % 2 == 1) p.fillRect(line, withOpacity(style.secondary, 0.08));
  }
}

// Grid lines through the rows at every labelled tick.
void TimelineView::paintGridLines(QPainter& p, const std::vector<Tick>& ticks, const RowStyle& style) {
  const QRectF area = plot();
  p.setPen(QPen(withOpacity(style.secondary, 0.22), 1));
  for (const Tick& t : ticks)
    if (!t.label.isEmpty()) {
      const double x = std::round(t.x) + 0.5;
      p.drawLine(QPointF(x, area.top()), QPointF(x, area.bottom()));
    }
}

// The lane's name (elided, never rich text: it is drawn as it is), its
// number on the right, and a dot for the reference.
void TimelineView::paintLaneName(QPainter& p, const Lane& lane, const QRectF& line, const RowStyle& style) {
  const QFontMetrics fm(style.nameFont), fmBold(style.referenceFont);
  const QRect names = style.names;
  const QString number = QString::number(lane.angle->lane);
  const double numberWidth = fm.horizontalAdvance(number);
  if (lane.reference) {
    p.setPen(Qt::NoPen);
    p.setBrush(style.accent);
    p.drawEllipse(QPointF(names.left() + 5, line.center().y()), 3, 3);
  }
  const QRectF nameBox(names.left() + 12, line.top(), names.width() - 12 - numberWidth - 8, line.height());
  p.setFont(lane.reference ? style.referenceFont : style.nameFont);
  p.setPen(style.text);
  p.drawText(nameBox, Qt::AlignLeft | Qt::AlignVCenter,
             (lane.reference ? fmBold : fm).elidedText(q(lane.angle->name), Qt::ElideRight, int(nameBox.width())));
  p.setFont(style.nameFont);
  p.setPen(style.secondary);
  p.drawText(QRectF(names.right() - numberWidth, line.top(), numberWidth + 1, line.height()),
             Qt::AlignRight | Qt::AlignVCenter, number);
}

// Where each clip was. The outline shows only beside the bar: under it, its
// dashes would speckle the bar's edges.
void TimelineView::paintOriginalPositions(QPainter& p, const Lane& lane, const QRectF& line, const RowStyle& style) {
  p.setBrush(Qt::NoBrush);
  p.setPen(QPen(withOpacity(style.text, 0.45), 1, Qt::DashLine));
  for (const Bar& bar : lane.bars) {
    const QRectF before = originalRect(bar.clip);
    if (before.isNull()) continue;
    p.save();
    QPainterPath outside;
    outside.addRect(line);
    QPainterPath under;
    under.addRect(barRect(bar.clip));
    p.setClipPath(outside.subtracted(under));
    p.drawRoundedRect(before.adjusted(0.5, 0.5, -0.5, -0.5), 2, 2);
    p.restore();
  }
}

// Where each clip is: coloured by its outcome and lighter under the mouse,
// with its drift's wedge, its name when it fits, and a ring when selected.
void TimelineView::paintBars(QPainter& p, const Lane& lane, const RowStyle& style) {
  const QFontMetrics fm(style.nameFont);
  const double frame = style.frame;
  for (const Bar& bar : lane.bars) {
    const TimelineClip& clip = *bar.clip;
    const QRectF r = barRect(&clip);
    QColor fill = statusColor(clip, style.palette);
    if (&bar == hovered_) fill = fill.lighter(115);
    p.setPen(Qt::NoPen);
    p.setBrush(fill);
    p.drawRoundedRect(r, 2, 2);
    if (!clip.synced) hatch(p, r);
    if (bar.drift) {
      p.setBrush(withOpacity(Qt::black, 0.35));
      p.drawPolygon(driftWedge(r, *bar.drift, frame));
    }
    // The name inside the bar when rows are tall enough and it fits.
    const QString name = q(clip.name);
    if (rowHeight() >= 18 && r.width() >= fm.horizontalAdvance(name) + 10) {
      p.setFont(style.nameFont);
      p.setPen(Qt::white);
      p.drawText(r.adjusted(5, 0, -5, 0), Qt::AlignLeft | Qt::AlignVCenter, name);
    }
    if (&clip == selected_) paintSelectionRing(p, r, style.text);
  }
}

void TimelineView::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  const RowStyle style = rowStyle();
  const std::vector<Tick> marks = ticks();
  paintRuler(p, marks);
  const int first = scroll_->value(), last = std::min(int(lanes_.size()), first + visibleRows());
  paintRowBackgrounds(p, first, last, style);
  paintGridLines(p, marks, style);
  // Row by row, each bar drawn over its own row's outlines.
  for (int row = first; row < last; ++row) {
    const Lane& lane = lanes_[size_t(row)];
    const QRectF line = rowRect(row);
    paintLaneName(p, lane, line, style);
    paintOriginalPositions(p, lane, line, style);
    paintBars(p, lane, style);
  }
  paintLegend(p);
}

}  // namespace corvane::app
