// Refinement: where a short stretch of a clip lines up within a stretch of
// reference, at the decoder's full rate and to a fraction of a sample,
// preferring the direct sound over the room's reflections.
//
// The coarse match works at a lowered rate over whole recordings and locks
// onto the strongest path between source and microphone. Across a room that
// is often an early reflection, which arrives 5–25 ms after the direct
// sound, and now and then a later one off a far wall; the editor wants the
// direct sound in sync. Reflections only ever arrive later, so in the clip
// they line up at smaller lags than the direct sound: the direct path is the
// peak at the greatest lag, among those near the strongest, that is strong
// enough to be one.
//
// The partner's own reflections line up the other way, past the direct
// sound's lag: the rule holds while they stay below directShare of its
// direct sound, as a lavalier's or a boom's do (a boom's floor reflection is
// a fifth of its direct sound at most). Which side's room a path lies in is
// also read from its delay behind another: that delay ripples the spectrum
// of the side whose room holds it, and where it is clear it decides.
#pragma once

#include <cstdint>
#include <optional>
#include <span>

namespace corvane::audio {

/// Where a clip's stretch lines up within a reference stretch.
struct Refinement {
  /// @brief The reference sample (fractional) that the clip stretch's first
  /// sample lines up with.
  double lag;
  /// @brief Height of the chosen peak above the search range's typical
  /// value, in its median absolute values; what tells a peak from no match.
  float clarity;
  /// @brief The chosen peak is not the strongest one: the strongest was a
  /// reflection.
  bool beforeStrongest;
  /// @brief Both sides hear the room, and another path near the chosen one
  /// could have been the direct sound: which one is, neither side can say.
  bool amongEchoes = false;
};

/// Knobs of the refinement; the defaults are the program's.
struct RefineOptions {
  /// @brief Earlier arrivals are looked for up to this many seconds after
  /// the strongest peak's arrival (a reflection off a wall 10 m further
  /// away than the source still falls inside)…
  double directWindow = 0.06;
  /// @brief …or before it, when the partner is the side that hears the
  /// room, and taken when at least this fraction of its height.
  float directShare = 0.3f;
  /// @brief Least clarity of a peak worth anything.
  float minClarity = 8.0f;
  /// @brief Prefer the direct path; off when both sides are distant
  /// microphones, where peaks on either side come from either room.
  bool preferDirect = true;
};

/// @brief How far the quiet moments of `signal` (at `rate`) lie below its
/// loud ones: the power of its frames of 20 ms at the 20th percentile over
/// that at the 80th. A dry close microphone falls near silence
/// between words (0.01 to 0.03); one across a room hears the room carry each
/// word over the next pause, and its own noise besides (0.1 to 0.6).
double quietOverLoud(std::span<const float> signal, double rate);

/// @brief The lag of `clip` within `reference` (both at `rate`), searched
/// over reference samples [lo, hi], by a weighted cross-correlation in the
/// band 100 Hz … 0.45 × rate, its peak interpolated to a fraction of a
/// sample. Nothing when no peak in the range is clear enough (silence, or
/// sound that does not match). Throws SyncError when memory runs out.
std::optional<Refinement> refineLag(std::span<const float> reference, std::span<const float> clip, double rate,
                                    int64_t lo, int64_t hi, const RefineOptions& options = {});

}  // namespace corvane::audio
