#include "sync/clip_refiner.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <mutex>
#include <tuple>
#include <unordered_map>

#include "audio/audio_decoder.h"
#include "audio/refine.h"
#include "base/parallel.h"
#include "base/sync_error.h"
#include "sync/audio_table.h"
#include "sync/drift_line.h"

namespace corvane {

namespace {

constexpr double kFullRate = audio::kBaseRate;

// Timeline time of `clip`'s own time `u` (seconds from its first sample),
// and back, with its clock: one measured too little off to keep still counts.
double timelineAt(const TimelineClip& clip, double u) { return clip.position + u * clip.clock.slope(); }
double clipTimeAt(const TimelineClip& clip, double t) { return (t - clip.position) / clip.clock.slope(); }

}  // namespace

ClipRefiner::ClipRefiner(const AudioSource& audio, int referenceLane, double frameSeconds, double analysisRate)
    : audio_(audio), referenceLane_(referenceLane), frameSeconds_(frameSeconds), analysisRate_(analysisRate) {}

std::optional<Partner> ClipRefiner::choosePartner(const TimelineClip& clip,
                                                  std::span<const TimelineClip* const> settled) const {
  const double begin = clip.position, end = clip.position + clip.duration;
  std::optional<Partner> partner;
  double best = 0;
  for (const TimelineClip* p : settled) {
    if (!p->asset.url) continue;
    const double a = std::max(begin, p->position), b = std::min(end, timelineAt(*p, p->duration));
    const double weight = (b - a) * (p->lane == referenceLane_ ? 4 : 1);
    if (b > a && weight > best) best = weight, partner = Partner{p, a, b};
  }
  return partner;
}

RefineWindows ClipRefiner::planWindows(double from, double to, double margin, int windows) {
  RefineWindows plan;
  const double room = to - from - 2 * margin;
  // Enough windows to read a clock by, side by side when the stretch is
  // short; else one, which can only say where the clip starts.
  const int count = room >= windows * kShortestFitWindow ? windows : 1;
  plan.length = std::min(kWindowSeconds, room / count);
  if (plan.length < kShortestWindow) return plan;
  for (int k = 0; k < count; ++k)
    plan.starts.push_back(from + margin + (count == 1 ? 0 : (room - plan.length) * k / (count - 1)));
  return plan;
}

ClipRefiner::Read ClipRefiner::read(const TimelineClip& clip, const TimelineClip& partner, const RefineWindows& plan,
                                    double margin) const {
  Read r;
  for (double t : plan.starts) {
    r.clipTimes.push_back(clipTimeAt(clip, t));
    r.partnerTimes.push_back(clipTimeAt(partner, t - margin));
    r.mine.emplace_back();
    r.theirs.emplace_back();
    try {
      r.mine.back() = audio_(*clip.asset.url, clip.fileStart + r.clipTimes.back(),
                             plan.length * (1 + kMostDrift) + 0.01, 1).samples;
      r.theirs.back() =
          audio_(*partner.asset.url, partner.fileStart + r.partnerTimes.back(), plan.length + 2 * margin, 1).samples;
    } catch (const SyncError&) {
      r.mine.back().clear();  // a window that cannot be read leaves the others
    }
  }
  return r;
}

std::vector<LinePoint> ClipRefiner::measure(const Read& r, const TimelineClip& partner, double window, double margin,
                                            double slope, size_t* amongEchoes) const {
  audio::RefineOptions options;
  options.preferDirect = partner.lane == referenceLane_;
  const size_t samples = size_t(window * kFullRate);
  std::vector<LinePoint> points;
  for (size_t k = 0; k < r.mine.size(); ++k) {
    if (r.mine[k].size() < samples || r.theirs[k].empty()) continue;
    const std::optional<audio::Refinement> found =
        audio::refineLag(r.theirs[k], atReferenceClock(r.mine[k], 0, samples, slope), kFullRate, 0,
                         int64_t(std::ceil(2 * margin * kFullRate)), options);
    if (!found) continue;
    points.push_back({r.clipTimes[k], timelineAt(partner, r.partnerTimes[k] + found->lag / kFullRate)});
    if (amongEchoes && found->amongEchoes) ++*amongEchoes;
  }
  return points;
}

RefinedPlace ClipRefiner::refine(const TimelineClip& clip, const Partner& partner) const {
  RefinedPlace place{clip.position, clip.clock, clip.drift, false};
  if (!clip.asset.url) return place;
  // A clock the drift search measured is known closely; any other may be
  // off by as much as a clock can be.
  const ClockDrift& guess = clip.clock;
  const double margin = kSearchSeconds + (guess.ppm() != 0 ? kGuessedDrift : kMostDrift) * clip.duration;
  const RefineWindows plan = planWindows(partner.from, partner.to, margin);
  if (plan.starts.empty()) return place;

  // The line through the windows read says whether the clip's clock runs
  // off its guess. Only a window on another path altogether (a reflection
  // milliseconds away, kFitSeconds or more) is left out of it; its
  // standard error is the spread of all the others, not of a choice among
  // them that lies on it by being chosen. A drifting clock stretches a
  // window against the partner's (0.6 ms over 6 s at 100 ppm, enough to
  // split its peak), so once a drift is established the windows, read
  // once, are measured again stretched back by it. A drift not established
  // stretches nothing: it would smear the very peaks that say where the
  // clip lies.
  const Read windows = read(clip, *partner.clip, plan, margin);
  size_t amongEchoes = 0;
  std::vector<LinePoint> points = measure(windows, *partner.clip, plan.length, margin, guess.slope(), &amongEchoes);
  if (points.empty()) return place;
  place.amongEchoes = 2 * amongEchoes > points.size();
  place.throughMedium = partner.clip->confidence != Confidence::high && !partner.clip->isReference;
  auto fit = [](std::vector<LinePoint> on) {
    const DriftLine line = fitWithoutOutliers(on, kFitSeconds);
    const bool shows = rateThatShows(on, line, kLeastRateShift).slope == line.slope;
    return std::pair(line, shows && ClockDrift::fromSlope(line.slope).establishedBy(line.fit));
  };
  auto [line, measured] = fit(points);
  // Windows that each chose among a room's paths may lie on different ones,
  // a few milliseconds apart, which a line through them reads as a clock:
  // only the drift search's clock, measured along the whole clip, is kept.
  if (amongEchoes > 0 && guess.ppm() == 0) measured = false;
  if (measured && std::fabs(line.slope - guess.slope()) > kRestretchDrift) {
    std::vector<LinePoint> again = measure(windows, *partner.clip, plan.length, margin, line.slope);
    if (again.size() >= points.size()) {
      const auto [second, still] = fit(again);
      if (still) points = std::move(again), line = second;
    }
  }
  size_t agreeing = points.size();
  if (measured) {
    const ClockDrift clock = ClockDrift::fromSlope(line.slope);
    if (clock.worthKeeping(clip.duration, frameSeconds_)) place.drift = clock;
    place.clock = clock;
    agreeing = worstResidual(points, line) <= kAgreeSeconds ? points.size() : 0;
  } else {
    place.driftUnsure = points.size() >= 2 && ClockDrift::fromSlope(line.slope).worthKeeping(clip.duration, frameSeconds_);
    // On time, its start where most windows agree, the rest on other paths
    // of the room; or at the clock the drift search measured along the
    // whole clip, when that is worth keeping. A clock too small to keep is
    // dropped: any clip refined against this one would carry it.
    place.clock = guess.worthKeeping(clip.duration, frameSeconds_) ? guess : ClockDrift();
    if (place.clock.ppm() != 0) place.drift = place.clock;
    line = fitStart(points, place.clock.slope(), kAgreeSeconds, &agreeing);
  }
  // The refined place stays within the coarse one's reach.
  if (std::fabs(line.intercept - clip.position) > margin + 1.0 / analysisRate_) return place;
  place.position = line.intercept;
  place.agreed = agreeing == plan.starts.size();
  return place;
}

namespace {

// The refinement of a run's placed clips in their order, with each clip
// refined ahead on a thread of the pool against the partner it has then.
// Positions are written as clips settle, on the calling thread, and read by
// the threads choosing partners ahead: both under one lock.
class OrderedRefinement {
 public:
  OrderedRefinement(const ClipRefiner& refiner, const std::vector<TimelineClip*>& placed,
                    const std::function<size_t(const TimelineClip*)>& stretchOf,
                    const std::function<void(TimelineClip&, const RefinedPlace&)>& settle)
      : refiner_(refiner), placed_(placed), stretchOf_(stretchOf), settle_(settle), trials_(placed.size()) {
    std::vector<size_t> stretches;
    for (size_t i = 0; i < placed.size(); ++i) order_[placed[i]] = i, stretches.push_back(stretchOf(placed[i]));
    first_ = firstOfEach(stretches);
  }

