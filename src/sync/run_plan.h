// RunPlan: where a run's passes stand. Which clips are placed, in the order
// they were; which wait, in the project's order; what each waiting clip's
// searches found so far, and the searches of the first pass made ahead,
// while clips decoded; what each is owed a search of its short parts
// (parts_schedule.h); how far each was searched at every speed a clock can
// have (drift_search.h).
//
// It hands each stage what is ready for it and hears what the stage
// decided. It reads clips and writes nothing of them: a clip's outcome is
// written by the recorder (outcomes.h).
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <unordered_map>
#include <vector>

#include "sync/grown_search.h"
#include "sync/parts_schedule.h"
#include "sync/reference_layout.h"

namespace corvane {

class Angle;
class TimelineClip;

/// @brief The anchor, the first reference of a run: the longest clip of the
/// `reference` lane that has media and no problem (the first of equals):
/// before the audio is read, any with media; after, any whose audio was
/// read. Never matched itself. Null when there is none.
TimelineClip* anchorOf(const Angle& reference);

/// @brief Where `clip` lies on the timeline, by its own length.
Stretches stretchOf(const TimelineClip& clip);

/// @brief Whether the first pass, whose reference is `anchor` alone, tries
/// `clip`'s short parts: only the anchor is placed, where it was dropped
/// (parts_schedule.h).
bool partsNearAnchor(const TimelineClip& clip, const TimelineClip& anchor);

class RunPlan {
 public:
  /// @brief `anchor` placed, and every clip of `clips` (in that order)
  /// neither placed nor with a problem waiting.
  void start(TimelineClip* anchor, const std::vector<TimelineClip*>& clips);

  /// @brief The anchor first, then every clip in the order placed.
  const std::vector<TimelineClip*>& placed() const { return placed_; }
  /// @brief The clips still to place, in the project's order.
  const std::vector<TimelineClip*>& waiting() const { return waiting_; }
  /// @brief How far the matching has gone, 0 to 1, at the `k`th clip (from
  /// 0) a stage tries: the clips placed by earlier stages and k, of all that
  /// waited at the start.
  double matchingShare(size_t k) const;

  /// @brief The first pass's search of `clip` (`samples` long), made ahead
  /// while clips decoded against the anchor alone: the pass takes it as its
  /// own. Where that did not search its short parts (far from the anchor),
  /// the anchor's stretch is owed to it.
  void searchedAhead(const TimelineClip& clip, PastSearch search, size_t samples);
  /// @brief The next pass's search of `clip` made ahead; null when none.
  const PastSearch* aheadOf(const TimelineClip& clip) const;
  /// @brief What `clip`'s searches found before, against the reference of
  /// their pass; with `owed`, as though that reference had not held what
  /// the clip is owed (lags of `layout` at `rate`). Nothing when never
  /// searched.
  std::optional<PastSearch> pastOf(const TimelineClip& clip, bool owed, const ReferenceLayout& layout,
                                   double rate) const;
  /// @brief Which of `clips` (`samples` long, searched before as `pasts`
  /// say) a pass against `layout` at `rate` tries the short parts of if
  /// their whole misses the gate: where the reference grew since, and where
  /// the rough placement says each may lie; what grew elsewhere is owed.
  std::vector<char> shortPartsWanted(const std::vector<TimelineClip*>& clips, const std::vector<size_t>& samples,
                                     const std::vector<std::optional<PastSearch>>& pasts,
                                     const ReferenceLayout& layout, double rate);
  /// @brief What a pass's search of `clips` found, for the next pass to
  /// search only where the reference grew; searches made ahead are spent.
  void keepSearches(const std::vector<TimelineClip*>& clips, std::vector<PastSearch> searches);

  /// @brief Whether some waiting clip is owed a search of its short parts.
  bool owing() const { return parts_.owing(); }
  /// @brief The waiting clips owed such a search, in the project's order.
  std::vector<TimelineClip*> owingClips() const;
  /// @brief `clip`'s short parts were tried against `covered` samples.
  void partsTried(const TimelineClip& clip, int64_t covered) { parts_.tried(clip, covered); }
  /// @brief `clip` was searched for what it was owed.
  void settleOwed(const TimelineClip& clip) { parts_.settle(clip); }

  /// @brief The waiting clips a search at every speed tries against a
  /// reference of `covered` samples: those not yet searched so against as
  /// much, and whose sound does not occur at several places (no speed
  /// makes that one place).
  std::vector<TimelineClip*> driftReady(int64_t covered) const;
  /// @brief `clip` was searched at every speed against `covered` samples.
  void driftSearched(const TimelineClip& clip, int64_t covered) { driftCovered_[&clip] = covered; }

  /// @brief `clips` placed, in that order: they join the placed, wait no
  /// more, and nothing searched of them or owed to them is kept.
  void place(const std::vector<TimelineClip*>& clips);

 private:
  std::vector<TimelineClip*> placed_;
  std::vector<TimelineClip*> waiting_;
  size_t waitingAtStart_ = 0;
  std::unordered_map<const TimelineClip*, PastSearch> searched_;  // by each clip's last pass
  std::unordered_map<const TimelineClip*, PastSearch> ahead_;     // the next pass's, made ahead
  PartsSchedule parts_;
  std::unordered_map<const TimelineClip*, int64_t> driftCovered_;
};

}  // namespace corvane
