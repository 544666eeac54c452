// TimelineView: the synced shoot at a glance, above the report's list.
//
// One row per lane, highest lane on top as Final Cut Pro stacks them, the
// reference lane marked. Each clip is a bar at its synced position, coloured
// by its outcome (reference, aligned, not aligned), with a faint dashed
// outline where it was before; a clip whose drift was measured carries a
// wedge that grows along the bar. A ruler in the project's timecode runs on
// top. Everything fits the view's width; many lanes make the rows thinner,
// and beyond what fits the rows scroll under a fixed ruler.
//
//    01:00:00:00        01:00:10:00        01:00:20:00
//    |    .    .    .    |    .    .    .    |
//    CAM_B      [::::]  ┆┄┄┄┄┆ [████████]
//    CAM_A          ┆┄┄┄┄┆ [██████████████]
//  ● recorder  [██████████████████████████████]
//
// Each bar draws its clip's waveform (its envelope, about the bar's centre
// line, scaled to the clip's loudest), the reference's too, so that a clap
// shows as peaks that line up across the lanes.
//
// The view zooms about the pointer (the wheel with Ctrl, a pinch, `+` and
// `-`), down to a few milliseconds across, and pans (the wheel, the scroll
// bar under the rows, a drag on empty space, the arrow keys); the fit
// button, `0` or Home shows everything again. Double-clicking a clip, or
// Enter on the selected one, zooms to it with the reference's row in view.
// The ruler follows in the project's timecode, to frames, then to
// milliseconds past a frame.
//
// Hovering a bar shows the clip's name, shift, position and problem in a
// plain-text card; clicking it selects the clip and says so (clipClicked).
#pragma once

#include <functional>
#include <optional>
#include <vector>

#include <QWidget>

#include "app/time_scale.h"
#include "model/timecode.h"
#include "model/rtime.h"
#include "sync/sync_result.h"

class QGestureEvent;
class QLabel;
class QScrollBar;
class QToolButton;

namespace corvane::app {

class TimelineView : public QWidget {
  Q_OBJECT
 public:
  using Timecode = corvane::Timecode;

  /// One clip as drawn. `clip` is not owned and must outlive the view.
  struct Bar {
    const TimelineClip* clip = nullptr;
    std::optional<double> drift;  ///< seconds over the clip's length, when measured
  };

  /// One row.
  struct Lane {
    const Angle* angle = nullptr;  ///< not owned; must outlive the view
    bool reference = false;
    std::vector<Bar> bars;
  };

  /// @brief The lanes of `result`, highest lane first, each clip with its
  /// measured drift.
  static std::vector<Lane> lanesOf(const SyncResult& result);
  /// @brief `seconds` of timeline time as the project's timecode:
  /// "01:02:03:04", "00:01:00;02" in drop frame, "-00:00:01:00" before zero.
  static QString timecode(double seconds, const Timecode& timecode);
  /// @brief What hovering `bar` shows, one fact a line: name, outcome,
  /// where it starts, its drift.
  static QString describe(const Bar& bar, const Timecode& timecode);

  /// `result` must outlive the view (its project owns the clips).
  explicit TimelineView(const SyncResult& result, QWidget* parent = nullptr);
  TimelineView(std::vector<Lane> lanes, Timecode timecode, QWidget* parent = nullptr);
  ~TimelineView() override;

  /// @brief Marks `clip`'s bar (null for none) and scrolls its row into view.
  void select(const TimelineClip* clip);
  const TimelineClip* selected() const { return selected_; }

  // The geometry as drawn, for the report and for tests.
  struct Tick {
    double seconds;
    double x;
    QString label;  ///< empty for a minor tick
  };
  /// @brief The ruler's ticks at the current width.
  std::vector<Tick> ticks() const;
  /// @brief Where `clip`'s bar is drawn (at least a few pixels wide), or an
  /// empty rectangle when it is scrolled out of view or not shown.
  QRectF barRect(const TimelineClip* clip) const;
  /// @brief Where `clip`'s earlier position is outlined; empty when it did not move.
  QRectF originalRect(const TimelineClip* clip) const;
  /// @brief The height of one row.
  int rowHeight() const;
  /// @brief The rectangle of the lane names.
  QRect labelColumn() const;
  /// @brief The card shown while hovering a bar.
  QLabel* hoverCard() const { return card_; }
  /// @brief The scroll bar of the rows; hidden while they all fit.
  QScrollBar* scrollBar() const { return scroll_; }
  /// @brief The scroll bar across time; disabled while everything shows.
  QScrollBar* timeScrollBar() const { return timeScroll_; }
  /// @brief The button that shows everything again.
  QToolButton* fitButton() const { return fit_; }

