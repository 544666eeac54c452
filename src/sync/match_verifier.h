// MatchVerifier: whether a clip's best lag against a pass's reference can be
// trusted, and where a drifting clip lies when its whole cannot say.
//
// A match must pass the first gate (a peak high enough and standing out
// from the rest), then its parts, correlated on their own, must find the same
// lag: a genuine match is there all along the clip, while a false peak is
// one chance alignment of the whole and does not repeat in its parts. A long
// clip whose clock drifts smears its peak until the whole misses the gate;
// it is matched again as short parts spread along it, and placed where
// enough of them lie on one line whose slope is a drift a clock can have.
//
// The verifier only reads: one serves every thread of a pass at once.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <stop_token>
#include <vector>

#include "audio/correlator.h"
#include "sync/reference_layout.h"

namespace corvane {

/// What the check of a match's parts found.
struct PartsCheck {
  int tried = 0;     ///< parts correlated on their own
  int agreeing = 0;  ///< parts that found the whole's lag (or lie on the short parts' line)
  float score = 0;   ///< the weaker of the two best agreeing parts; 0 with fewer than two
};

/// One clip matched against one pass's reference.
struct Verdict {
  std::optional<audio::Match> match;  ///< the whole's best lag, or the short parts' line; none without any lag
  std::optional<audio::Match> whole;  ///< the whole's best lag, whatever was judged of it
  PartsCheck check;
  bool inParts = false;  ///< the whole missed the first gate: `check` and `match` are its short parts'
  /// Too short to be cut into parts, the clip's whole stands clear of every
  /// unrelated pair of its length (MatchVerifier::clearOfChance): it is
  /// placed on its whole alone.
  bool wholeOnly = false;
  /// Another place matched almost as well (a ratio under kMinRatio) but,
  /// unlike this one, was not confirmed by the clip's parts.
  bool overRival = false;
  /// Its best place and its rival lie within MatchVerifier::kRoomReach of
  /// each other, two paths of one moment through a reverberant room, and
  /// the clip's parts found that moment: placed on the one that is its
  /// direct sound.
  bool amongPaths = false;
  /// Its whole passed the first gate, but the clip is too short for what it
  /// matched: under MatchVerifier::kShortestClipSeconds, or not clear of
  /// chance at its length.
  bool tooShort = false;
  /// The clip's sound occurs at more than one place of the reference, each
  /// confirmed by its parts as a genuine match is: their lags, in order.
  /// Such a clip is never placed.
  std::vector<int64_t> repeats;
  /// @brief The match places the clip.
  bool accepted() const;
};

class MatchVerifier {
 public:
  /// Lowest score and peak ratio of a match, or of a part, that counts.
  static constexpr float kMinScore = 12.0f;
  static constexpr float kMinRatio = 1.2f;

  /// A match is checked in parts of the stretch of the clip that the
  /// reference covers at its lag: in thirds when each lasts kThirdSeconds,
  /// else in up to kMostShortParts of about kShortPartSeconds (at least two
  /// of kPartSeconds), so that one pause in the talk, which leaves its part
  /// nothing to find, cannot hold back a clip.
  static constexpr double kPartSeconds = 1.5;
  static constexpr double kShortPartSeconds = 2.0;
  static constexpr double kThirdSeconds = 10.0;
  static constexpr int kMostShortParts = 4;
  /// Parts that agree needed to confirm a match.
  static constexpr int kPartsToConfirm = 2;

  /// How far a part's lag may stray from the whole's and still agree: the
  /// whole may lock onto a strong reflection that a part does not (rooms
  /// put the strongest 10–20 ms after the direct sound, and others up to
  /// 60 ms), and clocks drift apart by up to kAgreeDrift between a part's
  /// middle and the whole's.
  static constexpr double kAgreeSeconds = 0.06;
  static constexpr double kAgreeDrift = 1e-4;

  /// Against a reference longer than kWindowedReferenceSeconds, each part
  /// is matched only within kPartSearchSeconds of where the whole puts it,
  /// and only its middle kLongestPartSeconds are used: a false peak's parts
  /// still land anywhere in that span, while the search no longer costs a
  /// transform of the whole reference per part.
  static constexpr double kPartSearchSeconds = 60.0;
  static constexpr double kLongestPartSeconds = 60.0;
  static constexpr double kWindowedReferenceSeconds = 600.0;
  /// The least reach a repeat's parts are searched with: two places closer
  /// than twice this are not told apart.
  static constexpr double kShortestRepeatReach = 5.0;

  /// A clip of at least two short parts whose whole misses the first gate
  /// is matched as up to kDriftParts short parts spread along it. A short
  /// part holds kDriftPartSamples analysis samples whatever the rate (20 s
  /// at 4 kHz, 80 s at 1 kHz), so that it slips by as few lags (a couple at
  /// 30 ppm) and stands as far above the chance peaks of a reference that
  /// is longer when the rate is lower. Their line's slope is at most
  /// kMostDrift. They are tried from both ends inwards, those that lie on
  /// audio the reference covers at the whole's best lag first; when none of
  /// the first half passes the gate the rest are not (a clip that belongs
  /// here passes with most of the parts the reference holds).
  static constexpr double kDriftPartSamples = 80000;
  static constexpr int kDriftParts = 6;
  static constexpr double kMostDrift = 1.5e-4;

