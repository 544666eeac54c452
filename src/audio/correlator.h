// Correlator: where a clip's audio lines up with a reference signal, by a
// weighted FFT cross-correlation.
//
// Every bin of the cross-spectrum is divided by its magnitude raised to beta
// = 0.85 (0 would be plain correlation, 1 phase-only), the band is limited to
// 100 Hz … 0.45 × rate, lags where clip and reference overlap too little are
// never chosen, and a second-peak test says how much the winner stands out.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "audio/fft_ptr.h"

namespace corvane::audio {

// The outcome of one correlation.
struct Match {
  /// @brief The reference sample that the clip's first sample lines up
  /// with, at the correlator's rate; negative when the clip starts first.
  int64_t lag;
  /// @brief Height of the winning peak above the correlation's mean, in its
  /// standard deviations.
  float score;
  /// @brief Winning peak over the highest value outside a ±0.1 s zone
  /// around it.
  float ratio;
};

// Holds the spectrum of one reference and matches any number of clips
// against it. Not copyable: it owns its FFTW plans and buffers. One thread
// at a time per correlator; different correlators are independent.
class Correlator {
 public:
  /// @brief Transforms `reference` once. `maxClipLength` bounds the length of
  /// every clip later passed to match(); `rate` is the signals' rate in Hz.
  /// The transform length n is the smallest power of two, at least 1024, that
  /// holds reference and clip side by side, so no allowed lag wraps around.
  /// Throws SyncError ("not enough memory for the analysis") when the buffers
  /// or plans cannot be made.
  Correlator(const std::vector<float>& reference, size_t maxClipLength, double rate);
  Correlator(const Correlator&) = delete;
  Correlator& operator=(const Correlator&) = delete;

  /// @brief The best lag of `clip` (at most maxClipLength samples) against the
  /// reference, among lags where they overlap by at least min(half the
  /// reference, half the clip, minOverlapSeconds). Nothing when the clip has
  /// fewer than 17 samples, is longer than the transform, or no lag qualifies.
  std::optional<Match> match(std::span<const float> clip, double minOverlapSeconds = 1.5);

  /// @brief The transform length n.
  size_t transformLength() const noexcept { return n_; }

 private:
  // Writes `signal` minus its mean, zero-padded to n, into `buffer` and
  // transforms it there into n/2 + 1 complex bins.
  void forward(std::span<const float> signal, float* buffer) const;

  size_t n_ = 0;
  size_t half_ = 0;
  double rate_ = 0;
  int64_t refLength_ = 0;
  float beta_ = 0.85f;
  // Both hold n + 2 floats: room for n samples or n/2 + 1 complex bins.
  FftwBuffer reference_;  // the reference's spectrum
  FftwBuffer work_;       // the clip's spectrum, then the correlation
  PlanPtr forward_;
  PlanPtr inverse_;
};

}  // namespace corvane::audio