  // Clip i refined ahead against the partner it has among the clips settled
  // so far: chosen again once the one it would have is settled, since that
  // one's place, and so the stretch they share, moved.
  // Only the first clip of each stretch is refined ahead: the others mostly
  // take its outcome. What goes wrong here goes wrong again in order, where
  // it is said.
  void ahead(size_t i, ItemWaits& waits, const std::stop_token& stop) {
    const TimelineClip& clip = *placed_[i];
    if (stop.stop_requested() || !clip.asset.url || first_[i] != i) return;
    std::optional<Partner> partner;
    for (const TimelineClip* waited = nullptr;;) {
      {
        std::lock_guard<std::mutex> hold(positions_);
        partner = partnerOf(clip, i);
      }
      if (!partner || partner->clip == waited) break;
      waited = partner->clip;
      // Clip j is the pool's item j - 1; the first clip is settled from the start.
      if (const size_t j = order_.at(waited); j > 0 && !waits.untilTaken(j - 1)) return;
    }
    if (!partner || stop.stop_requested()) return;
    try {
      trials_[i] = Trial{*partner, refiner_.refine(clip, *partner)};
    } catch (...) {
    }
  }

  // Clip i's outcome, taken in order: the one refined ahead when it was
  // refined against the partner chosen now, over the same stretch, else
  // refined now; a clip that plays the same stretch as one before it,
  // placed alike against the same partner, takes that one's.
  void take(size_t i) {
    TimelineClip& clip = *placed_[i];
    const std::optional<Partner> partner = partnerOf(clip, i);
    const auto key = std::tuple(stretchOf_(&clip), clip.position, clip.clock.ppm(), partner ? partner->clip : nullptr);
    auto it = refined_.find(key);
    if (it == refined_.end()) {
      RefinedPlace outcome{clip.position, clip.clock, clip.drift, false};
      if (trials_[i] && partner && trials_[i]->partner == *partner)
        outcome = trials_[i]->outcome;
      else if (partner)
        outcome = refiner_.refine(clip, *partner);
      it = refined_.emplace(key, outcome).first;
    }
    std::lock_guard<std::mutex> hold(positions_);
    settle_(clip, it->second);
  }

