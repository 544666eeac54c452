// ClockDrift: how fast a clip's clock runs against the reference's, as the
// run measured it. One value that every report reads: the text report, the
// JSON, the window's list and its timeline. What a written document did
// about it is that document's writer's answer (drift_correction.h).
#pragma once

namespace corvane {

struct ClockDrift {
  /// The most a clock is looked for off the reference's (0.1 %, a pull-up
  /// or a 29.97 conformed to 30, and some room): no device drifts further.
  static constexpr double kMost = 1.1e-3;

  /// Parts per million: positive when the clip runs longer than the
  /// reference over the same real time, so that its end comes late.
  double ppm = 0;

  /// @brief Seconds by which the end of a clip `duration` seconds long is off
  /// once its start is in sync; positive when it comes late.
  double atEnd(double duration) const noexcept { return ppm * 1e-6 * duration; }
  /// @brief How long the clip lasts in reference time for each second of its
  /// own: the speed at which it plays in sync (below 1 for a positive drift).
  double slope() const noexcept { return 1 - ppm * 1e-6; }
};

}  // namespace corvane
