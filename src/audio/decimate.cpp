#include "audio/decimate.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace corvane::audio {
namespace {

// Input gathered before the filter runs over it: large enough that the
// filter's start-up costs nothing, small enough to stay in cache.
constexpr size_t kChunkOutputs = 16384;

// Appends to `out` every output whose window lies inside `in`, and returns
// how many it appended. Only the output points are computed. The loops run
// tap by tap over a block of outputs, so each output is still summed in tap
// order while the inner loop has no dependency between iterations and the
// compiler can vectorise it; the block keeps the outputs in cache across
// the taps.
size_t filter(std::span<const float> in, size_t d, const std::vector<float>& taps, std::vector<float>& out) {
  const size_t k = taps.size();
  if (k > in.size()) return 0;  // (one output when they are the same length)
  const size_t count = (in.size() - k) / d + 1;
  const size_t base = out.size();
  out.resize(base + count, 0.0f);
  float* o = out.data() + base;
  constexpr size_t kBlock = 1024;
  for (size_t first = 0; first < count; first += kBlock) {
    const size_t last = std::min(count, first + kBlock);
    for (size_t p = 0; p < k; ++p) {
      const float tap = taps[p];
      const float* x = in.data() + p;
      for (size_t i = first; i < last; ++i) o[i] += x[i * d] * tap;
    }
  }
  return count;
}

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
  std::vector<float> out;
  const size_t d = size_t(std::max(factor, 1));
  const std::vector<float> taps = decimationTaps(int(d));
  if (taps.size() >= samples.size()) return out;
  out.reserve((samples.size() - taps.size()) / d + 1);
  filter(samples, d, taps, out);
  return out;
}

Decimator::Decimator(int factor) : factor_(size_t(std::max(factor, 1))), taps_(decimationTaps(int(factor_))) {
  pending_.reserve(kChunkOutputs * factor_ + taps_.size());
}

void Decimator::add(std::span<const float> samples) {
  added_ += samples.size();
  while (!samples.empty()) {
    const size_t room = pending_.capacity() - pending_.size();
    const size_t take = std::min(room, samples.size());
    pending_.insert(pending_.end(), samples.begin(), samples.begin() + ptrdiff_t(take));
    samples = samples.subspan(take);
    if (pending_.size() == pending_.capacity()) run();
  }
}

void Decimator::run() {
  // The next output's window starts right after the last one's first
  // sample, factor_ further on: everything before it is done with.
  const size_t count = filter(pending_, factor_, taps_, out_);
  const size_t used = std::min(pending_.size(), count * factor_);
  pending_.erase(pending_.begin(), pending_.begin() + ptrdiff_t(used));
}

std::vector<float> Decimator::finish() {
  // As decimate() has it, an input no longer than the filter gives nothing.
  if (added_ > taps_.size()) run();
  pending_.clear();
  added_ = 0;
  return std::move(out_);
}

// The band below the base rate's Nyquist frequency is kept whole (a
// resampler's cutoff is as high); over the lower band alone, aliases may
// fold into the upper half, which a shorter filter lets through.
CentredDecimator::CentredDecimator(int factor, bool lowBand)
    : factor_(size_t(std::max(factor, 1))),
      taps_(lowBand ? lowPassTaps(int(factor_), 0.5, 3) : lowPassTaps(int(factor_), 0.48, 8)),
      pending_(taps_.size() / 2, 0.0f) {}

void CentredDecimator::add(std::span<const float> samples, std::vector<float>& out) {
  pending_.insert(pending_.end(), samples.begin(), samples.end());
  if (pending_.size() >= taps_.size() + kChunkOutputs) run(out);
}

// Each output is one dot product over contiguous input, summed in eight
// running lanes so that the compiler can keep them in vector registers: a
// factor of 6 and more would make the tap-by-tap loop of filter() read its
// input with a stride.
void CentredDecimator::run(std::vector<float>& out) {
  const size_t k = taps_.size(), d = factor_;
  if (pending_.size() < k) return;
  const size_t count = (pending_.size() - k) / d + 1;
  const size_t whole = k / 8 * 8;
  const float* t = taps_.data();
  out.reserve(out.size() + count);
  for (size_t i = 0; i < count; ++i) {
    const float* x = pending_.data() + i * d;
    float lanes[8] = {};
    for (size_t p = 0; p < whole; p += 8)
      for (size_t l = 0; l < 8; ++l) lanes[l] += x[p + l] * t[p + l];
    float sum = 0.0f;
    for (size_t p = whole; p < k; ++p) sum += x[p] * t[p];
    for (float lane : lanes) sum += lane;
    out.push_back(sum);
  }
  pending_.erase(pending_.begin(), pending_.begin() + ptrdiff_t(count * d));
}

void CentredDecimator::finish(std::vector<float>& out) {
  // Silence after the last sample, as before the first: the last output
  // is the one at the last input sample that is a multiple of the factor.
  pending_.resize(pending_.size() + taps_.size() / 2, 0.0f);
  run(out);
  pending_.assign(taps_.size() / 2, 0.0f);
}

}  // namespace corvane::audio
