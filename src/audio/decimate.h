// Lowering the analysis rate: a windowed-sinc low-pass and the loop that
// applies it at every factor-th input sample, to a whole signal or to one
// that arrives in pieces.
#pragma once

#include <span>
#include <vector>

namespace corvane::audio {

/// @brief The 16·factor + 1 taps of the decimating low-pass for `factor`
/// (at least 1): a Hamming-windowed sinc at 0.45 of the output rate,
/// normalised to sum to 1.
std::vector<float> decimationTaps(int factor);

/// @brief Lowers the rate of `samples` by `factor` (at least 1) through the
/// decimationTaps() filter. Output k is the filter over input samples
/// k·factor … k·factor + 16·factor, so the signal is delayed by 8 output
/// samples; an input no longer than the filter gives an empty result.
std::vector<float> decimate(const std::vector<float>& samples, int factor);

// A low-pass applied at every factor-th sample of a signal that arrives in
// pieces: output i is Σ taps[p] · input[i·factor + p]. It holds only the
// input the next output still needs, so a decoder can hand it what it
// decodes instead of keeping hours of audio at the higher rate; every
// output is the same whatever the pieces. Both decimators below run one.
class DecimatingFilter {
 public:
  DecimatingFilter(int factor, std::vector<float> taps);

  size_t factor() const noexcept { return factor_; }
  size_t length() const noexcept { return length_; }
  /// @brief Takes `samples` and appends to `out` outputs whose window they
  /// complete; small pieces are gathered first, until flush() at the latest.
  void add(std::span<const float> samples, std::vector<float>& out);
  /// @brief Appends to `out` every output whose window has come.
  void flush(std::vector<float>& out);
  /// @brief Drops the input held: the next sample is an output's first.
  void clear() { pending_.clear(); }

 private:
  size_t run(std::span<const float> in, std::vector<float>& out);

  size_t factor_;
  size_t length_;                 // taps
  std::vector<float> phased_;     // the taps by phase: r, r + factor, r + 2·factor…
  std::vector<size_t> phaseAt_;   // where phase r starts in phased_, and its end
  std::vector<float> pending_;    // input not yet consumed, from the next output's first tap
  std::vector<float> block_, phase_;
};

// The decimation of decimate() for a signal that arrives in pieces: the
// result is sample for sample the one decimate() gives for the whole signal.
class Decimator {
 public:
  Decimator(int factor, size_t expected) : Decimator(factor) { reserve(expected); }
  explicit Decimator(int factor);

  /// @brief Room for the output of `expected` input samples, so that the
  /// output is allocated once, in huge pages where they can be had.
  void reserve(size_t expected);

  void add(std::span<const float> samples);
  /// @brief The number of input samples added so far.
  size_t added() const noexcept { return added_; }
  /// @brief The output for everything added; the decimator is then empty.
  std::vector<float> finish();

 private:
  DecimatingFilter filter_;
  std::vector<float> out_;
  size_t added_ = 0;
};

// A decoder's own rate brought down to the base rate when it is a whole
// multiple of it (48 kHz, 32 kHz, 96 kHz…): output k is the low-pass at
// input sample k·factor, without delay, as a resampler's is, so that what
// goes this way and what goes through the resampler (44.1 kHz) line up.
// The ends are padded with silence. Over the lower band alone (`lowBand`)
// a filter three output samples long either side does; else eight.
class CentredDecimator {
 public:
  /// `fromSilence` false: no silence stands before the first input
  /// sample, which is then the first of the first output's window (a piece
  /// of a longer signal, started delay() samples before an output).
  CentredDecimator(int factor, bool lowBand, bool fromSilence = true);

  /// @brief The input samples either side of an output's own in its window.
  size_t delay() const noexcept { return filter_.length() / 2; }

  /// @brief Takes `samples` and appends to `out` outputs whose window they
  /// complete; the rest by finish() at the latest.
  void add(std::span<const float> samples, std::vector<float>& out) { filter_.add(samples, out); }
  /// @brief Appends the outputs left, up to the one at the last input
  /// sample, and starts again empty.
  void finish(std::vector<float>& out);

 private:
  void padWithSilence(std::vector<float>& out);

  DecimatingFilter filter_;
};

}  // namespace corvane::audio
