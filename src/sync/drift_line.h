// The drift line: where windows along a clip lined up on the timeline, and
// what they say of the clip's start and its clock; and the clip's sound as
// the reference's clock counts it, once its clock is known.
//
// Each window gives a point (its time in the clip, the timeline time it
// lines up with). A clip whose clock runs at the reference's speed gives
// points on a line of slope 1; one that drifts gives the slope of its clock
// (ClockDrift::slope()). The line's intercept is where the clip's first
// sample lies. A window that locked onto another path than the others lies
// off the line and is left out of it.
//
// The refinement, the clock measured along a clip once placed and the drift
// search all fit their lines here and stretch their windows here, so that a
// clock is measured and undone alike wherever it is.
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <vector>

#include "model/clock_drift.h"

namespace corvane {

/// @brief `count` samples of `signal` from its sample `from`, as the
/// reference's clock counts them when it counts `slope` seconds for each of
/// the signal's (ClockDrift::slope()): sample j is the signal at
/// from + j / slope, interpolated; silence past its end.
std::vector<float> atReferenceClock(std::span<const float> signal, double from, size_t count, double slope);

/// Where one window of a clip lined up, in seconds (or in samples of one
/// rate: the line's slope is the same).
struct LinePoint {
  double clipTime;      ///< from the clip's first sample
  double timelineTime;  ///< the timeline time it lines up with
};

/// timelineTime = intercept + slope × clipTime.
struct DriftLine {
  double slope = 1;
  double intercept = 0;
  /// How well the points it was fitted through know its slope
  /// (ClockDrift::establishedBy): their number, and the slope's standard
  /// error from their spread about it (infinite through fewer than three).
  ClockDrift::Fit fit;
};

/// @brief The least-squares line through `points` (slope 1 through their
/// mean when they share one clip time), with its slope's standard error.
DriftLine fitLine(const std::vector<LinePoint>& points);

/// @brief The line of slope `slope` through the most of `points` whose
/// starts (timelineTime − slope × clipTime) lie within `tolerance` of one
/// another, the closest of as many; its intercept their mean start. The
/// start of a clip whose windows do not establish a drift: most windows lie
/// on its direct sound, the others on paths of the room.
DriftLine fitStart(const std::vector<LinePoint>& points, double slope, double tolerance, size_t* onIt = nullptr);

/// @brief The line through `points` once the point farthest from it has
/// been left out, again and again, while it lies more than `tolerance`
/// seconds off and more than two remain. The points left out are removed.
DriftLine fitWithoutOutliers(std::vector<LinePoint>& points, double tolerance);

/// @brief The farthest any of `points` lies from `line`, in seconds.
double worstResidual(const std::vector<LinePoint>& points, const DriftLine& line);

/// Which of two pair-lines with as many points on them fitConsensus() takes.
enum class Tie {
  closer,   ///< the one its points lie closer to, all distances added
  earliest  ///< the one through the earliest pair, in the points' order
};

/// @brief The least-squares line through the most of `points` that lie
/// within `tolerance` of a line through two of them whose slope a clock
/// can have (ClockDrift::possible), `tie` choosing between lines as full;
/// the points off it are removed. Nothing, the points left as they are,
/// when no two of them make such a line.
std::optional<DriftLine> fitConsensus(std::vector<LinePoint>& points, double tolerance, Tie tie = Tie::closer);

/// @brief `line`, unless its rate moves the farthest apart of `points`
/// against each other by less than `least` seconds: then the line of slope
/// 1 through their mean. A rate that small is the points' own spread, not a
/// clock's, and taken along a clip far longer than they span it would slide
/// the clip's far end, and every clip placed through it.
DriftLine rateThatShows(const std::vector<LinePoint>& points, const DriftLine& line, double least);

/// What the windows say of a clip.
struct ClipTiming {
  double start = 0;                 ///< the timeline time of the clip's first sample
  std::optional<ClockDrift> clock;  ///< the line's, when two windows or more give one a clock can have
};

/// @brief The start and clock of a clip from the points of its windows (at
/// least one) and their line. The start is where the line puts it, whether
/// or not its drift is worth keeping: a drift too small to keep still moves
/// the clip's middle away from its start. A single window, or a slope no
/// clock can have (ClockDrift::possible), gives the windows' middle start
/// instead, and no clock.
ClipTiming clipTiming(const std::vector<LinePoint>& points, const DriftLine& line);

}  // namespace corvane
