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

}  // namespace

std::vector<float> decimationTaps(int factor) {
  const int d = std::max(factor, 1);
  const int last = 16 * d;  // taps 0 … last
  const double cutoff = 0.45 / d;  // fraction of the input rate
  const int centre = 8 * d;
  std::vector<float> taps(size_t(last) + 1);
  for (int i = 0; i <= last; ++i) {
    const int l = i - centre;
    const double sinc = l == 0 ? 2 * cutoff : std::sin(2 * std::numbers::pi * cutoff * l) / (std::numbers::pi * l);
    const double window = 0.54 - 0.46 * std::cos(2 * std::numbers::pi * i / last);
    taps[size_t(i)] = float(sinc * window);
  }
  // Unit gain at 0 Hz, with the sum taken in float, tap by tap.
  float sum = 0.0f;
  for (float t : taps) sum += t;
  for (float& t : taps) t /= sum;
  return taps;
}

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

}  // namespace corvane::audio