 private:
  // What a clip was refined to ahead, and against which partner.
  struct Trial {
    Partner partner;
    RefinedPlace outcome;
  };

  std::optional<Partner> partnerOf(const TimelineClip& clip, size_t i) const {
    return refiner_.choosePartner(clip, std::span<const TimelineClip* const>(placed_.data(), i));
  }

  const ClipRefiner& refiner_;
  const std::vector<TimelineClip*>& placed_;
  const std::function<size_t(const TimelineClip*)>& stretchOf_;
  const std::function<void(TimelineClip&, const RefinedPlace&)>& settle_;
  std::unordered_map<const TimelineClip*, size_t> order_;
  std::vector<size_t> first_;  // the first clip, as placed_, that plays each one's stretch
  std::vector<std::optional<Trial>> trials_;
  std::map<std::tuple<size_t, double, double, const TimelineClip*>, RefinedPlace> refined_;
  std::mutex positions_;
};

}  // namespace

void refineInOrder(const ClipRefiner& refiner, const std::vector<TimelineClip*>& placed,
                   const std::function<size_t(const TimelineClip*)>& stretchOf, unsigned workers,
                   const std::function<void(size_t)>& before,
                   const std::function<void(TimelineClip&, const RefinedPlace&)>& settle, std::stop_token stop) {
  if (placed.size() < 2) return;
  OrderedRefinement refinement(refiner, placed, stretchOf, settle);
  runInOrder(
      placed.size() - 1, workers, [&](size_t k, ItemWaits& waits) { refinement.ahead(k + 1, waits, stop); },
      [&](size_t k) { before(k + 1); }, [&](size_t k) { refinement.take(k + 1); });
}

}  // namespace corvane
