#include "sync/grown_search.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <memory>

namespace corvane {

namespace {

// `verdict`'s lags moved by `shift` samples.
Verdict shifted(Verdict verdict, int64_t shift) {
  if (verdict.match) verdict.match->lag += shift, verdict.match->rival += shift;
  for (int64_t& lag : verdict.repeats) lag += shift;
  return verdict;
}

// The stretches `spans` with `reach` samples more on either side, those
// that then touch or overlap merged.
Spans widened(const Spans& spans, int64_t reach) {
  Spans out;
  for (auto [b, e] : spans) {
    if (!out.empty() && b - reach <= out.back().second)
      out.back().second = e + reach;
    else
      out.emplace_back(b - reach, e + reach);
  }
  return out;
}

}  // namespace

int64_t windowBound(int64_t length) {
  // A segment of the window's transform yields its length less the bound
  // in lags: a bound up to the next power of two would cost a clip just
  // past one more segments than its own length needs.
  const int64_t step = std::max<int64_t>(1, int64_t(std::bit_ceil(uint64_t(std::max<int64_t>(length, 1)))) / 8);
  return (length + step - 1) / step * step;
}

struct GrownSearch::Window {
  std::once_flag made;
  std::shared_ptr<const audio::Correlator> correlator;
};

Spans grownSince(const Spans& now, const Spans& before, int64_t least) {
  Spans grown;
  size_t j = 0;
  for (auto [b, e] : now) {
    // Cut away every stretch of `before` that overlaps [b, e), in order.
    while (j < before.size() && before[j].second <= b) ++j;
    int64_t from = b;
    for (size_t k = j; k < before.size() && before[k].first < e; ++k) {
      if (before[k].first - from >= least) grown.emplace_back(from, before[k].first);
      from = std::max(from, before[k].second);
    }
    if (e - from >= least) grown.emplace_back(from, e);
  }
  return grown;
}

PastSearch PastSearch::of(const ReferenceLayout& layout, const Spans& covered, double rate, const Verdict& verdict) {
  PastSearch past;
  past.start = layout.start;
  past.covered = stretchesOf(covered, layout, rate);
  past.best = verdict.whole;
  past.verdict = verdict;
  return past;
}

GrownSearch::GrownSearch(const ReferenceLayout& layout, double rate, std::function<const MatchVerifier&(size_t)> whole,
                         audio::PlanCache* plans, std::stop_token stop)
    : layout_(layout), rate_(rate), whole_(std::move(whole)), plans_(plans), stop_(std::move(stop)),
      covered_(coverage(layout)) {}

int64_t GrownSearch::samplesAt(double seconds) const { return std::llround((seconds - layout_.start) * rate_); }

std::shared_ptr<const audio::Correlator> GrownSearch::windowFor(int64_t begin, int64_t end, int64_t bound,
                                                                bool forParts) const {
  std::shared_ptr<Window> window;
  {
    std::lock_guard<std::mutex> hold(windowsLock_);
    // A clip of another length lets go of the windows of the last, and of
    // the short parts' windows, which lie where those did: a clip still
    // searching one keeps it until it is done.
    if (!forParts && bound != windowsBound_) windows_.clear(), windowsBound_ = bound;
    std::shared_ptr<Window>& slot = windows_[{bound, begin, end}];
    if (!slot) slot = std::make_shared<Window>();
    window = slot;
  }
  std::call_once(window->made, [&] {
    window->correlator = std::make_shared<audio::Correlator>(lay(layout_, begin, end), size_t(bound), rate_, plans_);
  });
  return window->correlator;
}

PastSearch GrownSearch::search(std::span<const float> clip, const PastSearch* past, bool tryShortParts) const {
  std::optional<audio::Match> best;
  const Verdict verdict = verdictOf(clip, past, tryShortParts, best);
  PastSearch now = PastSearch::of(layout_, covered_, rate_, verdict);
  now.best = best;
  return now;
}

Verdict GrownSearch::verdictOf(std::span<const float> clip, const PastSearch* past, bool tryShortParts,
                               std::optional<audio::Match>& best) const {
  const int64_t m = int64_t(clip.size());
  if (past) {
    const Spans before = spansOf(past->covered, layout_, rate_);
    // A clip placed where the reference already held sound grows nothing;
    // the rounding of its place to a sample must not count as growth.
    const Spans grown = grownSince(covered_, before, std::max<int64_t>(2, int64_t(0.01 * rate_)));
    const Spans windows = widened(grown, m);
    int64_t cost = 0;
    for (auto [b, e] : windows) cost += e - b + m;
    // A window's transform, like the whole's, is made once for every clip
    // of about this length: each clip pays only for correlating what it
    // searches.
    if (cost < layout_.length + m) return searchWindows(clip, grown, windows, *past, tryShortParts, best);
  }
  const MatchVerifier& verifier = whole_(clip.size());
  best = verifier.bestLag(clip);
  return best ? verifier.judge(clip, *best, tryShortParts) : Verdict{};
}

// The search of `clip` in `windows` of the reference, around the
// stretches that `grown` since `past`. Each window's correlation has a
// spread of its own, so scores from two windows, or from a window and the
// past search, do not compare: what one finds is judged, and the other
// places are checked by their parts.
Verdict GrownSearch::searchWindows(std::span<const float> clip, const Spans& grown, const Spans& windows,
                                   const PastSearch& past, bool tryShortParts,
                                   std::optional<audio::Match>& bestSoFar) const {
  const int64_t m = int64_t(clip.size());
  const int64_t shift = samplesAt(past.start);
  const std::optional<audio::Match> before = standing(past, grown, shift, m);
  // The windows of the clips of about this length, each holding one or
  // more of this clip's: the transform made for the first clip serves
  // every other.
  const int64_t bound = windowBound(m);
  const std::vector<Found> found = matchWindows(clip, windows, widened(grown, bound), bound);
  const bool shortParts = tryShortParts && !found.empty() && double(m) >= 2 * MatchVerifier::kDriftPartSamples;
  if (found.empty() || stop_.stop_requested() ||
      (!MatchVerifier::passesFirstGate(found.front().match) && !shortParts && before)) {
    // Nothing that grew stands out: the clip stands as it did.
    bestSoFar = before;
    return before ? shifted(past.verdict, shift) : Verdict{};
  }
  const Found& best = found.front();
  bestSoFar = best.match;
  MatchVerifier::PartsCorrelator parts;
  if (bound > kPartsBound) {
    parts = [this, &best, partsWindow = std::shared_ptr<const audio::Correlator>()]() mutable
        -> const audio::Correlator& {
      if (!partsWindow) partsWindow = windowFor(best.origin, best.end, kPartsBound, true);
      return *partsWindow;
    };
  }
  const MatchVerifier verifier(*best.correlator, layout_, rate_, plans_, stop_, best.origin, std::move(parts));
  Verdict verdict = verifier.judge(clip, best.match, tryShortParts);
  if (!verdict.accepted()) return verdict;
  // The place it found may be one of several where the clip's sound
  // occurs: the best of what the reference held before, and the best of
  // another window, are checked by their parts as a search of the whole
  // would have checked its rival.
  std::vector<audio::Match> rivals;
  if (before && before->score >= MatchVerifier::kMinScore) rivals.push_back(*before);
  if (found.size() >= 2 && MatchVerifier::passesFirstGate(found[1].match)) rivals.push_back(found[1].match);
  return withRepeats(std::move(verdict), clip, verifier, rivals);
}

std::optional<audio::Match> GrownSearch::standing(const PastSearch& past, const Spans& grown, int64_t shift,
                                                  int64_t m) const {
  std::optional<audio::Match> before = past.best;
  if (!before) return before;
  before->lag += shift, before->rival += shift;
  const int64_t at = before->lag;
  if (std::any_of(grown.begin(), grown.end(), [&](auto span) { return at < span.second && at + m > span.first; }))
    before.reset();
  return before;
}

std::vector<GrownSearch::Found> GrownSearch::matchWindows(std::span<const float> clip, const Spans& windows,
                                                          const Spans& shared, int64_t bound) const {
  const int64_t m = int64_t(clip.size());
  // Where the whole search would allow the clip: overlapping the reference
  // by as much.
  const int64_t v = std::min({layout_.length / 2, m / 2, int64_t(audio::Correlator::kMinOverlapSeconds * rate_)});
  std::vector<Found> found;
  for (const auto& window : windows) {
    const auto [wb, we] = window;
    const auto [sb, se] =
        *std::find_if(shared.begin(), shared.end(), [&](auto s) { return s.second >= window.second; });
    // Lags at which the clip overlaps grown audio: the window holds the
    // whole clip at each of them.
    const audio::Correlator::Lags lags{std::max(wb + 1, -(m - v)) - sb, std::min(we - m, layout_.length - v) - sb};
    if (lags.from >= lags.to) continue;
    auto correlator = windowFor(sb, se, bound);
    if (auto match = correlator->match(clip, audio::Correlator::kMinOverlapSeconds, stop_, lags)) {
      match->lag += sb, match->rival += sb;
      found.push_back({*match, std::move(correlator), sb, se});
    }
  }
  std::sort(found.begin(), found.end(), [](const Found& a, const Found& b) { return a.match.score > b.match.score; });
  return found;
}

Verdict GrownSearch::withRepeats(Verdict verdict, std::span<const float> clip, const MatchVerifier& verifier,
                                 const std::vector<audio::Match>& rivals) const {
  const int64_t lag = verdict.match->lag;
  for (const audio::Match& other : rivals) {
    const double reach =
        std::min(MatchVerifier::kPartSearchSeconds, std::fabs(double(other.lag - lag)) / rate_ / 2);
    if (reach < MatchVerifier::kShortestRepeatReach) continue;
    if (verifier.checkParts(clip, other.lag, reach).agreeing < MatchVerifier::kPartsToConfirm) continue;
    verdict.check = {};
    verdict.repeats = {std::min(lag, other.lag), std::max(lag, other.lag)};
    break;
  }
  return verdict;
}

}  // namespace corvane
