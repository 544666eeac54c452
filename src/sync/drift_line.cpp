/*
 * Fits straight lines to points pairing clip time with timeline time, and reads a clip's start and
 * clock rate from them. fitLine() does the least squares; fitWithoutOutliers() and fitConsensus()
 * choose which points it sees and shrink the caller's vector to them, so whatever is asked of that
 * vector afterwards concerns the kept points only. clipTiming() turns points and line into a start
 * and perhaps a clock. Nothing is kept between calls.
 */
#include "sync/drift_line.h"

#include <algorithm>
#include <cmath>

namespace corvane {

// `from` must not be negative, since the cast below truncates to an unsigned index, and `slope`
// must be positive. With slope 2 and `from` 10, output 3 is read at 11.5, halfway between samples
// 11 and 12.
std::vector<float> atReferenceClock(std::span<const float> signal, double from, size_t count, double slope) {
  std::vector<float> out(count, 0.0f);
  for (size_t j = 0; j < count; ++j) {
    const double at = from + double(j) / slope;
    const auto i = size_t(at);
    // Interpolation needs a right-hand neighbour, so the signal's last sample is never read as a
    // position of its own. Positions only grow, so the rest keeps its zeros.
    if (i + 1 >= signal.size()) break;
    const double f = at - double(i);
    out[j] = float((1 - f) * signal[i] + f * signal[i + 1]);
  }
  return out;
}

DriftLine fitLine(const std::vector<LinePoint>& points) {
  double su = 0, st = 0;
  for (const LinePoint& p : points) su += p.clipTime, st += p.timelineTime;
  const double mu = su / double(points.size()), mt = st / double(points.size());
  double suu = 0, sut = 0;
  for (const LinePoint& p : points)
    suu += (p.clipTime - mu) * (p.clipTime - mu), sut += (p.clipTime - mu) * (p.timelineTime - mt);
  // With one point, or one shared clip time, there is no spread to divide by.
  const double slope = suu > 0 ? sut / suu : 1.0;
  DriftLine line{slope, mt - slope * mu, {int(points.size()), INFINITY}};
  if (points.size() > 2 && suu > 0) {
    double squares = 0;
    for (const LinePoint& p : points) {
      const double residual = p.timelineTime - (line.intercept + slope * p.clipTime);
      squares += residual * residual;
    }
    // Two points are always met exactly, hence the n − 2. For (0, 0), (1, 1), (2, 2.3) the slope
    // is 1.15, the squares add up to 0.015 and the error is √(0.015 / 1 / 2) ≈ 0.087.
    line.fit.standardError = std::sqrt(squares / double(points.size() - 2) / suu);
  }
  return line;
}

// Each start serves in turn as the centre of a group, so two members can lie up to twice
// `tolerance` apart. Starts 1.00, 1.01 and 1.50 with tolerance 0.02 give 1.005 and a count of 2.
DriftLine fitStart(const std::vector<LinePoint>& points, double slope, double tolerance, size_t* onIt) {
  std::vector<double> starts;
  for (const LinePoint& p : points) starts.push_back(p.timelineTime - slope * p.clipTime);
  size_t bestCount = 0;
  double bestSpread = 0, bestStart = 0;
  for (double centre : starts) {
    size_t count = 0;
    double spread = 0, sum = 0;
    for (double s : starts)
      if (std::fabs(s - centre) <= tolerance) ++count, spread += std::fabs(s - centre), sum += s;
    if (count > bestCount || (count == bestCount && spread < bestSpread))
      bestCount = count, bestSpread = spread, bestStart = sum / double(count);
  }
  if (onIt) *onIt = bestCount;
  // The slope was given, not measured, so its error stays infinite; the number is of all points,
  // not just the group's.
  return {slope, bestStart, {int(points.size()), INFINITY}};
}

// One point goes per pass, because a stray pulls the line towards itself and can make good points
// look far off until the refit.
DriftLine fitWithoutOutliers(std::vector<LinePoint>& points, double tolerance) {
  DriftLine line = fitLine(points);
  while (points.size() > 2) {
    size_t worst = 0;
    double worstResidual = 0;
    for (size_t i = 0; i < points.size(); ++i) {
      const double residual = std::fabs(points[i].timelineTime - (line.intercept + line.slope * points[i].clipTime));
      if (residual > worstResidual) worstResidual = residual, worst = i;
    }
    if (worstResidual <= tolerance) break;
    points.erase(points.begin() + int64_t(worst));
    line = fitLine(points);
  }
  return line;
}

double worstResidual(const std::vector<LinePoint>& points, const DriftLine& line) {
  double worst = 0;
  for (const LinePoint& p : points)
    worst = std::max(worst, std::fabs(p.timelineTime - (line.intercept + line.slope * p.clipTime)));
  return worst;
}

DriftLine rateThatShows(const std::vector<LinePoint>& points, const DriftLine& line, double least) {
  if (points.empty()) return line;
  const auto [first, last] = std::minmax_element(
      points.begin(), points.end(), [](const LinePoint& a, const LinePoint& b) { return a.clipTime < b.clipTime; });
  // Measured over the points' own span, not the clip's length.
  if (std::fabs(ClockDrift::fromSlope(line.slope).atEnd(last->clipTime - first->clipTime)) >= least) return line;
  double offset = 0;
  for (const LinePoint& p : points) offset += p.timelineTime - p.clipTime;
  return {1, offset / double(points.size()), {}};
}

// Tries every pair against every point, so the work grows with the cube of their number.
std::optional<DriftLine> fitConsensus(std::vector<LinePoint>& points, double tolerance, Tie tie) {
  std::vector<LinePoint> best;
  double bestSpread = 0;
  for (size_t i = 0; i < points.size(); ++i)
    for (size_t j = i + 1; j < points.size(); ++j) {
      const LinePoint &a = points[i], &b = points[j];
      if (a.clipTime == b.clipTime) continue;
      const double slope = (b.timelineTime - a.timelineTime) / (b.clipTime - a.clipTime);
      if (!ClockDrift::fromSlope(slope).possible()) continue;
      std::vector<LinePoint> on;
      double spread = 0;
      for (const LinePoint& p : points) {
        const double off = std::fabs(p.timelineTime - (a.timelineTime + slope * (p.clipTime - a.clipTime)));
        if (off <= tolerance) on.push_back(p), spread += off;
      }
      // A strict comparison keeps the earlier pair when neither count nor spread decides.
      if (on.size() > best.size() || (tie == Tie::closer && on.size() == best.size() && spread < bestSpread))
        best = std::move(on), bestSpread = spread;
    }
  if (best.size() < 2) return std::nullopt;
  points = std::move(best);
  return fitLine(points);
}

ClipTiming clipTiming(const std::vector<LinePoint>& points, const DriftLine& line) {
  const ClockDrift clock = ClockDrift::fromSlope(line.slope);
  ClipTiming timing;
  timing.start = line.intercept;
  if (points.size() < 2 || !clock.possible()) {
    std::vector<double> starts;
    for (const LinePoint& p : points) starts.push_back(p.timelineTime - p.clipTime);
    // The middle start shrugs off a minority of strays, where a mean would shift. Of an even
    // number it is the upper one: 4.0 and 4.2 give 4.2.
    std::nth_element(starts.begin(), starts.begin() + int64_t(starts.size() / 2), starts.end());
    timing.start = starts[starts.size() / 2];
  } else {
    timing.clock = clock;
  }
  return timing;
}

}  // namespace corvane
