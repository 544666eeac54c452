// The odd clock: when every camera's clock runs off the reference's by the
// same amount, the reference is the one that is off (a recorder on a
// 48.048 kHz pull-up played at 48 kHz). Correcting drift should then
// conform the reference's sound and leave every picture at its own speed,
// as an editor would; counting the timeline in the cameras' time does that.
#pragma once

#include <optional>
#include <vector>

#include "model/timeline.h"

namespace corvane {

/// Cameras whose clocks all run at least kOddClockPpm off the reference's,
/// within kOddClockSpread ppm or kOddClockShare of it of one another, make
/// the reference the odd clock; it takes two camera lanes at least to say so.
inline constexpr double kOddClockPpm = 50, kOddClockSpread = 10, kOddClockShare = 0.05;

/// @brief The clock the cameras among `placed` share against the reference
/// (lane `referenceLane`), when the reference is the odd clock; nothing
/// otherwise.
std::optional<ClockDrift> oddReferenceClock(const std::vector<TimelineClip*>& placed, int referenceLane);

/// A clip's place and clock once the timeline counts the cameras' time.
struct InCamerasTime {
  double position = 0;              ///< where the clip starts
  ClockDrift clock;                 ///< its clock against the cameras'
  std::optional<ClockDrift> drift;  ///< that clock, when worth keeping
};

/// @brief `clip` on a timeline counted in the time of the cameras' clock
/// `cameras` from `origin` (the anchor's start, which stays where it is):
/// its position and measured clock move to that time, and its drift is kept
/// when worth keeping with frames of `frameSeconds`.
InCamerasTime inCamerasTime(const TimelineClip& clip, double origin, const ClockDrift& cameras, double frameSeconds);

}  // namespace corvane
