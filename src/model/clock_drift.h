// ClockDrift: how fast a clip's clock runs against the reference's, as the
// run measured it. The one form a measured rate takes: made from parts per
// million or from a slope, read as either, with the rules for whether it is
// worth keeping and worth a remark. Every report reads it: the text report,
// the JSON, the window's list and its timeline. What a written document did
// about it is that document's writer's answer (drift_correction.h).
//
// It holds parts per million: every other form is worked out from them here,
// so that a rate read twice, or passed from one stage to the next, is the
// same number each time.
#pragma once

#include <algorithm>
#include <cmath>

namespace corvane {

class ClockDrift {
 public:
  /// The most a clock is looked for off the reference's (0.1 %, a pull-up
  /// or a 29.97 conformed to 30, and some room): no device drifts further.
  static constexpr double kMost = 1.1e-3;
  /// A drift that moves a clip's end by this much, or by half a frame when
  /// that is less, is kept, and so corrected when asked: below it no editor
  /// could see the clip leave sync, and no writer's frames could show it.
  static constexpr double kWorthSeconds = 0.004;
  /// A rate read from a line through windows along a clip is a clock's only
  /// when that many windows were read (two beyond the two any line passes
  /// through, so that their spread about it says how well it is known) and
  /// it stands kStandardErrors of its standard error from none. Fewer
  /// windows, or windows on different paths of the room, make a rate out of
  /// nothing: two windows a few milliseconds apart over a short clip are
  /// hundreds of ppm.
  static constexpr int kLeastWindows = 4;
  static constexpr double kStandardErrors = 3;

  /// How well a line through windows read along a clip knows its slope:
  /// the windows it was fitted through (every one read, none left out) and
  /// the standard error of its slope, from their spread about it.
  struct Fit {
    int windows = 0;
    double standardError = 0;
  };

  /// @brief A clock that runs at the reference's speed.
  constexpr ClockDrift() noexcept = default;
  /// @brief A clock `ppm` parts per million off the reference's: positive
  /// when the clip runs longer than the reference over the same real time,
  /// so that its end comes late.
  static constexpr ClockDrift fromPpm(double ppm) noexcept { return ClockDrift(ppm); }
  /// @brief The clock of a clip that lasts `slope` seconds of reference time
  /// for each second of its own (the slope of the line its windows lie on).
  static constexpr ClockDrift fromSlope(double slope) noexcept { return ClockDrift((1 - slope) * 1e6); }

  /// @brief Parts per million, as fromPpm() takes them.
  constexpr double ppm() const noexcept { return ppm_; }
  /// @brief How long the clip lasts in reference time for each second of its
  /// own: the speed at which it plays in sync (below 1 for a positive drift).
  constexpr double slope() const noexcept { return 1 - ppm_ * 1e-6; }
  /// @brief Seconds by which the end of a clip `duration` seconds long is off
  /// once its start is in sync; positive when it comes late.
  constexpr double atEnd(double duration) const noexcept { return ppm_ * 1e-6 * duration; }
  /// @brief This clock as one that runs `base` off the reference's counts it:
  /// how it runs against a timeline counted in `base`'s time.
  constexpr ClockDrift against(const ClockDrift& base) const noexcept { return fromSlope(slope() / base.slope()); }

  /// @brief Whether a device's clock can run this far off: within kMost.
  bool possible() const noexcept { return std::fabs(ppm_ * 1e-6) <= kMost; }
  /// @brief How far a drift must move a clip's end to be kept, for frames of
  /// `frameSeconds`: kWorthSeconds, or half a frame when less.
  static double worthSeconds(double frameSeconds) noexcept { return std::min(0.5 * frameSeconds, kWorthSeconds); }
  /// @brief Whether this drift moves the end of a clip `duration` seconds
  /// long by worthSeconds() or more: then it is kept, and corrected when asked.
  bool worthKeeping(double duration, double frameSeconds) const noexcept {
    return std::fabs(atEnd(duration)) >= worthSeconds(frameSeconds);
  }
  /// @brief Whether a line that `fit` describes establishes this drift: a
  /// clock can run this far off, enough windows were read, and the rate is
  /// kStandardErrors of its standard error or more. A drift not established
  /// is no measurement of the clock: the clip is taken as on time.
  bool establishedBy(const Fit& fit) const noexcept {
    return possible() && fit.windows >= kLeastWindows &&
           std::fabs(ppm_ * 1e-6) >= kStandardErrors * fit.standardError;
  }
  /// @brief Whether a drift measured by `fit` is kept for a clip `duration`
  /// seconds long with frames of `frameSeconds`: established, and worth
  /// keeping. Every reader of a measured rate decides by this.
  bool keptBy(const Fit& fit, double duration, double frameSeconds) const noexcept {
    return establishedBy(fit) && worthKeeping(duration, frameSeconds);
  }
  /// @brief Whether it moves that end by half a frame or more: the editor sees
  /// the clip go out of sync towards its end, so a remark says so. A kept
  /// drift smaller than that is corrected without a word.
  bool worthRemark(double duration, double frameSeconds) const noexcept {
    return std::fabs(atEnd(duration)) >= 0.5 * frameSeconds;
  }

 private:
  explicit constexpr ClockDrift(double ppm) noexcept : ppm_(ppm) {}

  double ppm_ = 0;
};

}  // namespace corvane
