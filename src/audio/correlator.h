// Correlator: where a clip's audio lines up with a reference signal, by a
// weighted FFT cross-correlation.
//
// Every bin of either spectrum is divided by its magnitude raised to beta
// = 0.85 (0 would be plain correlation, 1 phase-only) before they are
// multiplied, the band is limited to 100 Hz … 0.45 × rate, lags where clip
// and reference overlap too little are never chosen, and a second-peak test
// says how much the winner stands out. Whitening each spectrum once, rather
// than every cross-spectrum, leaves a segment's correlation a product and an
// inverse transform.
//
// A reference that fits one transform beside the longest clip, within a
// core's cache or at no more cost than segments, is transformed whole. A
// longer one (hours of recording) is cut into overlapping segments, each
// transformed on its own: each segment yields the lags at which the clip
// lies wholly inside it, so every lag is still measured once against all the
// reference it overlaps, while neither the transform nor FFTW's tables grow
// with the reference. No transform is longer than `largestTransform` points.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <stop_token>
#include <vector>

#include "audio/fft_ptr.h"

namespace corvane::audio {

// The outcome of one correlation.
struct Match {
  /// @brief The reference sample that the clip's first sample lines up
  /// with, at the correlator's rate; negative when the clip starts first.
  int64_t lag = 0;
  /// @brief Height of the winning peak above the correlation's mean, in its
  /// standard deviations.
  float score = 0;
  /// @brief Winning peak over the highest value outside a ±0.1 s zone
  /// around it.
  float ratio = 0;
  /// @brief The lag of that highest value: the rival place (to within
  /// 1/80 s against a reference cut in segments).
  int64_t rival = 0;
};

// Holds the spectrum of one reference and matches any number of clips
// against it, from any number of threads at once: the spectrum is only
// read, and each match takes working buffers of its own from a pool: the
// plan cache's, shared by the run's correlators within its limit, when one
// is given. Not copyable: it owns its buffers.
class Correlator {
 public:
  /// @brief The overlap match() asks of a lag by default, in seconds.
  static constexpr double kMinOverlapSeconds = 1.5;
  /// @brief The largest transform made by default, in points.
  static constexpr size_t kLargestTransform = size_t(1) << 24;

  /// @brief Transforms `reference` once. `maxClipLength` bounds the length of
  /// every clip later passed to match(); `rate` is the signals' rate in Hz.
  /// Whole, the transform length n is the smallest power of two, at least
  /// 1024, that holds reference and clip side by side, so no allowed lag
  /// wraps around; in segments, n is a power of two of at least two clips,
  /// the one that costs a match least (see the header's note). Plans come
  /// from `plans` when given (and are shared with the run's other
  /// correlators), else are made for this one. Throws SyncError ("not enough
  /// memory for the analysis") when the buffers or plans cannot be made.
  Correlator(const std::vector<float>& reference, size_t maxClipLength, double rate, PlanCache* plans = nullptr,
             size_t largestTransform = kLargestTransform);
  ~Correlator();
  Correlator(const Correlator&) = delete;
  Correlator& operator=(const Correlator&) = delete;

  /// Lags [from, to) of the reference.
  struct Lags {
    int64_t from;
    int64_t to;
  };

  /// @brief The best lag of `clip` (at most maxClipLength samples) against the
  /// reference, among lags where they overlap by at least min(half the
  /// reference, half the clip, minOverlapSeconds), and only within `only`
  /// when given; the rival is sought among the same lags. Nothing when the
  /// clip has fewer than 17 samples, is longer than the transform, or no lag
  /// qualifies, and when `stop` is requested before a long reference's last
  /// segment.
  std::optional<Match> match(std::span<const float> clip, double minOverlapSeconds = kMinOverlapSeconds,
                             std::stop_token stop = {}, std::optional<Lags> only = std::nullopt) const;

  /// @brief The clip bound to make a correlator of a reference of
  /// `referenceLength` samples with, for a clip of `clipLength`: the most
  /// that the transform such a clip needs can hold. Clips of one bound share
  /// a correlator, and none pays for a transform sized for a longer one.
  static size_t boundFor(size_t referenceLength, size_t clipLength, size_t largestTransform = kLargestTransform);

  /// @brief The bytes a correlator for these lengths holds, with the
  /// working buffers of `threads` matches at once and its plans.
  static double memoryFor(size_t referenceLength, size_t maxClipLength, unsigned threads,
                          size_t largestTransform = kLargestTransform);
  /// @brief The bytes of the working buffers of one match of such a
  /// correlator: what it takes from the pool while it runs.
  static double workspaceFor(size_t referenceLength, size_t maxClipLength,
                             size_t largestTransform = kLargestTransform);

  /// @brief The transform length n.
  size_t transformLength() const noexcept { return n_; }
  /// @brief How many segments the reference was cut into (1 when whole).
  size_t segmentCount() const noexcept { return segments_.size(); }

 private:
  struct Segment {
    int64_t start;        // the reference sample at its index 0
    FftwBuffer spectrum;  // whitened, bins [lo_, hi_) alone: the others are 0
  };
  struct Workspace;

  // Writes `signal` minus its mean, zero-padded to n, into `buffer` and
  // transforms it there into n/2 + 1 complex bins, whitened.
  void forward(std::span<const float> signal, float* buffer) const;
  // Divides every bin of `spectrum` within the band by its magnitude raised
  // to beta; those outside it are left, never read.
  void whiten(float* spectrum) const;
  // The floats a spectrum's band takes, as kept.
  size_t bandFloats() const noexcept { return std::max<size_t>(2, 2 * (hi_ - lo_)); }
  // Writes the cross-spectrum of the bands of the clip's whitened spectrum
  // `x` and a reference's `r` into `out` (which may hold `x` where its bins
  // lie), and turns it into the correlation.
  void correlate(const float* x, const float* r, float* out) const;
  // The lags a clip of `m` samples may be placed at: those overlapping the
  // reference enough, within `only`.
  Lags allowedLags(int64_t m, double minOverlapSeconds, const std::optional<Lags>& only) const;
  std::optional<Match> matchWhole(std::span<const float> clip, Lags allowed, Workspace& ws) const;
  std::optional<Match> matchSegments(std::span<const float> clip, Lags allowed, bool passOver, Workspace& ws,
                                     const std::stop_token& stop) const;

  // A match's buffers, from the pool; null when `stop` came while waiting
  // for them or memory ran out.
  std::unique_ptr<Workspace> acquire(const std::stop_token& stop) const;
  void release(std::unique_ptr<Workspace> ws) const;

  size_t n_ = 0;
  size_t half_ = 0;
  size_t lo_ = 0, hi_ = 0;  // the band's bins, [lo_, hi_)
  double rate_ = 0;
  int64_t refLength_ = 0;
  int64_t step_ = 0;     // reference samples between the starts of full segments
  int64_t maxClip_ = 0;  // the longest clip segments are cut for
  float beta_ = 0.85f;
  std::vector<Segment> segments_;  // one for a reference transformed whole
  std::shared_ptr<const FftPlans> plans_;
  std::unique_ptr<BufferPool> ownPool_;  // when no plan cache's is given
  BufferPool* pool_ = nullptr;
};

}  // namespace corvane::audio
