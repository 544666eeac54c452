// The timeline's painting: the ruler, each row (its background, grid, name,
// earlier outlines and bars) and the legend. Where things lie is the view's
// geometry (timeline_view.cpp); this file only draws there.
#include <algorithm>
#include <cmath>

#include <QPainter>
#include <QPainterPath>
#include <QScrollBar>

#include "app/appearance.h"
#include "app/qt_text.h"
#include "app/timeline_view.h"
#include "audio/envelope.h"
#include "base/l10n.h"

namespace corvane::app {

namespace {

QColor statusColor(const TimelineClip& clip, const QPalette& palette) {
  if (clip.isReference) return accentColor(palette);
  if (clip.placedByHand) return orange();
  return clip.synced ? green() : red();
}

// Level lines over a clip placed by hand: the editor's place, told apart
// from the run's without colour too.
void handLines(QPainter& p, const QRectF& r) {
  p.setPen(Qt::NoPen);
  p.setBrush(QBrush(withOpacity(Qt::white, 0.5), Qt::HorPattern));
  p.drawRoundedRect(r, 2, 2);
}

// Diagonal hatching over a clip left unplaced, so that it differs from an
// aligned one by more than its colour, which not everyone can tell apart.
void hatch(QPainter& p, const QRectF& r) {
  p.setPen(Qt::NoPen);
  p.setBrush(QBrush(withOpacity(Qt::white, 0.55), Qt::BDiagPattern));
  p.drawRoundedRect(r, 2, 2);
}

// The wedge that shows a clip's drift: nothing at its start, growing to its
// full size at its end. A frame's worth of drift or more fills the bar's
// height; less is drawn in proportion, but never invisibly thin.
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
    const double left = std::clamp(t.x - w / 2, area.left() - 8, double(width()) - w);
    p.setPen(secondary);
    p.drawText(QRectF(left, 0, w + 1, base - 6), Qt::AlignLeft | Qt::AlignBottom, t.label);
  }
}

void TimelineView::paintLegend(QPainter& p) {
  const QColor secondary = secondaryColor(palette());
  const QFontMetrics fm(smallFont());
  p.setFont(smallFont());
  double x = plot().left();
  const double mid = rows().bottom() + kTimeBar + kLegend / 2.0;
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
  const bool anyByHand = std::any_of(lanes_.begin(), lanes_.end(), [](const Lane& l) {
    return std::any_of(l.bars.begin(), l.bars.end(), [](const Bar& b) { return b.clip->placedByHand; });
  });
  if (anyByHand)
    item(q(L("placed by hand")), [&](const QRectF& r) {
      filled(orange())(r);
      handLines(p, r);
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
    paintWaveform(p, clip, r);
    if (clip.placedByHand) handLines(p, r);
    if (bar.drift) {
      p.setBrush(withOpacity(Qt::black, 0.35));
      p.drawPolygon(driftWedge(r, *bar.drift, frame));
    }
    // The name inside the bar when rows are tall enough and it fits.
    const QString name = q(clip.name);
    const QRectF shown(std::max(r.left(), plot().left()), r.top(), std::min(r.right(), plot().right()) - std::max(r.left(), plot().left()), r.height());
    if (rowHeight() >= 18 && shown.width() >= fm.horizontalAdvance(name) + 10) {
      p.setFont(style.nameFont);
      p.setPen(Qt::white);
      p.drawText(shown.adjusted(5, 0, -5, 0), Qt::AlignLeft | Qt::AlignVCenter, name);
    }
    if (&clip == selected_) paintSelectionRing(p, r, style.text);
  }
}

// The clip's sound inside its bar, a pixel column at a time: how far its
// samples reach in the stretch of time the column covers, about the bar's
// centre line, as a share of the loudest in view. Dark over every bar's
// colour, in either theme; its shape, not its colour, is what it tells.
void TimelineView::paintWaveform(QPainter& p, const TimelineClip& clip, const QRectF& bar) {
  const audio::Envelope* envelope = clip.envelope.get();
  if (!envelope || envelope->empty() || bar.height() < 7) return;
  const float loudest = envelope->peak();
  if (!(loudest > 0)) return;
  const TimeScale& s = scale();
  const QRectF area = plot();
  const double left = std::max(bar.left(), area.left()), right = std::min(bar.right(), area.right());
  if (right <= left) return;
  const double mid = bar.center().y(), half = bar.height() / 2 - 1.5;
  const double perPixel = s.secondsPerPixel();
  const int from = int(std::floor(left)), to = int(std::ceil(right));
  std::vector<float> reach;
  reach.reserve(size_t(to - from + 1));
  float inView = 0;
  for (int x = from; x < to; ++x) {
    const double t = s.seconds(x) - clip.position;
    reach.push_back(envelope->over(t, t + perPixel).high);
    inView = std::max(inView, reach.back());
  }
  // Scaled to the loudest in view, so that zoomed in on a clap each lane's
  // peak stands as tall; but never more than 18 dB above the clip's
  // loudest, so that a quiet stretch does not pass for a loud one.
  const float scaleTo = std::max(inView, loudest / 8);
  QPolygonF shape;
  std::vector<QPointF> lower;
  shape.reserve(4 * (to - from + 1));
  lower.reserve(2 * size_t(to - from + 1));
  for (int x = from; x < to; ++x) {
    const float high = reach[size_t(x - from)];
    // Never thinner than a hairline where there is sound at all.
    const double h = high > 0 ? std::max(0.6, std::min(1.0, double(high / scaleTo)) * half) : 0;
    // A step a pixel wide: the column shows its own stretch of time.
    const double x0 = std::clamp(double(x), left, right), x1 = std::clamp(double(x + 1), left, right);
    shape << QPointF(x0, mid - h) << QPointF(x1, mid - h);
    lower.emplace_back(x0, mid + h);
    lower.emplace_back(x1, mid + h);
  }
  for (auto it = lower.rbegin(); it != lower.rend(); ++it) shape << *it;
  p.save();
  p.setClipRect(bar);
  p.setPen(Qt::NoPen);
  p.setBrush(withOpacity(Qt::black, 0.5));
  p.drawPolygon(shape);
  p.restore();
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
  // Zoomed in, a bar runs past the plot's edges: it is cut there, and the
  // lane names stay clear.
  for (int row = first; row < last; ++row) {
    const Lane& lane = lanes_[size_t(row)];
    const QRectF line = rowRect(row);
    paintLaneName(p, lane, line, style);
    p.save();
    p.setClipRect(plot().adjusted(-3, 0, 3, 0));  // room for the selection ring
    paintOriginalPositions(p, lane, line, style);
    paintBars(p, lane, style);
    p.restore();
  }
  paintInteraction(p);
  paintLegend(p);
  // Where the keys go: a thin frame round the rows while the view has focus.
  if (hasFocus()) {
    p.setBrush(Qt::NoBrush);
    p.setPen(QPen(withOpacity(style.accent, 0.8), 1));
    p.drawRect(rows().adjusted(0.5, 0.5, -0.5, -0.5));
  }
}

}  // namespace corvane::app
