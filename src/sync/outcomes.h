// Outcomes: the one place a run writes what became of each clip (where it
// lies and how sure that is, its clock, the figures of its last match, why
// it was left where it was and where its sound matched) and its remarks
// about the input. The stages decide; the recorder writes, on the run's
// thread, and says it in the user's words.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "audio/correlator.h"
#include "model/drift_correction.h"
#include "model/fcp_project.h"
#include "sync/match_verifier.h"
#include "sync/reference_layout.h"

namespace corvane {

struct RefinedPlace;

/// @brief How sure a place `verdict` gave is: high when the whole clip
/// stood clear of the gate by a margin chance peaks never reach and every
/// part agreed; medium otherwise (the refinement may lower it later).
Confidence confidenceOf(const Verdict& verdict);

/// @brief Why the place `verdict` gave is of medium confidence only; none
/// when it is high.
ConfidenceReason mediumBecause(const Verdict& verdict);

class Outcomes {
 public:
  /// @brief A recorder of `project`'s clips and notes; the project must
  /// outlive it.
  explicit Outcomes(FCPProject& project) : project_(project) {}

  /// @brief A remark about the input, after those made so far.
  void remark(std::string text) { project_.notes.push_back(std::move(text)); }

  /// @brief `clip`'s audio cannot be read, for the reason `why`.
  void unreadable(TimelineClip& clip, std::string why) { clip.problem = std::move(why); }
  /// @brief `clip` is the anchor: placed where it was read, and where every
  /// other clip is measured from.
  void anchored(TimelineClip& clip);
  /// @brief `clip` was matched: the figures of `match` are its last.
  void matched(TimelineClip& clip, const audio::Match& match);
  /// @brief `verdict` did not place `clip`: every place its sound occurs,
  /// when more than one; else its best place and why it was not taken.
  /// Lags are those of `layout` at `rate`. The last word on it stands.
  void refused(TimelineClip& clip, const Verdict& verdict, const ReferenceLayout& layout, double rate);
  /// @brief `verdict` placed `clip` at timeline time `position`, with its
  /// clock when measured along it.
  void placed(TimelineClip& clip, const Verdict& verdict, double position, const std::optional<ClockDrift>& clock);
  /// @brief `clips` could not be placed; those without a reason yet are
  /// given "no reliable audio match".
  void leftUnplaced(const std::vector<TimelineClip*>& clips);
  /// @brief `clip` refined to `place`; one whose windows did not agree, lay
  /// among the room's echoes, suggested a drift they could not establish,
  /// or were read against a clip of medium confidence is sure of it at
  /// medium confidence at most, and says why.
  void refined(TimelineClip& clip, const RefinedPlace& place);
  /// @brief The reference is the odd clock (odd_clock.h): `placed`, the
  /// anchor first, counted in the time of the cameras' clock `cameras`, and
  /// a remark says why the reference is retimed.
  void conformReference(const std::vector<TimelineClip*>& placed, const ClockDrift& cameras, int referenceLane);
  /// @brief A remark on each clip of `clips` whose drift is worth one
  /// (ClockDrift::worthRemark), but for the reference's when it was conformed,
  /// saying what `documents` did with it (driftNote, sync_result.h).
  void noteDrift(const std::vector<const TimelineClip*>& clips, const std::vector<Document>& documents);

 private:
  FCPProject& project_;
  std::optional<int> conformedLane_;  // the reference's, once conformReference() retimed it
};

}  // namespace corvane
