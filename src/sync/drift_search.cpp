#include "sync/drift_search.h"

#include <algorithm>
#include <cmath>

#include "audio/decimate.h"
#include "audio/refine.h"
#include "sync/drift_line.h"
#include "sync/match_verifier.h"

namespace corvane {

std::optional<ClipLine> lineAlong(std::span<const float> clip, const ReferenceLayout& layout, double rate,
                                  double start, const ClockDrift& clock, double reach) {
  // Windows of up to kWindow seconds, a few seconds apart at least, over the
  // stretch of the clip that the reference covers where the guess puts it.
  constexpr double kWindow = 3.0, kShortestWindow = 1.0, kApart = 4.0;
  constexpr int kFewest = 3, kMost = 8;
  const double slope = clock.slope(), m = double(clip.size());
  double first = m, last = 0;
  for (auto [b, e] : coverage(layout)) {
    const double from = std::max(0.0, (double(b) - start) / slope), to = std::min(m, (double(e) - start) / slope);
    if (from < to) first = std::min(first, from), last = std::max(last, to);
  }
  const double length = last - first;
  if (length <= 0) return std::nullopt;
  const double window = std::min(kWindow * rate, length * slope / kFewest);
  if (window < kShortestWindow * rate) return std::nullopt;
  const int count = std::clamp(int(length * slope / (kApart * rate)), kFewest, kMost);
  const auto samples = size_t(window);

  audio::RefineOptions options;
  options.preferDirect = false;  // any path will do: the refinement finds the direct one later
  std::vector<LinePoint> points;  // in samples
  for (int k = 0; k < count; ++k) {
    const double at = first + (length - window / slope - 1) * k / (count - 1);
    const double expected = start + at * slope;
    const auto lo = int64_t(std::floor(expected - reach)), hi = int64_t(std::ceil(expected + window + reach));
    const std::vector<float> reference = lay(layout, lo, hi);
    const std::optional<audio::Refinement> found =
        audio::refineLag(reference, atReferenceClock(clip, at, samples, slope), rate, 0, hi - lo, options);
    if (found) points.push_back({at, double(lo) + found->lag});
  }
  // Paths a millisecond or two apart are one: a window may lock onto a
  // reflection close behind the direct sound. Of two lines as full (common
  // at so wide a tolerance), the one through the earliest windows.
  const std::optional<DriftLine> fitted = fitConsensus(points, 0.0015 * rate, Tie::earliest);
  if (!fitted || int(points.size()) < std::max(kFewest, (count + 1) / 2)) return std::nullopt;
  ClipLine line;
  line.start = fitted->intercept;
  line.clock = ClockDrift::fromSlope(fitted->slope);
  line.windows = count;
  line.onLine = int(points.size());
  line.fit = fitted->fit;
  return line;
}

DriftSearch::DriftSearch(const ReferenceLayout& layout, double rate, size_t longestClip, audio::PlanCache* plans,
                         std::stop_token stop)
    : layout_(layout), rate_(rate), factor_(std::max(1, int(std::lround(rate / kSearchRate)))),
      stop_(std::move(stop)) {
  std::vector<float> reference = lay(layout, 0, layout.length);
  // A clip brought to the reference's clock is a little longer when its own runs slow.
  analysis_ = std::make_unique<audio::Correlator>(reference, size_t(double(longestClip) * (1 + kMostDrift)) + 1,
                                                  rate, plans);
  verifier_.emplace(*analysis_, layout, rate, plans, stop_);
  if (factor_ > 1) reference = audio::decimate(reference, factor_);
  const size_t longest = std::min(longestClip / size_t(factor_) + 1, 2 * kPartSamples);
  // Cut in segments whenever the reference is longer than the reach on
  // either side, so that a search near one place transforms only the
  // segments there.
  correlator_ = std::make_unique<audio::Correlator>(reference, longest, rate / factor_, plans, kSearchTransform);
}

DriftSearch::~DriftSearch() = default;

std::optional<DriftFind> DriftSearch::find(std::span<const float> clip, double rough) const {
  std::vector<float> low(clip.begin(), clip.end());
  if (factor_ > 1) low = audio::decimate(low, factor_);
  const double searchRate = rate_ / factor_;
  if (double(low.size()) < kShortestSeconds * searchRate) return std::nullopt;

  // Parts from both ends inwards, or the clip whole when it holds fewer than two.
  const size_t part = low.size() >= 2 * kPartSamples ? kPartSamples : low.size();
  const int parts = part == low.size() ? 1 : std::min(kMostParts, int(low.size() / part));
  std::vector<int> order;
  for (int tried = 0; tried < parts; ++tried) order.push_back(tried % 2 == 0 ? tried / 2 : parts - 1 - tried / 2);

  const int speeds = int(std::floor(kMostDrift / kStep));
  bool anyPassed = false;
  for (int tried = 0; tried < parts; ++tried) {
    // A clip that belongs here passes with most of its parts.
    if (tried == (parts + 1) / 2 && !anyPassed) break;
    const double at = parts == 1 ? 0 : std::floor(double(low.size() - part) * order[size_t(tried)] / (parts - 1));
    std::optional<audio::Match> best;
    double bestSlope = 1;
    const double from = rough / factor_ + at - kRoughReachSeconds * searchRate;
    const audio::Correlator::Lags near{int64_t(std::floor(from)),
                                       int64_t(std::ceil(from + 2 * kRoughReachSeconds * searchRate)) + 1};
    for (int s = -speeds; s <= speeds; ++s) {
      if (stop_.stop_requested()) return std::nullopt;
      const double slope = 1 - s * kStep;  // the slopes tried, in steps either side of 1
      const std::vector<float> stretched =
          atReferenceClock(low, at, size_t(double(part - 1) * slope), slope);
      const std::optional<audio::Match> m =
          correlator_->match(stretched, audio::Correlator::kMinOverlapSeconds, {}, near);
      if (m && (!best || m->score > best->score)) best = m, bestSlope = slope;
    }
    if (!best || !MatchVerifier::passesFirstGate(*best)) continue;
    anyPassed = true;
    // Where the whole clip starts by this part, at the analysis rate; the
    // part may have locked onto a reflection, and its speed is known to
    // half a step, which the reach allows for over the clip's length.
    const double start = (double(best->lag) - at * bestSlope) * factor_;
    const double reach = 0.08 * rate_ + kStep * double(clip.size());
    const std::optional<ClipLine> line =
        lineAlong(clip, layout_, rate_, start, ClockDrift::fromSlope(bestSlope), reach);
    if (!line) continue;
    const double slope = line->clock.slope();
    const std::vector<float> atOurClock = atReferenceClock(clip, 0, size_t(double(clip.size()) * slope), slope);
    DriftFind found{*line, verifier_->verify(atOurClock, false)};
    if (found.verdict.accepted() &&
        std::fabs(double(found.verdict.match->lag) - line->start) <= MatchVerifier::kAgreeSeconds * rate_)
      return found;
  }
  return std::nullopt;
}

}  // namespace corvane
