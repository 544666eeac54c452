#include "sync/odd_clock.h"

#include <algorithm>
#include <cmath>
#include <set>

namespace corvane {

std::optional<double> oddReferenceClock(const std::vector<TimelineClip*>& placed, int referenceLane) {
  std::vector<double> cameras;
  std::set<int> lanes;
  for (const TimelineClip* clip : placed)
    if (clip->lane != referenceLane && clip->asset.hasVideo) cameras.push_back(clip->clockPpm), lanes.insert(clip->lane);
  if (lanes.size() < 2) return std::nullopt;
  std::sort(cameras.begin(), cameras.end());
  const double common = cameras[cameras.size() / 2];
  if (std::fabs(common) < kOddClockPpm) return std::nullopt;
  for (double ppm : cameras)
    if (std::fabs(ppm - common) > std::max(kOddClockSpread, kOddClockShare * std::fabs(common))) return std::nullopt;
  return common;
}

InCamerasTime inCamerasTime(const TimelineClip& clip, double origin, double ppm, double worthSeconds) {
  // Reference seconds for each camera second.
  const double scale = 1 - ppm * 1e-6;
  InCamerasTime out;
  out.position = origin + (clip.position - origin) / scale;
  out.clockPpm = (1 - (1 - clip.clockPpm * 1e-6) / scale) * 1e6;
  if (std::fabs(out.clockPpm * 1e-6) * clip.duration >= worthSeconds) out.drift = ClockDrift{out.clockPpm};
  return out;
}

}  // namespace corvane