  /// @brief Where time lies across the bars, at the current zoom and width.
  const TimeScale& scale() const;
  /// @brief Zooms by `factor` (above 1: in) about `x`, as the wheel does.
  void zoomBy(double factor, double x);
  /// @brief Moves the view by `pixels` (positive: later).
  void panBy(double pixels);
  /// @brief Shows everything.
  void fitAll();
  /// @brief Shows timeline seconds [from, to], within the zoom's limits.
  void showTime(double from, double to);
  /// @brief Zooms to `clip` with a little on either side, its row and the
  /// reference's in view.
  void zoomTo(const TimelineClip* clip);

  QSize sizeHint() const override;
  QSize minimumSizeHint() const override;

  // Listening and placing by hand (timeline_interaction.cpp).
  /// @brief Which clips may be dragged to a place of their own; none when
  /// not set.
  void setDraggable(std::function<bool(const TimelineClip&)> draggable) { draggable_ = std::move(draggable); }
  /// @brief The line across the rows where listening starts, and moves
  /// while it plays; none to hide it.
  void setPlayhead(std::optional<double> seconds);
  std::optional<double> playhead() const { return playhead_; }
  /// @brief The timeline time at `x`, the inverse of where a time is drawn.
  double secondsAt(double x) const;
  /// @brief Where a clip dragged so that its start is at `seconds` lands:
  /// on the nearest of its candidates within a few pixels, else there.
  double snapped(const TimelineClip& clip, double seconds) const;
  /// @brief Where the clip being dragged would land; none while no drag.
  std::optional<double> dragged() const { return dragAt_; }

 signals:
  /// The user clicked `clip`'s bar.
  void clipClicked(const TimelineClip* clip);
  /// The user dropped `clip` with its start at `seconds`.
  void clipDragged(const TimelineClip* clip, double seconds);
  /// The user asked to move `clip` by `frames` frames and `milliseconds`.
  void clipNudged(const TimelineClip* clip, int frames, int milliseconds);
  /// The user put the playhead at `seconds` (a click outside the bars).
  void playheadMoved(double seconds);

 protected:
  void paintEvent(QPaintEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void leaveEvent(QEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void mouseDoubleClickEvent(QMouseEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  void wheelEvent(QWheelEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void changeEvent(QEvent* event) override;
  bool event(QEvent* event) override;

 private:
  static constexpr int kRuler = 24;   // the ruler above the rows
  static constexpr int kLegend = 20;   // the key below them
  static constexpr int kTimeBar = 10;  // the scroll bar across time, between them
  static constexpr double kDragStart = 4;  // pixels the pointer moves before a press becomes a drag
  struct Span {
    double from = 0, to = 1;
  };
  struct RowStyle;
  QRectF plot() const;   // where the bars go, across the visible rows
  QRectF rows() const;   // the visible rows, label column included
  double xOf(double seconds) const;
  int visibleRows() const;
  QRectF rowRect(int row) const;
  const Bar* barAt(QPointF point) const;
  std::pair<int, const Bar*> find(const TimelineClip* clip) const;
  QRectF spanRect(int row, double from, double duration) const;
  void layoutScrollBar();
  void scaleChanged();
  void pinch(QGestureEvent* event);
  QString tickLabel(double seconds, TimeScale::Unit unit, double step) const;
  void paintRuler(QPainter& p, const std::vector<Tick>& ticks);
  void paintLegend(QPainter& p);
  RowStyle rowStyle() const;
  void paintRowBackgrounds(QPainter& p, int first, int last, const RowStyle& style);
  void paintGridLines(QPainter& p, const std::vector<Tick>& ticks, const RowStyle& style);
  void paintLaneName(QPainter& p, const Lane& lane, const QRectF& line, const RowStyle& style);
  void paintOriginalPositions(QPainter& p, const Lane& lane, const QRectF& line, const RowStyle& style);
  void paintBars(QPainter& p, const Lane& lane, const RowStyle& style);
  void paintWaveform(QPainter& p, const TimelineClip& clip, const QRectF& bar);
  QFont smallFont() const;
  void paintInteraction(QPainter& p);
  bool dragMove(QPointF point, Qt::MouseButtons buttons);
  bool dragRelease(QMouseEvent* event);
  bool interactionKey(QKeyEvent* event);

  std::vector<Lane> lanes_;
  Timecode timecode_;
  Span span_;
  const TimelineClip* selected_ = nullptr;
  const Bar* hovered_ = nullptr;
  QLabel* card_;
  QScrollBar* scroll_;
  std::function<bool(const TimelineClip&)> draggable_;
  std::optional<double> playhead_;
  const TimelineClip* pressed_ = nullptr;  // the bar the left button went down on
  double pressX_ = 0;
  std::optional<double> dragAt_;
  QScrollBar* timeScroll_;
  QToolButton* fit_;
  mutable TimeScale scale_;
  std::optional<double> dragFrom_;  // where a pan by dragging last was
  double panStart_ = 0;             // and where it began
};

}  // namespace corvane::app
