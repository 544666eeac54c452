// When a waiting clip's short parts are searched.
//
// A clip whose whole misses the gate is matched again as short parts, for
// a clock that drifts smears its whole's peak: in the window of the
// reference that grew since the clip was last searched, a search of the
// window per part. For most clips of a long day that finds nothing: they
// wait on audio not placed yet (the recorder's later files), and every
// file that arrives before theirs is searched in vain, part by part.
//
// So the parts are searched only where the editor's rough placement says
// the clip may lie (RoughPlaces); the rest of its search is made as ever,
// so every rival place still counts against it. What grew elsewhere is
// owed to the clip: once a pass places nothing, each clip still waiting is
// searched there again with its parts, before the search at every speed.
// A clip dropped anywhere is found as it would have been, only later.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <unordered_map>
#include <vector>

#include "sync/reference_layout.h"

namespace corvane {

class TimelineClip;

/// Where the editor's rough placement says a waiting clip may lie: where it
/// was dropped, moved as far as the placed clip of its lane dropped nearest
/// to it was moved (a camera's clips are out by about the same amount), or
/// where it was dropped on a lane with none placed yet.
class RoughPlaces {
 public:
  /// How far from that place a clip may still be.
  static constexpr double kReachSeconds = 600;

  /// @brief The places by what `placed` (the clips placed so far) say of
  /// their lanes; with none, every clip lies where it was dropped.
  RoughPlaces() = default;
  explicit RoughPlaces(const std::vector<TimelineClip*>& placed);

  /// @brief Whether `clip` may lie within reach of one of `stretches`.
  bool near(const TimelineClip& clip, const Stretches& stretches) const;

 private:
  // By lane: where each placed clip was dropped, and how far it moved.
  std::map<int, std::map<double, double>> moved_;
};

class PartsSchedule {
 public:
  /// @brief Whether a pass tries the parts of `clip` (`samples` long at the
  /// analysis rate), against a reference of `covered` samples that grew by
  /// `grown` since the clip was last searched: only once the reference grew
  /// by a part's length since they were last tried, and only where `rough`
  /// says the clip may lie. Else, for a clip long enough for parts, the
  /// stretches are owed.
  bool wanted(const TimelineClip& clip, size_t samples, const RoughPlaces& rough, const Stretches& grown,
              int64_t covered);
  /// @brief `clip`'s parts were tried, against a reference of `covered` samples.
  void tried(const TimelineClip& clip, int64_t covered) { triedAt_[&clip] = covered; }
  /// @brief What `clip`'s parts were not searched in: empty when nothing.
  const Stretches& owed(const TimelineClip& clip) const;
  /// @brief Owes `stretches` to `clip`, when it is long enough for parts.
  void owe(const TimelineClip& clip, size_t samples, const Stretches& stretches);
  /// @brief Whether some clip is owed a search.
  bool owing() const { return !owed_.empty(); }
  /// @brief `clip` was searched for what it owed, or placed.
  void settle(const TimelineClip& clip) { owed_.erase(&clip); }

 private:
  std::unordered_map<const TimelineClip*, int64_t> triedAt_;
  std::unordered_map<const TimelineClip*, Stretches> owed_;
};

}  // namespace corvane
