/*
 * Decides from the editor's drop points whether a waiting clip's parts are searched now or later.
 * wanted() asks near() and, on a no, passes the grown stretches to owe(); owed() reads them until
 * settle() drops them. Clips are keyed by address, so they must not move in memory meanwhile.
 */
#include "sync/parts_schedule.h"

#include <iterator>

#include "model/timeline.h"
#include "sync/match_verifier.h"

namespace corvane {

RoughPlaces::RoughPlaces(const std::vector<TimelineClip*>& placed) {
  for (const TimelineClip* clip : placed)
    moved_[clip->lane][clip->originalPosition] = clip->position - clip->originalPosition;
}

bool RoughPlaces::near(const TimelineClip& clip, const Stretches& stretches) const {
  double shift = 0;
  if (const auto lane = moved_.find(clip.lane); lane != moved_.end()) {
    // The placed clip dropped nearest: the first at or after this one's
    // place, or the last before it, whichever is closer.
    const std::map<double, double>& moved = lane->second;
    const double at = clip.originalPosition;
    auto nearest = moved.lower_bound(at);
    // A lane listed here holds at least one clip, so there is one to step back to. With drops at
    // 1000 and 5000, a clip at 2000 takes 1000; a tie takes the later.
    if (nearest == moved.end() || (nearest != moved.begin() && at - std::prev(nearest)->first < nearest->first - at))
      --nearest;
    shift = nearest->second;
  }
  const double begin = clip.originalPosition + shift - kReachSeconds, end = begin + clip.duration + 2 * kReachSeconds;
  for (auto [b, e] : stretches)
    if (b < end && begin < e) return true;
  return false;
}

bool PartsSchedule::wanted(const TimelineClip& clip, size_t samples, const RoughPlaces& rough, const Stretches& grown,
                           int64_t covered) {
  if (const auto last = triedAt_.find(&clip);
      last != triedAt_.end() && double(covered - last->second) < MatchVerifier::kDriftPartSamples)
    return false;
  if (rough.near(clip, grown)) return true;
  owe(clip, samples, grown);
  return false;
}

// The result may point into owed_: settle() on this clip invalidates it.
const Stretches& PartsSchedule::owed(const TimelineClip& clip) const {
  static const Stretches none;
  const auto it = owed_.find(&clip);
  return it == owed_.end() ? none : it->second;
}

void PartsSchedule::owe(const TimelineClip& clip, size_t samples, const Stretches& stretches) {
  // Returning before owed_[&clip] creates an entry keeps owing() false.
  if (double(samples) < 2 * MatchVerifier::kDriftPartSamples || stretches.empty()) return;
  Stretches& owed = owed_[&clip];
  owed.insert(owed.end(), stretches.begin(), stretches.end());
}

}  // namespace corvane
