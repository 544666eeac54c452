#include "audio/correlator.h"

#include <fftw3.h>

#include <algorithm>
#include <cmath>

#include "base/numeric.h"
#include "base/sync_error.h"

namespace corvane::audio {
namespace {

// Truncates toward zero like a plain integer conversion, but safely for
// NaN (0) and for values no int64 can hold.
int64_t truncate(double x) { return clampToInt64(x, 1e15); }

struct Peak {
  float value;
  int64_t index;
};

// The largest |s[i]| over [begin, end) and the lowest index holding it; an
// empty range gives 0 at `begin`.
Peak peak(const float* s, int64_t begin, int64_t end) {
  Peak best{0.0f, begin};
  for (int64_t i = begin; i < end; ++i) {
    const float a = std::fabs(s[i]);
    if (a > best.value) best = {a, i};
  }
  return best;
}

[[noreturn]] void outOfMemory() { throw SyncError::outOfMemory(); }

}  // namespace

Correlator::Correlator(const std::vector<float>& reference, size_t maxClipLength, double rate)
    : rate_(rate), refLength_(int64_t(reference.size())) {
  // FFTW takes the length as an int.
  constexpr unsigned kMaxLog2 = 30;
  unsigned log2n = 10;
  const size_t needed = reference.size() + std::min(maxClipLength, size_t(1) << kMaxLog2);
  while (log2n <= kMaxLog2 && (size_t(1) << log2n) < needed) ++log2n;
  if (log2n > kMaxLog2) outOfMemory();
  n_ = size_t(1) << log2n;
  half_ = n_ / 2;

  reference_ = allocFloats(n_ + 2);
  work_ = allocFloats(n_ + 2);
  if (!reference_ || !work_) outOfMemory();
  // Both plans work in place on work_; the reference goes through the same
  // forward plan on its own buffer, which FFTW allows since both come from
  // fftwf_alloc_real and so share the alignment the plan was made for.
  forward_ = planForward(int(n_), work_.get());
  inverse_ = planInverse(int(n_), work_.get());
  if (!forward_ || !inverse_) outOfMemory();
  forward(reference, reference_.get());
}

void Correlator::forward(std::span<const float> signal, float* buffer) const {
  // The mean is summed in double: over millions of samples a float sum drifts,
  // and for a constant signal it must come out exact so that nothing is left.
  double sum = 0;
  for (float x : signal) sum += x;
  const float mean = signal.empty() ? 0.0f : float(sum / double(signal.size()));
  for (size_t i = 0; i < signal.size(); ++i) buffer[i] = signal[i] - mean;
  std::fill(buffer + signal.size(), buffer + n_ + 2, 0.0f);
  fftwf_execute_dft_r2c(forward_.get(), buffer, reinterpret_cast<fftwf_complex*>(buffer));
}

std::optional<Match> Correlator::match(std::span<const float> clip, double minOverlapSeconds) {
  const int64_t m = int64_t(clip.size());
  const int64_t n = int64_t(n_);
  if (m < 17 || m > n) return std::nullopt;

  // X: the clip's spectrum, n/2 + 1 interleaved complex bins, later
  // overwritten by the weighted cross-spectrum. R: the reference's. The bin
  // arithmetic is written out in floats: std::complex's abs() goes through
  // hypot and its product checks for NaN, which at 2^24 bins costs more
  // than the transforms.
  float* work = work_.get();
  forward(clip, work);
  float* x = work;
  const float* r = reference_.get();
  const size_t half = half_;

  // Mean magnitude of the cross-spectrum conj(X)·R over n/2 bins. FFTW keeps
  // the Nyquist term in a bin of its own (n/2); the analysis counts it with
  // the DC term as one bin whose real part is DC and imaginary part Nyquist,
  // multiplied as one complex number, so |C0| = |(DC, Nyquist) of X| ·
  // |(DC, Nyquist) of R|. That bin gets weight 0 below either way.
  double total = std::sqrt(double(x[0]) * x[0] + double(x[2 * half]) * x[2 * half]) *
                 std::sqrt(double(r[0]) * r[0] + double(r[2 * half]) * r[2 * half]);
  constexpr size_t kChunk = 4096;  // float partial sums, added up in double
  for (size_t begin = 1; begin < half; begin += kChunk) {
    const size_t end = std::min(half, begin + kChunk);
    float partial = 0.0f;
    for (size_t k = begin; k < end; ++k) {
      const float re = x[2 * k] * r[2 * k] + x[2 * k + 1] * r[2 * k + 1];
      const float im = x[2 * k] * r[2 * k + 1] - x[2 * k + 1] * r[2 * k];
      partial += std::sqrt(re * re + im * im);
    }
    total += partial;
  }
  const float floor = std::max(1e-20f, 0.001f * float(total / double(half)));

  // Band 100 Hz … 0.45 × rate, in bins truncated toward zero. lo is at least
  // 1, so the DC/Nyquist bin never counts.
  const double binWidth = rate_ / double(n);
  const size_t lo = size_t(std::clamp<int64_t>(truncate(100.0 / binWidth), 1, int64_t(half)));
  const size_t hi = size_t(std::clamp<int64_t>(truncate(rate_ * 0.9 * 0.5 / binWidth), int64_t(lo), int64_t(half)));
  const float beta = beta_;
  std::fill(x, x + 2 * lo, 0.0f);
  for (size_t k = lo; k < hi; ++k) {
    const float re = x[2 * k] * r[2 * k] + x[2 * k + 1] * r[2 * k + 1];
    const float im = x[2 * k] * r[2 * k + 1] - x[2 * k + 1] * r[2 * k];
    // (|C| + floor)^-beta, through exp2 and log2: the same value to within
    // a rounding, at two thirds of powf's cost.
    const float weight = std::exp2(-beta * std::log2(std::sqrt(re * re + im * im) + floor));
    x[2 * k] = re * weight;
    x[2 * k + 1] = im * weight;
  }
  std::fill(x + 2 * hi, x + 2 * (half + 1), 0.0f);

  // s[i]: correlation at lag i for i in the positive range, lag i - n in the
  // negative range.
  fftwf_execute_dft_c2r(inverse_.get(), reinterpret_cast<fftwf_complex*>(work), work);
  const float* s = work;

  double sum = 0, sumSquares = 0;
  for (int64_t i = 0; i < n; ++i) {
    sum += s[i];
    sumSquares += double(s[i]) * s[i];
  }
  const double mean = sum / double(n);
  const double sigma = std::max(1e-30, std::sqrt(std::max(0.0, sumSquares / double(n) - mean * mean)));

  // Lags where clip and reference overlap by at least v samples.
  const int64_t v = std::min({refLength_ / 2, m / 2, truncate(minOverlapSeconds * rate_)});
  const int64_t positiveEnd = refLength_ - v;
  const int64_t negativeExtent = m - v;
  if (positiveEnd < 1 || negativeExtent < 0) return std::nullopt;
  const int64_t posEnd = std::min(positiveEnd, n);
  const int64_t negBegin = std::max(n - negativeExtent, posEnd);

  const Peak positive = peak(s, 0, posEnd);
  const Peak negative = peak(s, negBegin, n);
  const bool fromPositive = positive.value >= negative.value;  // ties go to the positive lag
  const Peak winner = fromPositive ? positive : negative;

  // Second peak: the best value outside ±e of the winner, on indices as they
  // stand (the zone does not wrap around the ends).
  const int64_t e = std::max<int64_t>(truncate(0.1 * rate_), 8);
  const int64_t zoneBegin = winner.index - e, zoneEnd = winner.index + e + 1;
  float second = 0.0f;
  for (auto [begin, end] : {std::pair{int64_t(0), posEnd}, std::pair{negBegin, n}}) {
    second = std::max(second, peak(s, begin, std::min(end, zoneBegin)).value);
    second = std::max(second, peak(s, std::max(begin, zoneEnd), end).value);
  }

  Match result;
  result.lag = fromPositive ? winner.index : winner.index - n;
  result.score = float((winner.value - std::fabs(mean)) / sigma);
  result.ratio = winner.value / std::max(1e-30f, second);
  return result;
}

}  // namespace corvane::audio
