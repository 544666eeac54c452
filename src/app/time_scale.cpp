#include "app/time_scale.h"

#include <algorithm>
#include <cmath>

namespace corvane::app {
namespace {

// Whole-second steps, each with the minor step drawn between two labels;
// each major step a whole number of minor ones, and both round timecodes.
constexpr std::pair<double, double> kSeconds[] = {
    {1, 0.2},     {2, 1},       {5, 1},        {10, 2},       {15, 5},       {30, 10},
    {60, 10},     {120, 30},    {300, 60},     {600, 120},    {900, 300},    {1800, 600},
    {3600, 600},  {7200, 1800}, {10800, 3600}, {21600, 3600}, {43200, 10800}, {86400, 21600},
};
// Steps of frames, as counts of them.
constexpr std::pair<int, int> kFrames[] = {{1, 1}, {2, 1}, {5, 1}, {10, 5}};
// Steps of milliseconds, under a frame.
constexpr std::pair<double, double> kMilliseconds[] = {
    {0.0001, 0.0001}, {0.0002, 0.0001}, {0.0005, 0.0001}, {0.001, 0.0002}, {0.002, 0.001},
    {0.005, 0.001},   {0.01, 0.002},    {0.02, 0.005},
};
constexpr double kMinorPixels = 5;

}  // namespace

TimeScale::TimeScale(double from, double to) { setExtent(from, to); }

void TimeScale::setPixels(double left, double width) {
  left_ = left;
  width_ = std::max(1.0, width);
}

void TimeScale::setExtent(double from, double to) {
  const bool wasFitted = fitted();
  if (!std::isfinite(from)) from = 0;
  if (!std::isfinite(to) || to - from < kMinSpan) to = from + std::max(kMinSpan, std::isfinite(to) ? to - from : 0);
  from_ = from, to_ = to;
  if (wasFitted)
    fit();
  else
    clampView();
}

bool TimeScale::fitted() const { return viewFrom_ <= from_ && viewTo_ >= to_; }

void TimeScale::fit() { viewFrom_ = from_, viewTo_ = to_; }

void TimeScale::clampView() {
  double span = std::clamp(viewTo_ - viewFrom_, kMinSpan, to_ - from_);
  if (!std::isfinite(span)) span = to_ - from_;
  double start = std::isfinite(viewFrom_) ? viewFrom_ : from_;
  start = std::clamp(start, from_, to_ - span);
  viewFrom_ = start, viewTo_ = start + span;
}

void TimeScale::zoom(double factor, double x) {
  if (!(factor > 0) || !std::isfinite(factor)) return;
  const double anchor = seconds(x);
  const double span = std::clamp((viewTo_ - viewFrom_) / factor, kMinSpan, to_ - from_);
  const double share = (x - left_) / width_;  // where the anchor sits across the view
  viewFrom_ = anchor - share * span;
  viewTo_ = viewFrom_ + span;
  clampView();
}

void TimeScale::pan(double pixels) {
  if (!std::isfinite(pixels)) return;
  const double by = pixels * secondsPerPixel();
  viewFrom_ += by, viewTo_ += by;
  clampView();
}

void TimeScale::show(double from, double to) {
  if (!std::isfinite(from) || !std::isfinite(to)) return;
  if (to < from) std::swap(from, to);
  const double span = std::clamp(to - from, kMinSpan, to_ - from_);
  const double centre = (from + to) / 2;
  viewFrom_ = centre - span / 2, viewTo_ = centre + span / 2;
  clampView();
}

TimeScale::Step TimeScale::step(double labelPixels, double frameSeconds) const {
  const double spp = secondsPerPixel();
  const auto fits = [&](double major) { return major / spp >= labelPixels; };
  const auto finish = [&](Step s) {
    if (s.minor / spp < kMinorPixels) s.minor = s.major;
    return s;
  };
  // The finest that fits: milliseconds under a frame, frames under a
  // second (where frames are shorter than one), then whole seconds.
  const bool frames = frameSeconds > 0 && frameSeconds < 1;
  for (auto [major, minor] : kMilliseconds) {
    if (frames && major >= frameSeconds) break;
    if (fits(major)) return finish({major, minor, Unit::milliseconds});
  }
  if (frames) {
    for (auto [major, minor] : kFrames)
      if (major * frameSeconds < 1 && fits(major * frameSeconds))
        return finish({major * frameSeconds, minor * frameSeconds, Unit::frames});
  }
  Step s{kSeconds[0].first, kSeconds[0].second, Unit::seconds};
  for (auto [major, minor] : kSeconds) {
    s = {major, minor, Unit::seconds};
    if (fits(major)) return finish(s);
  }
  while (!fits(s.major)) s.major *= 2, s.minor *= 2;  // beyond a day
  return finish(s);
}

std::vector<TimeScale::Tick> TimeScale::ticks(const Step& step, double origin) const {
  std::vector<Tick> out;
  const double unit = step.minor;
  if (!(unit > 0)) return out;
  const int64_t perMajor = std::max<int64_t>(1, std::llround(step.major / unit));
  const double t0 = origin + viewFrom_, t1 = origin + viewTo_;
  // A tick a few pixels apart at the least: the count is bounded by the width.
  for (int64_t k = int64_t(std::ceil(t0 / unit - 1e-9)); double(k) * unit <= t1 + 1e-9 && out.size() < 100000; ++k)
    out.push_back({double(k) * unit - origin, k % perMajor == 0});
  return out;
}

}  // namespace corvane::app
