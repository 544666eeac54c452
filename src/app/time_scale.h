// TimeScale: where timeline time falls across a view's width, and back,
// as the view zooms and pans; and the ruler's steps at that zoom.
//
// Plain arithmetic, without Qt: the timeline draws through it, its gestures
// zoom and pan it, and a drag reads the time under the pointer from it.
//
//   extent  [from ........................................ to]   what fitting shows
//   view              [viewFrom ....... viewTo]                  what is shown
//   pixels            left ............ left + width
//
// The view never leaves the extent and is never narrower than kMinSpan nor
// wider than the extent: zooming out stops at the whole, zooming in at a
// few milliseconds across the view.
#pragma once

#include <cstdint>
#include <vector>

namespace corvane::app {

class TimeScale {
 public:
  /// The narrowest view: a clap's first milliseconds across the width.
  static constexpr double kMinSpan = 0.003;

  TimeScale() = default;
  /// @brief A scale over [from, to] seconds (widened to kMinSpan when
  /// narrower), fitted.
  TimeScale(double from, double to);

  /// @brief The pixels the view spans: from `left`, `width` wide (at least 1).
  void setPixels(double left, double width);
  /// @brief A new extent, keeping the view where it can (fitted when it was).
  void setExtent(double from, double to);

  double extentFrom() const { return from_; }
  double extentTo() const { return to_; }
  double viewFrom() const { return viewFrom_; }
  double viewTo() const { return viewTo_; }
  double left() const { return left_; }
  double width() const { return width_; }
  double secondsPerPixel() const { return (viewTo_ - viewFrom_) / width_; }
  /// @brief True when the whole extent is shown.
  bool fitted() const;

  /// @brief The x of timeline time `seconds`.
  double x(double seconds) const { return left_ + (seconds - viewFrom_) / secondsPerPixel(); }
  /// @brief The timeline time at `x`.
  double seconds(double x) const { return viewFrom_ + (x - left_) * secondsPerPixel(); }

  /// @brief Shows the whole extent.
  void fit();
  /// @brief Narrows the view by `factor` (above 1 zooms in, below 1 out)
  /// about pixel `x`: the time under `x` stays under it, unless a limit
  /// (kMinSpan, the extent) holds the view back.
  void zoom(double factor, double x);
  /// @brief Moves the view by `pixels` (positive: later times come in),
  /// within the extent.
  void pan(double pixels);
  /// @brief Shows [from, to], within the limits, centred on it.
  void show(double from, double to);

  /// What the ruler counts in at a zoom.
  enum class Unit { seconds, frames, milliseconds };
  struct Step {
    double major = 1;  ///< seconds between labelled ticks
    double minor = 1;  ///< seconds between ticks; divides `major`
    Unit unit = Unit::seconds;
  };
  /// @brief The finest step whose labels, `labelPixels` wide, do not
  /// overlap at this zoom: whole timecodes while a second or more apart,
  /// then frames (of `frameSeconds`), then milliseconds. Minor ticks are
  /// dropped (minor == major) when closer than 5 pixels.
  Step step(double labelPixels, double frameSeconds) const;
  struct Tick {
    double seconds;  ///< timeline time
    bool major;
  };
  /// @brief The ticks of `step` across the view, on round times of a clock
  /// that reads `origin` at timeline time 0 (the project's timecode start).
  std::vector<Tick> ticks(const Step& step, double origin) const;

 private:
  void clampView();

  double from_ = 0, to_ = 1;
  double viewFrom_ = 0, viewTo_ = 1;
  double left_ = 0, width_ = 1;
};

}  // namespace corvane::app