  /// The correlator the short parts are matched through: the same signal
  /// as the whole clip's, made for clips of kDriftPartSamples. A long
  /// clip's correlator wastes most of each transform on a part a quarter
  /// its length. Made when first asked for; any thread may ask.
  using PartsCorrelator = std::function<const audio::Correlator&()>;

  /// @brief A verifier of matches against the reference that `correlator`
  /// holds and `layout` describes, at `rate` samples a second. The
  /// correlator may hold only a window of the signal, from sample `origin`
  /// on; every lag the verifier takes or gives is the layout's. Small
  /// correlators for the windowed check take their plans from `plans`. A
  /// requested `stop` cuts a verification short (its verdict is then
  /// worthless: the caller ends the run). Short parts go through `parts`
  /// when given, else through `correlator`. Every argument must outlive the
  /// verifier.
  MatchVerifier(const audio::Correlator& correlator, const ReferenceLayout& layout, double rate,
                audio::PlanCache* plans = nullptr, std::stop_token stop = {}, int64_t origin = 0,
                PartsCorrelator parts = {});

  /// @brief Matches `clip` against the correlator, then judges the match.
  Verdict verify(std::span<const float> clip, bool tryShortParts = true) const;

  /// @brief The match (the whole clip's best lag) must pass the first gate,
  /// then its parts must find it; when it misses the gate and
  /// `tryShortParts`, a clip long enough is matched in short parts.
  Verdict judge(std::span<const float> clip, const audio::Match& whole, bool tryShortParts = true) const;

  /// @brief The best lag of `clip` against the correlator, in the layout's
  /// samples.
  std::optional<audio::Match> bestLag(std::span<const float> clip) const;

  /// @brief Correlates parts of `clip` on their own and counts those whose
  /// best lag agrees with `lag`, the whole clip's. A clip whose stretch on
  /// covered reference is too short for two parts cannot be confirmed.
  /// With `reach` (seconds), each part is searched only that far around
  /// where `lag` puts it, whatever the reference's length.
  PartsCheck checkParts(std::span<const float> clip, int64_t lag, std::optional<double> reach = std::nullopt) const;

  /// @brief Seconds of a clip `samples` long that lie on covered reference
  /// at `lag`, from the first such sample to the last.
  double coveredSeconds(size_t samples, int64_t lag) const;

  /// @brief The places a match that stands no higher than its rival
  /// (`match.ratio` under kMinRatio) shares with it, when each is confirmed
  /// on its own by its parts, searched closer to it than the other lies:
  /// the same sound twice in the reference (a song played again, a chorus,
  /// a jingle). Empty otherwise.
  std::vector<int64_t> repeatsOf(std::span<const float> clip, const audio::Match& match) const;

  /// @brief `judged`, a whole that passed every figure of the first gate
  /// but its ratio, placed by the clip's parts when they find it there: on
  /// the one of its two peaks that is the direct sound when they lie within
  /// kRoomReach (two paths of one moment, `amongPaths`), else on the best
  /// when the rival is not confirmed as it is (`overRival`). Left as it is
  /// otherwise, and for a clip shorter than kShortClipSeconds.
  Verdict rivalOf(std::span<const float> clip, const Verdict& judged) const;

  /// @brief The line through the most short parts of `clip` that pass the
  /// first gate: a match at its start when at least kPartsToConfirm lie on
  /// it, with the best of those parts' score and ratio. `wholeLag`, the
  /// whole clip's best lag, says which parts the reference covers.
  Verdict matchInParts(std::span<const float> clip, std::optional<int64_t> wholeLag = std::nullopt) const;

  static bool passesFirstGate(const audio::Match& m) { return m.score >= kMinScore && m.ratio >= kMinRatio; }

  /// A clip whose stretch on covered reference is shorter than
  /// kShortClipSeconds must also stand clear of chance at its length
  /// (clearOfChance): parts of a second and a half confirm almost anything
  /// periodic (two click tracks), and under three seconds there are no
  /// parts at all. Under kShortestClipSeconds a click track matches as well
  /// as a voice does, and nothing is placed.
  static constexpr double kShortClipSeconds = 5.0;
  static constexpr double kShortestClipSeconds = 1.5;
  /// How far a short clip's match must stand above every unrelated pair of
  /// its length on one of the two figures at least.
  static constexpr double kClearOfChance = 1.25;
  /// A rival peak this close to the best one is another path of the same
  /// moment, through a room that reverberates (a hall's late echoes come up
  /// to a third of a second after its direct sound), not another place.
  static constexpr double kRoomReach = 0.5;

  /// @brief Whether a match of a clip `seconds` long stands clear of chance:
  /// for every unrelated pair of its length measured (the bench's unrelated
  /// set, a thousand pairs to each band), its score or its ratio is
  /// kClearOfChance times that pair's or more. Always true from
  /// kShortClipSeconds on; never under kShortestClipSeconds.
  static bool clearOfChance(const audio::Match& m, double seconds);

 private:
  const audio::Correlator& correlator_;
  const ReferenceLayout& layout_;
  double rate_;
  audio::PlanCache* plans_;
  std::stop_token stop_;
  int64_t origin_;
  PartsCorrelator parts_;
};

}  // namespace corvane
