/*
 * Packs float audio into 16-bit integers, with one scale per block of kBlock samples, and unpacks
 * it again. The constructor fills both arrays once; afterwards addTo, floats and energy only read
 * them, each finding a sample's scale by its index divided by kBlock.
 */
#include "sync/kept_audio.h"

#include <algorithm>
#include <cmath>

#include "base/memory.h"

namespace corvane {

KeptAudio::KeptAudio(std::span<const float> samples)
    : size_(samples.size()), samples_(zeroedBuffer<int16_t>(samples.size())),
      scales_((samples.size() + kBlock - 1) / kBlock) {
  for (size_t b = 0; b < scales_.size(); ++b) {
    const size_t begin = b * kBlock, end = std::min(size_, begin + kBlock);
    float peak = 0.0f;
    for (size_t i = begin; i < end; ++i) peak = std::max(peak, std::fabs(samples[i]));
    // A silent block keeps zeros; anything not finite (no decoder gives
    // it) would spoil only its own block.
    scales_[b] = peak > 0.0f && std::isfinite(peak) ? peak / 32767.0f : 0.0f;
    // With a peak of 0.5 the multiplier is 65534, so a sample of -0.5 is stored as -32767. The
    // clamp below catches a product that rounding carries just past the range.
    const float toInt = scales_[b] > 0.0f ? 1.0f / scales_[b] : 0.0f;
    for (size_t i = begin; i < end; ++i)
      samples_[i] = int16_t(std::lrint(std::clamp(samples[i] * toInt, -32767.0f, 32767.0f)));
  }
}

// Mixes into `out` rather than overwriting it, and samples past the end add nothing. From 4000, a
// count of 200 runs as 4000 to 4095, then 4096 to 4199, each with its own scale.
void KeptAudio::addTo(size_t from, size_t count, float gain, float* out) const {
  const size_t end = std::min(size_, from + count);
  for (size_t i = from; i < end;) {
    const size_t b = i / kBlock, blockEnd = std::min(end, (b + 1) * kBlock);
    const float scale = gain * scales_[b];
    for (size_t j = i; j < blockEnd; ++j) out[j - from] += scale * float(samples_[j]);
    i = blockEnd;
  }
}

std::vector<float> KeptAudio::floats() const {
  // Must start at zero, since addTo accumulates.
  std::vector<float> out = zeroedBuffer<float>(size_);
  addTo(0, size_, 1.0f, out.data());
  return out;
}

double KeptAudio::energy() const {
  double total = 0;
  for (size_t b = 0; b < scales_.size(); ++b) {
    const size_t begin = b * kBlock, end = std::min(size_, begin + kBlock);
    int64_t squares = 0;  // 4096 · 32767² fits many times over
    for (size_t i = begin; i < end; ++i) squares += int64_t(samples_[i]) * samples_[i];
    total += double(squares) * double(scales_[b]) * double(scales_[b]);
  }
  return total;
}

}  // namespace corvane
