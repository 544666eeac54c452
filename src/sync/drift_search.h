// DriftSearch: where a clip lies whose clock runs so far from the
// reference's that neither its whole nor its short parts found a place.
//
// A clock off by d slips the clip by d seconds each second against the
// reference: at 0.1 % (a recorder on a 48.048 kHz pull-up played at 48 kHz,
// footage shot at 29.97 and conformed to 30 fps) a 20-second part slips
// 20 ms along itself and its correlation peak is smeared flat. So the search
// tries the clip at every speed a clock can have, in steps small enough
// that what is left slips by a sample or two over a part, at a rate low
// enough (kSearchRate) that the steps are few and the transforms small:
//
//   1. each part, stretched by each speed, is matched against the whole
//      reference at kSearchRate; its best speed passing the first gate
//      proposes a start and a speed for the clip;
//   2. the proposal is checked along the whole clip at the analysis rate:
//      windows spread over it, stretched by the proposed speed, are each
//      lined up within a short reach of where it puts them, and most of
//      them must lie on one line. That line gives the clip's start and its
//      clock's rate;
//   3. the clip, brought to the reference's clock by that rate, must then
//      pass what any clip passes (MatchVerifier): its whole matched against
//      the whole reference at the line's start, and its parts each finding
//      that place on their own.
//
// The third step is what keeps unrelated clips out: two pieces of music a
// little apart in tempo line their beats up along a line as a drifting
// clock does, but the parts of one find no single place in the other.
// The search costs a few dozen transforms of the reference per part tried,
// so a run uses it only for the clips that nothing else placed.
#pragma once

#include <memory>
#include <optional>
#include <span>
#include <stop_token>
#include <vector>

#include "audio/correlator.h"
#include "model/clock_drift.h"
#include "sync/match_verifier.h"
#include "sync/reference_layout.h"

namespace corvane {

/// Where the windows of a clip lie along the reference.
struct ClipLine {
  double start = 0;  ///< the reference sample (fractional) the clip's first sample lines up with
  ClockDrift clock;  ///< its clock against the reference's
  int windows = 0;   ///< windows read along the clip
  int onLine = 0;    ///< windows that lie on the line
  ClockDrift::Fit fit;  ///< how well those windows know its slope (ClockDrift::establishedBy)
};

/// @brief The line through the windows of `clip` (at `rate`, like the
/// reference `layout`), each stretched by `clock` and lined up within
/// `reach` samples of where a clip starting at `start` with that clock puts
/// it. Nothing unless at least half the windows (and three) lie on one line
/// whose slope a clock can have (fitConsensus, of two as full the one
/// through the earliest windows).
std::optional<ClipLine> lineAlong(std::span<const float> clip, const ReferenceLayout& layout, double rate,
                                  double start, const ClockDrift& clock, double reach);

/// What the search found for a clip.
struct DriftFind {
  ClipLine line;
  Verdict verdict;  ///< the clip at the reference's clock, matched as any clip is
};

class DriftSearch {
 public:
  /// The rate the parts are matched at, the most drift looked for, and the
  /// step between the slopes tried (a part of kPartSamples slips by at most
  /// a sample and a half between two of them).
  static constexpr double kSearchRate = 1000;
  static constexpr double kMostDrift = ClockDrift::kMost;
  static constexpr double kStep = 4e-5;
  /// Samples of a part at kSearchRate; a clip shorter than two is tried
  /// whole, and one shorter than kShortestSeconds is not tried.
  static constexpr size_t kPartSamples = 80000;
  static constexpr double kShortestSeconds = 8;
  static constexpr int kMostParts = 6;
  /// How far from where the editor dropped it a clip is searched for:
  /// against hours of reference, every speed of every part costs a
  /// transform of all of it, and a run that cannot reach some clips
  /// (a recorder file that shares no sound with the rest) would spend
  /// hours on them.
  static constexpr double kRoughReachSeconds = 900;
  /// The largest transform of the reference at kSearchRate: a longer
  /// reference is cut in segments.
  static constexpr size_t kSearchTransform = size_t(1) << 20;

  /// @brief A search against the reference `layout` describes (at `rate`,
  /// whose ratio to kSearchRate is a whole number), for clips of at most
  /// `longestClip` samples at that rate. `layout` must outlive it.
  DriftSearch(const ReferenceLayout& layout, double rate, size_t longestClip, audio::PlanCache* plans = nullptr,
              std::stop_token stop = {});
  ~DriftSearch();

  /// @brief Where `clip` (at the analysis rate) lies, searched within
  /// kRoughReachSeconds of reference sample `rough`, where the editor
  /// dropped it; nothing when no speed places it.
  std::optional<DriftFind> find(std::span<const float> clip, double rough) const;

 private:
  const ReferenceLayout& layout_;
  double rate_;
  int factor_;  // analysis samples per search sample
  std::unique_ptr<audio::Correlator> correlator_;  // at kSearchRate
  std::unique_ptr<audio::Correlator> analysis_;    // at the analysis rate
  std::optional<MatchVerifier> verifier_;
  std::stop_token stop_;
};

}  // namespace corvane
