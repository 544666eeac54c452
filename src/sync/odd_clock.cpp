/*
 * Finds the one clock rate the cameras share against the reference, if any, and moves a clip's
 * position and clock into that time.
 */
#include "sync/odd_clock.h"

#include <algorithm>
#include <cmath>
#include <set>

namespace corvane {

std::optional<ClockDrift> oddReferenceClock(const std::vector<TimelineClip*>& placed, int referenceLane) {
  std::vector<double> cameras;
  std::set<int> lanes;
  for (const TimelineClip* clip : placed)
    if (clip->lane != referenceLane && clip->asset.hasVideo)
      cameras.push_back(clip->clock.ppm()), lanes.insert(clip->lane);
  if (lanes.size() < 2) return std::nullopt;
  std::sort(cameras.begin(), cameras.end());
  // With an even count this is the upper middle: 1000 and 1004 ppm give 1004.
  const double common = cameras[cameras.size() / 2];
  if (std::fabs(common) < kOddClockPpm) return std::nullopt;
  // Around 1052 ppm the share allows 52.6, so 1000 passes; below 200 ppm the flat spread governs.
  for (double ppm : cameras)
    if (std::fabs(ppm - common) > std::max(kOddClockSpread, kOddClockShare * std::fabs(common))) return std::nullopt;
  return ClockDrift::fromPpm(common);
}

InCamerasTime inCamerasTime(const TimelineClip& clip, double origin, const ClockDrift& cameras, double frameSeconds) {
  InCamerasTime out;
  // At slope 0.999, 100 s past the origin become about 100.1 s.
  out.position = origin + (clip.position - origin) / cameras.slope();
  out.clock = clip.clock.against(cameras);
  if (out.clock.worthKeeping(clip.duration, frameSeconds)) out.drift = out.clock;
  return out;
}

}  // namespace corvane
