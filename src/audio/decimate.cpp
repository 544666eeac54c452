#include "audio/decimate.h"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "audio/vector_loops.h"
#include "base/memory.h"

namespace corvane::audio {
namespace {

// Outputs computed together: the block and the phase it reads stay in the
// first-level cache across all the taps.
constexpr size_t kBlock = 1024;

// Outputs summed as one run of the innermost loops (loops::accumulate).
constexpr size_t kLanes = 16;

// Input gathered before the filter runs over it, when it comes in small
// pieces (a compressed frame is a thousand samples or so): each run has a
// start-up cost.
constexpr size_t kGather = 8192;

// A Hamming-windowed sinc for lowering the rate by `factor`: its cutoff at
// `cutoff` of the output rate, `half` output samples long on either side of
// its centre, normalised to unit gain at 0 Hz with the sum taken in float,
// tap by tap.
std::vector<float> lowPassTaps(int factor, double cutoff, int half) {
  const int d = std::max(factor, 1);
  const int last = 2 * half * d;  // taps 0 … last
  const double fc = cutoff / d;   // fraction of the input rate
  const int centre = half * d;
  std::vector<float> taps(size_t(last) + 1);
  for (int i = 0; i <= last; ++i) {
    const int l = i - centre;
    const double sinc = l == 0 ? 2 * fc : std::sin(2 * std::numbers::pi * fc * l) / (std::numbers::pi * l);
    const double window = 0.54 - 0.46 * std::cos(2 * std::numbers::pi * i / last);
    taps[size_t(i)] = float(sinc * window);
  }
  float sum = 0.0f;
  for (float t : taps) sum += t;
  for (float& t : taps) t /= sum;
  return taps;
}

}  // namespace

std::vector<float> decimationTaps(int factor) { return lowPassTaps(factor, 0.45, 8); }

std::vector<float> decimate(const std::vector<float>& samples, int factor) {
  Decimator decimator(factor, samples.size());
  decimator.add(samples);
  return decimator.finish();
}

DecimatingFilter::DecimatingFilter(int factor, std::vector<float> taps)
    : factor_(size_t(std::max(factor, 1))), length_(taps.size()), phaseAt_(factor_ + 1, 0),
      block_(kBlock), phase_(kBlock + (length_ + factor_ - 1) / factor_) {
  phased_.reserve(length_);
  for (size_t r = 0; r < factor_; ++r) {
    for (size_t p = r; p < length_; p += factor_) phased_.push_back(taps[p]);
    phaseAt_[r + 1] = phased_.size();
  }
}

void DecimatingFilter::add(std::span<const float> samples, std::vector<float>& out) {
  if (pending_.size() + samples.size() < kGather) {
    pending_.insert(pending_.end(), samples.begin(), samples.end());
    return;
  }
  // The outputs whose window starts in the input held: over it and the
  // first `length_` new samples, copied after it. Fewer than `length_`
  // samples are left after them, so the next window starts among the new
  // ones, and the rest is filtered where it lies.
  const size_t held = pending_.size(), head = std::min(samples.size(), length_);
  pending_.insert(pending_.end(), samples.begin(), samples.begin() + ptrdiff_t(head));
  const size_t used = run(pending_, out) * factor_;
  if (head == samples.size()) {
    pending_.erase(pending_.begin(), pending_.begin() + ptrdiff_t(used));
    return;
  }
  const std::span<const float> rest = samples.subspan(used - held);
  const size_t restUsed = run(rest, out) * factor_;
  pending_.assign(rest.begin() + ptrdiff_t(restUsed), rest.end());
}

void DecimatingFilter::flush(std::vector<float>& out) {
  const size_t used = run(pending_, out) * factor_;
  pending_.erase(pending_.begin(), pending_.begin() + ptrdiff_t(used));
}

// Appends to `out` every output whose window lies inside `in`, and returns
// how many. Only the output points are computed, in polyphase form: tap
// p = q·factor + r meets input (i + q)·factor + r, so each phase r of the
// input, gathered once, meets its taps as contiguous runs the compiler
// vectorises, where reading the input tap by tap would stride by the factor.
size_t DecimatingFilter::run(std::span<const float> in, std::vector<float>& out) {
  if (length_ > in.size()) return 0;
  const size_t d = factor_, count = (in.size() - length_) / d + 1;
  for (size_t first = 0; first < count; first += kBlock) {
    const size_t n = std::min(kBlock, count - first);
    const size_t lanes = (n + kLanes - 1) / kLanes * kLanes;
    std::fill(block_.begin(), block_.begin() + ptrdiff_t(lanes), 0.0f);
    for (size_t r = 0; r < d; ++r) {
      const size_t taps = phaseAt_[r + 1] - phaseAt_[r];
      const size_t taken = n + taps - 1;  // all inside `in`
      const float* x = in.data() + first * d + r;
      for (size_t j = 0; j < taken; ++j) phase_[j] = x[j * d];
      std::fill(phase_.begin() + ptrdiff_t(taken), phase_.begin() + ptrdiff_t(lanes + taps), 0.0f);
      loops::accumulate(block_.data(), phase_.data(), phased_.data() + phaseAt_[r], taps, lanes);
    }
    out.insert(out.end(), block_.begin(), block_.begin() + ptrdiff_t(n));
  }
  return count;
}

Decimator::Decimator(int factor) : filter_(factor, decimationTaps(std::max(factor, 1))) {}

void Decimator::reserve(size_t expected) {
  out_.reserve(expected / filter_.factor() + 1);
  adviseHugePages(out_.data(), out_.capacity() * sizeof(float));
}

void Decimator::add(std::span<const float> samples) {
  added_ += samples.size();
  filter_.add(samples, out_);
}

std::vector<float> Decimator::finish() {
  filter_.flush(out_);
  // An input no longer than the filter gives nothing, as for decimate().
  if (added_ <= filter_.length()) out_.clear();
  filter_.clear();
  added_ = 0;
  return std::move(out_);
}

// The band below the base rate's Nyquist frequency is kept whole (a
// resampler's cutoff is as high); over the lower band alone, aliases may
// fold into the upper half, which a shorter filter lets through. The
// filter is centred on its output sample: silence stands before the first
// input sample and after the last.
CentredDecimator::CentredDecimator(int factor, bool lowBand, bool fromSilence)
    : filter_(factor, lowBand ? lowPassTaps(factor, 0.5, 3) : lowPassTaps(factor, 0.48, 8)) {
  std::vector<float> none;
  if (fromSilence) padWithSilence(none);
}

void CentredDecimator::padWithSilence(std::vector<float>& out) {
  filter_.add(std::vector<float>(filter_.length() / 2, 0.0f), out);
}

void CentredDecimator::finish(std::vector<float>& out) {
  // The last output is the one at the last input sample that is a multiple
  // of the factor.
  padWithSilence(out);
  filter_.flush(out);
  filter_.clear();
  std::vector<float> none;
  padWithSilence(none);
}

}  // namespace corvane::audio
