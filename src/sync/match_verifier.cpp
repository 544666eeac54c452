#include "sync/match_verifier.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "audio/refine.h"

namespace corvane {

bool Verdict::accepted() const { return match && (wholeOnly || check.agreeing >= MatchVerifier::kPartsToConfirm); }

MatchVerifier::MatchVerifier(const audio::Correlator& correlator, const ReferenceLayout& layout, double rate,
                             audio::PlanCache* plans, std::stop_token stop, int64_t origin, PartsCorrelator parts)
    : correlator_(correlator), layout_(layout), rate_(rate), plans_(plans), stop_(std::move(stop)), origin_(origin),
      parts_(std::move(parts)) {}

std::optional<audio::Match> MatchVerifier::bestLag(std::span<const float> clip) const {
  std::optional<audio::Match> m = correlator_.match(clip, audio::Correlator::kMinOverlapSeconds, stop_);
  if (m) m->lag += origin_, m->rival += origin_;
  return m;
}

Verdict MatchVerifier::verify(std::span<const float> clip, bool tryShortParts) const {
  const std::optional<audio::Match> whole = bestLag(clip);
  return whole ? judge(clip, *whole, tryShortParts) : Verdict{};
}

namespace {

// The highest an unrelated pair reached, as (ratio, score): each pair that
// no other beat on both figures, from the unrelated set of the precision
// bench at each length (1,000 pairs to each band; click tracks reach the
// highest scores, takes that share no audio and one voice saying other
// words the highest ratios). Re-measure them when that set grows.
struct Chance {
  float ratio, score;
};
struct Band {
  double from;  // seconds; the band runs to the next one's
  std::vector<Chance> highest;
};
const std::vector<Band>& chanceBands() {
  static const std::vector<Band> bands = {
      {1.5, {{1.85f, 13.0f}, {1.83f, 18.1f}, {1.72f, 63.4f}, {1.01f, 63.9f}}},
      {2.0,
       {{2.58f, 16.6f}, {2.05f, 18.2f}, {1.91f, 31.2f}, {1.65f, 42.4f}, {1.56f, 47.7f}, {1.42f, 51.1f},
        {1.39f, 54.2f}, {1.11f, 61.0f}}},
      {3.0, {{1.88f, 15.1f}, {1.80f, 48.2f}, {1.31f, 65.4f}}},
  };
  return bands;
}

}  // namespace

bool MatchVerifier::clearOfChance(const audio::Match& m, double seconds) {
  if (seconds >= kShortClipSeconds) return true;
  if (seconds < kShortestClipSeconds) return false;
  const std::vector<Band>& bands = chanceBands();
  const Band* band = &bands.front();
  for (const Band& b : bands)
    if (seconds >= b.from) band = &b;
  return std::all_of(band->highest.begin(), band->highest.end(), [&](const Chance& c) {
    return m.score >= kClearOfChance * c.score || m.ratio >= kClearOfChance * c.ratio;
  });
}

double MatchVerifier::coveredSeconds(size_t samples, int64_t lag) const {
  int64_t first = int64_t(samples), last = 0;
  for (auto [b, e] : coverage(layout_)) {
    const int64_t from = std::max<int64_t>(0, b - lag), to = std::min<int64_t>(int64_t(samples), e - lag);
    if (from >= to) continue;
    first = std::min(first, from);
    last = std::max(last, to);
  }
  return last > first ? double(last - first) / rate_ : 0;
}

Verdict MatchVerifier::judge(std::span<const float> clip, const audio::Match& whole, bool tryShortParts) const {
  Verdict v;
  v.match = v.whole = whole;
  if (passesFirstGate(*v.match)) {
    // A short clip is judged by its whole against chance at its length
    // first; one too short for parts then by its whole alone.
    const double covered = coveredSeconds(clip.size(), v.match->lag);
    if (covered < kShortClipSeconds && !clearOfChance(*v.match, covered)) {
      v.tooShort = true;
      return v;
    }
    v.check = checkParts(clip, v.match->lag);
    v.wholeOnly = v.check.tried == 0;
  } else if (v.match->score >= kMinScore && !(v.repeats = repeatsOf(clip, *v.match)).empty()) {
    return v;
  } else {
    // A long clip whose clock drifts smears its peak until the whole
    // misses the gate: its short parts say where it lies. Failing them (or
    // for a clip too short to have them), a whole that misses by its ratio
    // alone may still be placed by its parts (rivalOf).
    const bool longEnough = double(clip.size()) >= 2 * kDriftPartSamples;
    if (longEnough && !tryShortParts) return v;  // its short parts come first, when it is their turn
    if (longEnough && !stop_.stop_requested()) {
      Verdict parts = matchInParts(clip, v.match->lag);
      if (parts.accepted()) {
        v.match = parts.match;
        v.check = parts.check;
        v.inParts = true;
        return v;
      }
      Verdict rival = rivalOf(clip, v);
      if (rival.accepted()) return rival;
      if (parts.match) v.match = parts.match;
      v.check = parts.check;
      v.inParts = true;
      return v;
    }
    return rivalOf(clip, v);
  }
  return v;
}

Verdict MatchVerifier::rivalOf(std::span<const float> clip, const Verdict& judged) const {
  Verdict v = judged;
  const audio::Match& m = *v.match;
  if (m.score < kMinScore || m.ratio >= kMinRatio || coveredSeconds(clip.size(), m.lag) < kShortClipSeconds ||
      stop_.stop_requested())
    return v;
  if (std::fabs(double(m.rival - m.lag)) <= kRoomReach * rate_) {
    // Two peaks this close are two paths of one moment through a room that
    // reverberates, not two places: parts cannot tell them apart (each
    // holds both), but they say whether the moment is there. The clip's
    // own arrivals line up at smaller lags than its direct sound, its
    // reference's at greater ones: the direct sound is the later of the two
    // when the clip is the side that hears the room, else the earlier.
    const int64_t a = std::min(m.lag, m.rival), b = std::max(m.lag, m.rival);
    const std::vector<float> heard = lay(layout_, a, a + int64_t(clip.size()));
    const bool clipHearsRoom = audio::quietOverLoud(clip, rate_) >= audio::quietOverLoud(heard, rate_);
    const PartsCheck atWinner = checkParts(clip, m.lag), atRival = checkParts(clip, m.rival);
    v.check = atWinner.agreeing >= atRival.agreeing ? atWinner : atRival;
    if (v.check.agreeing >= kPartsToConfirm) {
      v.match->lag = clipHearsRoom ? b : a;
      v.amongPaths = true;
    }
    return v;
  }
  // A rival place farther off, that the clip's parts do not confirm while
  // they confirm the best one: the best one stands. (Both confirmed make a
  // repeat.)
  const PartsCheck atWinner = checkParts(clip, m.lag);
  if (atWinner.agreeing >= kPartsToConfirm && checkParts(clip, m.rival).agreeing < kPartsToConfirm) {
    v.check = atWinner;
    v.overRival = true;
  }
  return v;
}

std::vector<int64_t> MatchVerifier::repeatsOf(std::span<const float> clip, const audio::Match& match) const {
  if (match.ratio >= kMinRatio) return {};
  const double apart = std::fabs(double(match.rival - match.lag)) / rate_;
  // Closer than twice kShortestRepeatReach, parts could not tell the two
  // places apart: a peak that near is the room's, or the rhythm's.
  const double reach = std::min(kPartSearchSeconds, apart / 2);
  if (reach < kShortestRepeatReach) return {};
  std::vector<int64_t> places = {match.lag, match.rival};
  for (int64_t place : places) {
    if (checkParts(clip, place, reach).agreeing < kPartsToConfirm) return {};
    if (stop_.stop_requested()) return {};
  }
  std::sort(places.begin(), places.end());
  return places;
}

PartsCheck MatchVerifier::checkParts(std::span<const float> clip, int64_t lag, std::optional<double> reachSeconds) const {
  const int64_t m = int64_t(clip.size());
  int64_t first = m, last = 0;  // the covered stretch, in clip samples
  for (auto [b, e] : coverage(layout_)) {
    const int64_t from = std::max<int64_t>(0, b - lag), to = std::min<int64_t>(m, e - lag);
    if (from >= to) continue;
    first = std::min(first, from);
    last = std::max(last, to);
  }
  PartsCheck check;
  const int64_t length = last - first;
  if (double(length) < 2 * kPartSeconds * rate_) return check;
  const int parts = double(length) >= 3 * kThirdSeconds * rate_
                        ? 3
                        : std::clamp(int(double(length) / (kShortPartSeconds * rate_)), 2, kMostShortParts);
  const double tolerance = kAgreeSeconds * rate_ + kAgreeDrift * double(m);
  const bool windowed = reachSeconds || double(layout_.length) > kWindowedReferenceSeconds * rate_;
  const int64_t longest = int64_t(kLongestPartSeconds * rate_);
  const int64_t reach = int64_t(reachSeconds.value_or(kPartSearchSeconds) * rate_);
  std::vector<float> scores;
  for (int k = 0; k < parts; ++k) {
    int64_t from = first + length * k / parts, to = first + length * (k + 1) / parts;
    ++check.tried;
    std::optional<audio::Match> p;
    int64_t origin = 0;  // the reference sample where the searched signal starts
    if (!windowed) {
      p = correlator_.match(clip.subspan(size_t(from), size_t(to - from)));
      origin = origin_;
    } else {
      if (to - from > longest) from = (from + to - longest) / 2, to = from + longest;
      origin = std::max<int64_t>(0, lag + from - reach);
      const std::vector<float> window = lay(layout_, origin, lag + to + reach);
      if (!window.empty()) {
        const audio::Correlator local(window, size_t(to - from), rate_, plans_);
        p = local.match(clip.subspan(size_t(from), size_t(to - from)));
      }
    }
    if (p && std::fabs(double(p->lag + origin - (lag + from))) <= tolerance) scores.push_back(p->score);
    if (stop_.stop_requested()) break;
  }
  check.agreeing = int(scores.size());
  std::sort(scores.rbegin(), scores.rend());
  if (scores.size() >= 2) check.score = scores[1];
  return check;
}

namespace {

// A short part that passed the first gate.
struct Found {
  double at;     // the part's first sample in the clip
  double start;  // the reference sample the clip's first lines up with, by this part
  audio::Match match;
};

// The most parts that lie on one line, within `tolerance` samples, whose
// slope is at most `mostSlope`: every pair of parts proposes one (parts lie
// at least a part apart), and its intercept is the clip's start.
std::vector<const Found*> bestLine(const std::vector<Found>& found, double tolerance, double mostSlope,
                                   double& intercept) {
  std::vector<const Found*> best;
  for (size_t i = 0; i < found.size(); ++i)
    for (size_t j = i + 1; j < found.size(); ++j) {
      const double slope = (found[j].start - found[i].start) / (found[j].at - found[i].at);
      if (std::fabs(slope) > mostSlope) continue;
      const double b = found[i].start - slope * found[i].at;
      std::vector<const Found*> on;
      for (const Found& f : found)
        if (std::fabs(f.start - (b + slope * f.at)) <= tolerance) on.push_back(&f);
      if (on.size() > best.size()) best = std::move(on), intercept = b;
    }
  return best;
}

// The order in which to try `parts` short parts of a clip: from both ends
// inwards (0, last, 1, last - 1, …), those `covered` says the reference
// holds first, so that parts the reference has no audio for cannot use up
// the tries before the rest are given up.
std::vector<int> partOrder(int parts, const std::vector<bool>& covered) {
  std::vector<int> inwards;
  for (int tried = 0; tried < parts; ++tried) inwards.push_back(tried % 2 == 0 ? tried / 2 : parts - 1 - tried / 2);
  std::stable_partition(inwards.begin(), inwards.end(), [&](int k) { return covered[size_t(k)]; });
  return inwards;
}

}  // namespace

Verdict MatchVerifier::matchInParts(std::span<const float> clip, std::optional<int64_t> wholeLag) const {
  const double m = double(clip.size()), part = kDriftPartSamples;
  const int parts = std::min(kDriftParts, int(m / part));
  auto startOf = [&](int k) { return std::floor((m - part) * k / (parts - 1)); };
  // A part is held when at least half of it lies on covered reference at
  // the whole's lag.
  std::vector<bool> covered(size_t(parts), false);
  if (wholeLag) {
    const std::vector<std::pair<int64_t, int64_t>> spans = coverage(layout_);
    for (int k = 0; k < parts; ++k) {
      const int64_t from = *wholeLag + int64_t(startOf(k)), to = from + int64_t(part);
      int64_t on = 0;
      for (auto [b, e] : spans) on += std::max<int64_t>(0, std::min(e, to) - std::max(b, from));
      covered[size_t(k)] = double(on) >= part / 2;
    }
  }
  const std::vector<int> order = partOrder(parts, covered);
  const audio::Correlator& correlator = parts_ ? parts_() : correlator_;
  std::vector<Found> found;
  for (int tried = 0; tried < parts; ++tried) {
    if (tried == (parts + 1) / 2 && found.empty()) break;
    const int k = order[size_t(tried)];
    const double at = startOf(k);
    const std::optional<audio::Match> p =
        correlator.match(clip.subspan(size_t(at), size_t(part)), audio::Correlator::kMinOverlapSeconds, stop_);
    if (p && passesFirstGate(*p)) found.push_back({at, double(p->lag + origin_) - at, *p});
    if (stop_.stop_requested()) return {};
  }
  double intercept = 0;
  std::vector<const Found*> best = bestLine(found, kAgreeSeconds * rate_, kMostDrift, intercept);
  Verdict v;
  v.inParts = true;
  v.check.tried = parts;
  v.check.agreeing = int(best.size());
  if (int(best.size()) < kPartsToConfirm) return v;
  std::sort(best.begin(), best.end(), [](const Found* x, const Found* y) { return x->match.score > y->match.score; });
  v.match = best.front()->match;
  v.match->lag = int64_t(std::llround(intercept));
  v.match->rival += origin_;
  v.check.score = best[1]->match.score;
  return v;
}

}  // namespace corvane
