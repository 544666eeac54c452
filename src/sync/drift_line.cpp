#include "sync/drift_line.h"

#include <algorithm>
#include <cmath>

namespace corvane {

DriftLine fitLine(const std::vector<LinePoint>& points) {
  double su = 0, st = 0;
  for (const LinePoint& p : points) su += p.clipTime, st += p.timelineTime;
  const double mu = su / double(points.size()), mt = st / double(points.size());
  double suu = 0, sut = 0;
  for (const LinePoint& p : points)
    suu += (p.clipTime - mu) * (p.clipTime - mu), sut += (p.clipTime - mu) * (p.timelineTime - mt);
  const double slope = suu > 0 ? sut / suu : 1.0;
  return {slope, mt - slope * mu};
}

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

ClipTiming clipTiming(const std::vector<LinePoint>& points, const DriftLine& line, double duration, double halfFrame,
                      double mostDrift) {
  const double drift = points.size() >= 2 ? 1 - line.slope : 0;
  ClipTiming timing;
  timing.start = line.intercept;
  if (points.size() < 2 || std::fabs(drift) > mostDrift) {
    std::vector<double> starts;
    for (const LinePoint& p : points) starts.push_back(p.timelineTime - p.clipTime);
    std::nth_element(starts.begin(), starts.begin() + int64_t(starts.size() / 2), starts.end());
    timing.start = starts[starts.size() / 2];
  } else if (std::fabs(drift) * duration >= halfFrame) {
    timing.drift = drift;
  }
  return timing;
}

}  // namespace corvane
