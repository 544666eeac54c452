// Refinement of a placed clip: its coarse place, found at the analysis
// rate, is lined up again at the decoder's full rate on the direct sound,
// in a few windows along the clip against a partner already settled, and
// the line through the windows gives its start and its clock's drift.
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <span>
#include <stop_token>
#include <vector>

#include "model/timeline.h"
#include "sync/drift_line.h"
#include "sync/audio_source.h"

namespace corvane {

/// The settled clip a clip is lined up against, and the stretch of the
/// timeline they share.
struct Partner {
  const TimelineClip* clip = nullptr;
  double from = 0, to = 0;  ///< timeline seconds
  bool operator==(const Partner&) const = default;
};

/// Where a refinement leaves a clip: what it had before, but for what the
/// refinement measured.
struct RefinedPlace {
  double position = 0;              ///< the timeline time of its first sample
  ClockDrift clock;                 ///< its clock as last measured
  std::optional<ClockDrift> drift;  ///< that clock, when the refinement measured it and it is worth keeping
  bool agreed = false;              ///< every window planned was read and lined up on the place given
  bool amongEchoes = false;         ///< most windows found several paths the direct sound could be (both sides hear the room)
  bool driftUnsure = false;         ///< the windows' line moves the clip's end as a drift kept would, but does not establish it
  bool throughMedium = false;       ///< the partner itself is of medium confidence
};

/// The windows read along a clip's shared stretch.
struct RefineWindows {
  double length = 0;           ///< seconds of each window
  std::vector<double> starts;  ///< where each lies on the timeline; empty when none fits
};

class ClipRefiner {
 public:
  /// kWindows windows of up to kWindowSeconds (at least kShortestFitWindow)
  /// spread over the shared stretch, enough for their line to establish a
  /// clock (ClockDrift::establishedBy); a stretch too short for them gets
  /// one (at least kShortestWindow), which says where the clip starts and
  /// nothing of its clock. Each is searched around the coarse place by the
  /// coarse error's reach: reflections (tens of milliseconds), a sample at
  /// the lowest analysis rate (kSearchSeconds in all), and up to kMostDrift
  /// of clock drift over the clip.
  static constexpr double kWindowSeconds = 6.0;
  static constexpr double kShortestWindow = 1.0;
  static constexpr double kShortestFitWindow = 2.0;
  static constexpr int kWindows = 5;
  static constexpr double kSearchSeconds = 0.1;
  static constexpr double kMostDrift = ClockDrift::kMost;
  /// How far off a clock the drift search measured may still be.
  static constexpr double kGuessedDrift = 2e-5;
  /// Windows that disagree with the line through the others by more than
  /// this lie on another path (a fit that leaves them out uses it).
  static constexpr double kFitSeconds = 0.003;
  /// Windows on one path agree within kAgreeSeconds: a clip's refinement
  /// agrees when every window planned lies that close to its line.
  static constexpr double kAgreeSeconds = 0.00015;
  /// A clock's rate is read from the windows only when it moves the
  /// farthest apart by this much: twice what windows on one path may
  /// disagree by. Over a shorter overlap their spread alone would make one
  /// up (a recorder's second file, reached through a camera that films
  /// across the split, would slide every clip placed through it).
  static constexpr double kLeastRateShift = 2 * kAgreeSeconds;
  /// How far an established slope may be from the clock the windows were
  /// stretched by before they are measured again, stretched back by it.
  static constexpr double kRestretchDrift = 5e-6;

  /// @brief A refiner that reads through `audio`, prefers partners on
  /// `referenceLane`, keeps a drift worth keeping with frames of
  /// `frameSeconds` (ClockDrift::worthKeeping), and keeps a refined place
  /// within a sample of `analysisRate` of the coarse error's reach. `audio`
  /// must outlive it.
  ClipRefiner(const AudioSource& audio, int referenceLane, double frameSeconds, double analysisRate);

  /// @brief The settled clip that `clip` overlaps most, one of the reference
  /// lane (the recorder, close to the source) before any camera; nothing
  /// when none overlaps it or has media.
  std::optional<Partner> choosePartner(const TimelineClip& clip, std::span<const TimelineClip* const> settled) const;

  /// @brief The windows of a shared stretch [from, to), keeping `margin`
  /// clear at each end for the search: `windows` of them when the stretch
  /// holds that many of kShortestFitWindow side by side, else one.
  static RefineWindows planWindows(double from, double to, double margin, int windows = kWindows);

  /// @brief Where `clip` lines up against `partner`, as choosePartner() gave
  /// it: its position on its direct sound; its clock when the windows'
  /// line establishes one (ClockDrift::establishedBy), and its drift when
  /// that is worth keeping; else on time at the clock it had, its start
  /// where most windows agree. Where it was, with its clock and drift, when
  /// no window can be read or lined up, or when the windows put it beyond
  /// the coarse place's reach. Neither clip is changed.
  RefinedPlace refine(const TimelineClip& clip, const Partner& partner) const;

 private:
  // Each window's audio at the decoder's full rate: a little more of the
  // clip than the window (room to stretch it), and the partner's around it
  // by the search's margin.
  struct Read {
    std::vector<double> clipTimes, partnerTimes;  // where each window starts in either clip
    std::vector<std::vector<float>> mine, theirs;
  };
  Read read(const TimelineClip& clip, const TimelineClip& partner, const RefineWindows& plan, double margin) const;
  // Where each window lines up, its clip stretched first by `slope`
  // (ClockDrift::slope()) back to the partner's clock.
  // `amongEchoes`, when given, counts the windows that found several paths
  // the direct sound could be.
  std::vector<LinePoint> measure(const Read& r, const TimelineClip& partner, double window, double margin,
                                 double slope, size_t* amongEchoes = nullptr) const;

  const AudioSource& audio_;
  int referenceLane_;
  double frameSeconds_;
  double analysisRate_;
};

/// @brief Refines every clip of `placed` but the first (which stays where it
/// is), in that order, each against the partner choosePartner() gives it
/// among the clips before it: a clip's partner may be one refined just
/// before it. Clips that `stretchOf` says play one stretch, placed alike
/// against one partner, take the first one's outcome. Each outcome is
/// handed to `settle`, which writes it into the clip before the next is
/// taken (a clip without a partner keeps its place, not agreed).
///
/// The reading and matching run on `workers` threads ahead of that order:
/// each clip is refined against the partner it has among the clips settled
/// so far, once that partner is; its outcome is taken, in order, when the
/// partner chosen from every clip before it is the same one, and else it is
/// refined again there. So the outcome is the one a refinement in order
/// gives. `before(i)` runs on the calling thread before clip i's outcome is
/// taken (progress, a stop); what it throws ends the refinement, as a stop
/// asked of `stop` ends the work ahead.
void refineInOrder(const ClipRefiner& refiner, const std::vector<TimelineClip*>& placed,
                   const std::function<size_t(const TimelineClip*)>& stretchOf, unsigned workers,
                   const std::function<void(size_t)>& before,
                   const std::function<void(TimelineClip&, const RefinedPlace&)>& settle, std::stop_token stop);

}  // namespace corvane
