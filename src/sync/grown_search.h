// Where a waiting clip is searched in a later pass.
//
// Each pass adds the clips it placed to the reference. A clip still waiting
// was searched against all the reference held before, so only the lags at
// which it overlaps audio added since can give it a new place: it is
// searched there, in a window of the reference around each stretch that
// grew (its own length on either side), whenever that costs less than a
// search of the whole. The best place it found before still counts against
// a new one, as the rival a search of the whole would have seen.
//
// The clips of a pass mostly wait on the same growth, so a window's
// transform is made once and shared by every clip of about the same length
// (windowBound: within a quarter of an octave): clips come longest first,
// so only the windows of one length are held at a time.
#pragma once

#include <bit>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <stop_token>
#include <tuple>
#include <utility>
#include <vector>

#include "audio/correlator.h"
#include "sync/match_verifier.h"
#include "sync/reference_layout.h"

namespace corvane {

/// @brief The stretches of `now` that `before` does not hold, both sorted
/// and merged; pieces shorter than `least` samples (a rounding's edge) are
/// left out.
Spans grownSince(const Spans& now, const Spans& before, int64_t least = 1);

/// @brief The clip bound of the windows a clip of `length` samples is
/// searched in: `length` rounded up to a multiple of an eighth of the power
/// of two at or above it, so that four bounds share each octave.
int64_t windowBound(int64_t length);

/// What the searches of a waiting clip found so far. Timeline seconds
/// say where, since each pass's reference starts where its earliest clip
/// does.
struct PastSearch {
  Stretches covered;                               ///< what the reference covered
  double start = 0;                                ///< the timeline time of that reference's sample 0
  std::optional<audio::Match> best;                ///< the whole clip's best lag over all of it
  Verdict verdict;                                 ///< the verdict that stands

  /// @brief What a search of `verdict`'s clip against the whole reference
  /// `layout` describes (at `rate`) leaves to know; `covered` is the
  /// layout's coverage(), made once for every clip of a pass.
  static PastSearch of(const ReferenceLayout& layout, const Spans& covered, double rate, const Verdict& verdict);
};

/// One pass's search of its waiting clips, against the reference `layout`
/// describes at `rate` samples a second. Only reads: one serves every
/// thread of the pass.
class GrownSearch {
 public:
  /// `whole` gives the verifier of a clip of so many samples against the
  /// whole reference.
  GrownSearch(const ReferenceLayout& layout, double rate, std::function<const MatchVerifier&(size_t)> whole,
              audio::PlanCache* plans, std::stop_token stop);

  /// @brief What is known of `clip` after this pass's search, its verdict
  /// among it (lags the layout's), given what its searches so far found
  /// (`past`; none when it was never searched).
  PastSearch search(std::span<const float> clip, const PastSearch* past, bool tryShortParts) const;

 private:
  // The verdict, with the whole's best place found so far in `best`.
  Verdict verdictOf(std::span<const float> clip, const PastSearch* past, bool tryShortParts,
                    std::optional<audio::Match>& best) const;
  // The search of `clip` in `windows` of the reference, around the
  // stretches that `grown` since `past`.
  Verdict searchWindows(std::span<const float> clip, const Spans& grown, const Spans& windows,
                        const PastSearch& past, bool tryShortParts, std::optional<audio::Match>& best) const;
  // The clip's best lag in one window of the reference: the window's span,
  // and the transform it was found through.
  struct Found {
    audio::Match match;
    std::shared_ptr<const audio::Correlator> correlator;
    int64_t origin, end;
  };
  // The past best, moved to this reference by `shift` samples: it stands
  // unless the clip (`m` samples) overlaps grown audio there.
  std::optional<audio::Match> standing(const PastSearch& past, const Spans& grown, int64_t shift, int64_t m) const;
  // The clip's best lag in each of `windows` where it overlaps grown audio,
  // through the transforms of the `shared` windows for clips of up to
  // `bound` samples; the highest score first.
  std::vector<Found> matchWindows(std::span<const float> clip, const Spans& windows, const Spans& shared,
                                  int64_t bound) const;
  // `verdict`, refused as a sound that occurs twice when one of `rivals`
  // is confirmed by the clip's parts as its own place is.
  Verdict withRepeats(Verdict verdict, std::span<const float> clip, const MatchVerifier& verifier,
                      const std::vector<audio::Match>& rivals) const;
  int64_t samplesAt(double seconds) const;
  // The transform of the reference over [begin, end), for clips of up to
  // `bound` samples, made by the first clip that asks; `forParts` when a
  // clip asks for its short parts'.
  std::shared_ptr<const audio::Correlator> windowFor(int64_t begin, int64_t end, int64_t bound,
                                                     bool forParts = false) const;

  struct Window;

  // The clip bound of the windows a long clip's short parts are matched in.
  static constexpr int64_t kPartsBound = int64_t(std::bit_ceil(uint64_t(MatchVerifier::kDriftPartSamples)));

  const ReferenceLayout& layout_;
  double rate_;
  std::function<const MatchVerifier&(size_t)> whole_;
  audio::PlanCache* plans_;
  std::stop_token stop_;
  Spans covered_;  // the layout's coverage
  mutable std::mutex windowsLock_;
  mutable int64_t windowsBound_ = 0;  // the clip bound of the windows held
  mutable std::map<std::tuple<int64_t, int64_t, int64_t>, std::shared_ptr<Window>> windows_;  // bound, begin, end
};

}  // namespace corvane
