// The timeline's part in listening and placing by hand: the playhead, a
// clip dragged to a place of its own (snapping to the places its sound
// matched), and the keys that move it.
#include <algorithm>
#include <cmath>

#include <QKeyEvent>
#include <QMouseEvent>
#include <QLabel>
#include <QPainter>
#include <QScrollBar>

#include "app/appearance.h"
#include "app/timeline_view.h"

namespace corvane::app {

namespace {

constexpr double kSnap = 8;       // pixels within which a dragged clip lands on a candidate

}  // namespace

double TimelineView::secondsAt(double x) const { return scale().seconds(x); }

double TimelineView::snapped(const TimelineClip& clip, double seconds) const {
  double best = seconds, nearest = kSnap + 1;
  for (double at : clip.candidates) {
    const double away = std::abs(xOf(at) - xOf(seconds));
    if (away <= kSnap && away < nearest) {
      best = at;
      nearest = away;
    }
  }
  return best;
}

void TimelineView::setPlayhead(std::optional<double> seconds) {
  if (playhead_ == seconds) return;
  playhead_ = seconds;
  update();
}

bool TimelineView::dragMove(QPointF point, Qt::MouseButtons buttons) {
  if (!pressed_ || !(buttons & Qt::LeftButton) || !draggable_ || !draggable_(*pressed_))
    return false;
  if (!dragAt_ && std::abs(point.x() - pressX_) < kDragStart) return true;
  const double moved = secondsAt(point.x()) - secondsAt(pressX_);
  dragAt_ = snapped(*pressed_, pressed_->position + moved);
  card_->hide();
  setCursor(Qt::ClosedHandCursor);
  update();
  return true;
}

bool TimelineView::dragRelease(QMouseEvent* event) {
  const TimelineClip* clip = std::exchange(pressed_, nullptr);
  const std::optional<double> at = std::exchange(dragAt_, std::nullopt);
  if (event->button() != Qt::LeftButton || !clip || !at) return false;
  setCursor(Qt::ArrowCursor);
  update();
  emit clipDragged(clip, *at);
  return true;
}

bool TimelineView::interactionKey(QKeyEvent* event) {
  const bool left = event->key() == Qt::Key_Left, right = event->key() == Qt::Key_Right;
  if ((left || right) && selected_ && draggable_ && draggable_(*selected_)) {
    // A frame at a time, or with Alt a millisecond.
    const int step = left ? -1 : 1;
    if (event->modifiers() & Qt::AltModifier)
      emit clipNudged(selected_, 0, step);
    else
      emit clipNudged(selected_, step, 0);
    return true;
  }
  if (event->key() == Qt::Key_Up || event->key() == Qt::Key_Down) {
    // The clips in the order drawn, top row first: the next or the one before.
    std::vector<const TimelineClip*> order;
    for (const Lane& lane : lanes_)
      for (const Bar& bar : lane.bars) order.push_back(bar.clip);
    if (order.empty()) return false;
    auto at = std::find(order.begin(), order.end(), selected_);
    const TimelineClip* next = at == order.end()                  ? order.front()
                               : event->key() == Qt::Key_Down     ? (at + 1 == order.end() ? *at : *(at + 1))
                               : at == order.begin()              ? *at
                                                                  : *(at - 1);
    select(next);
    emit clipClicked(next);
    return true;
  }
  return false;
}

void TimelineView::paintInteraction(QPainter& p) {
  const QRectF area = rows();
  // The place a dragged clip would take: an outline in its row.
  if (dragAt_ && pressed_) {
    auto [row, bar] = find(pressed_);
    const QRectF ghost = bar ? spanRect(row, *dragAt_, pressed_->duration) : QRectF();
    if (!ghost.isNull()) {
      QPen pen(accentColor(palette()), 2);
      p.setPen(pen);
      QColor fill = accentColor(palette());
      fill.setAlpha(60);
      p.setBrush(fill);
      p.drawRoundedRect(ghost, 3, 3);
      // Its candidates, as ticks over its row, to snap to.
      const QRectF line = rowRect(row);
      for (double at : pressed_->candidates) {
        const double x = xOf(at);
        p.drawLine(QPointF(x, line.top()), QPointF(x, line.bottom()));
      }
    }
  }
  if (playhead_) {
    const double x = xOf(*playhead_);
    if (x >= plot().left() && x <= plot().right()) {
      QPen pen(palette().color(QPalette::Highlight), 1.5);
      p.setPen(pen);
      p.drawLine(QPointF(x, area.top() - 6), QPointF(x, area.bottom()));
      QPolygonF head;
      head << QPointF(x - 5, area.top() - 10) << QPointF(x + 5, area.top() - 10) << QPointF(x, area.top() - 3);
      p.setBrush(palette().color(QPalette::Highlight));
      p.drawPolygon(head);
    }
  }
}

}  // namespace corvane::app
