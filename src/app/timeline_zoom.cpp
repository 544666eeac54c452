// The timeline's zoom and pan: about the pointer with the wheel and Ctrl,
// a pinch, or the keys; to a clip with the reference beside it; and back to
// the whole shoot.
#include <algorithm>
#include <cmath>

#include <QEvent>
#include <QGestureEvent>
#include <QKeyEvent>
#include <QNativeGestureEvent>
#include <QPinchGesture>
#include <QScrollBar>
#include <QWheelEvent>

#include "app/timeline_view.h"

namespace corvane::app {

namespace {

constexpr double kWheelZoom = 1.25;  // a notch of the wheel with Ctrl zooms by this much
constexpr double kKeyZoom = 2;       // and `+` or `-` by this

}  // namespace

const TimeScale& TimelineView::scale() const {
  const QRectF p = plot();
  scale_.setPixels(p.left(), p.width());
  return scale_;
}

void TimelineView::zoomBy(double factor, double x) {
  scale();
  scale_.zoom(factor, x);
  scaleChanged();
}

void TimelineView::panBy(double pixels) {
  scale();
  scale_.pan(pixels);
  scaleChanged();
}

void TimelineView::fitAll() {
  scale_.fit();
  scaleChanged();
}

void TimelineView::showTime(double from, double to) {
  scale();
  scale_.show(from, to);
  scaleChanged();
}

void TimelineView::zoomTo(const TimelineClip* clip) {
  auto [row, bar] = find(clip);
  if (!bar) return;
  const double margin = std::max(clip->duration * 0.05, TimeScale::kMinSpan);
  scale();
  scale_.show(clip->position - margin, clip->position + clip->duration + margin);
  // Its row and the reference's in view together where they fit.
  int reference = -1;
  for (size_t r = 0; r < lanes_.size(); ++r)
    if (lanes_[r].reference) reference = int(r);
  const int shown = visibleRows();
  int top = scroll_->value();
  if (row < top || row >= top + shown) top = row - shown / 2;
  if (reference >= 0 && std::abs(reference - row) < shown && (reference < top || reference >= top + shown))
    top = reference < row ? reference : reference - shown + 1;
  scroll_->setValue(std::clamp(top, 0, scroll_->maximum()));
  selected_ = clip;
  scaleChanged();
}

// The wheel with the platform's zoom modifier (Ctrl; Qt maps the Mac's
// Command to it) zooms about the pointer; without it, it pans across time
// (sideways wheels and trackpads always, an upright wheel while zoomed in),
// or scrolls the rows over the lane names and while everything shows.
void TimelineView::wheelEvent(QWheelEvent* event) {
  const QPoint delta = event->angleDelta();
  const double x = event->position().x();
  if (event->modifiers() & Qt::ControlModifier) {
    if (delta.y() != 0) zoomBy(std::pow(kWheelZoom, delta.y() / 120.0), x);
    return event->accept();
  }
  const bool overNames = x < plot().left();
  const double across = plot().width() / 10;  // a notch pans by a tenth of the view
  if (delta.x() != 0 && !overNames) {
    panBy(-delta.x() / 120.0 * across);
    return event->accept();
  }
  if (delta.y() != 0 && !overNames && !scale_.fitted()) {
    panBy(-delta.y() / 120.0 * across);
    return event->accept();
  }
  if (!scroll_->isVisible()) return QWidget::wheelEvent(event);
  scroll_->setValue(scroll_->value() - delta.y() / 40);
  event->accept();
}

void TimelineView::keyPressEvent(QKeyEvent* event) {
  // A clip placed by hand moves with the arrows, and ↑ ↓ go from clip to
  // clip (timeline_interaction.cpp); the rest zooms and pans.
  if (interactionKey(event)) return event->accept();
  const double centre = plot().center().x();
  switch (event->key()) {
    case Qt::Key_Plus: case Qt::Key_Equal: zoomBy(kKeyZoom, centre); break;
    case Qt::Key_Minus: case Qt::Key_Underscore: zoomBy(1 / kKeyZoom, centre); break;
    case Qt::Key_0: fitAll(); break;
    case Qt::Key_Left: panBy(-plot().width() / 8); break;
    case Qt::Key_Right: panBy(plot().width() / 8); break;
    case Qt::Key_Home: panBy(-1e12); break;
    case Qt::Key_End: panBy(1e12); break;
    case Qt::Key_PageUp: scroll_->setValue(scroll_->value() - scroll_->pageStep()); break;
    case Qt::Key_PageDown: scroll_->setValue(scroll_->value() + scroll_->pageStep()); break;
    case Qt::Key_Return: case Qt::Key_Enter:
      if (!selected_) return QWidget::keyPressEvent(event);
      zoomTo(selected_);
      break;
    default: return QWidget::keyPressEvent(event);
  }
  event->accept();
}

bool TimelineView::event(QEvent* event) {
  if (event->type() == QEvent::NativeGesture) {
    // A trackpad's pinch (macOS, and Wayland's and X11's where Qt passes
    // them on): each event's value is the change of scale since the last.
    auto* gesture = static_cast<QNativeGestureEvent*>(event);
    if (gesture->gestureType() == Qt::ZoomNativeGesture) {
      zoomBy(1 + gesture->value(), gesture->position().x());
      return true;
    }
  }
  if (event->type() == QEvent::Gesture) {
    pinch(static_cast<QGestureEvent*>(event));
    return true;
  }
  return QWidget::event(event);
}

// A touch screen's pinch, as Qt's gesture recogniser reports it.
void TimelineView::pinch(QGestureEvent* event) {
  auto* gesture = static_cast<QPinchGesture*>(event->gesture(Qt::PinchGesture));
  if (!gesture) return;
  if (gesture->changeFlags() & QPinchGesture::ScaleFactorChanged)
    zoomBy(gesture->scaleFactor(), mapFromGlobal(gesture->centerPoint()).x());
  event->accept(gesture);
}

}  // namespace corvane::app
