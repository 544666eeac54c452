/*
 * Packs float audio into 16-bit blocks, each with its own scale, and turns it back by multiplying.
 * The whole-clip constructor and the piecewise writer share one packing function and cut blocks at
 * the same multiples of kBlock. Readers rely on that grid, since they find a sample's scale from
 * its index alone.
 */
#include "sync/kept_audio.h"

#include <algorithm>
#include <cmath>

#include "base/memory.h"

namespace corvane {

namespace {

// Keeps `count` samples (at most a block) as 16-bit `out`, returning their
// scale.
float keepBlock(const float* samples, size_t count, int16_t* out) {
  float peak = 0.0f;
  for (size_t i = 0; i < count; ++i) peak = std::max(peak, std::fabs(samples[i]));
  // A silent block keeps zeros; anything not finite (no decoder gives
  // it) would spoil only its own block.
  const float scale = peak > 0.0f && std::isfinite(peak) ? peak / 32767.0f : 0.0f;
  const float toInt = scale > 0.0f ? 1.0f / scale : 0.0f;
  // With a peak of 0.5, a sample of 0.1 becomes 6553.4 and is kept as 6553. The clamp holds the
  // peak itself at 32767 should the float reciprocal round up.
  for (size_t i = 0; i < count; ++i) out[i] = int16_t(std::lrint(std::clamp(samples[i] * toInt, -32767.0f, 32767.0f)));
  return scale;
}

}  // namespace

// The scale count rounds up: 4097 samples need two, the second for a block of one sample.
KeptAudio::KeptAudio(std::span<const float> samples)
    : size_(samples.size()), samples_(zeroedBuffer<int16_t>(samples.size())),
      scales_((samples.size() + kBlock - 1) / kBlock) {
  for (size_t b = 0; b < scales_.size(); ++b) {
    const size_t begin = b * kBlock, end = std::min(size_, begin + kBlock);
    scales_[b] = keepBlock(samples.data() + begin, end - begin, samples_.data() + begin);
  }
}

KeptAudio::Writer::Writer(size_t expected) : samples_(zeroedBuffer<int16_t>(expected)) {
  samples_.clear();  // the capacity stays, advised
  scales_.reserve((expected + kBlock - 1) / kBlock);
  pending_.reserve(kBlock);
}

void KeptAudio::Writer::keepBlock(const float* block, size_t count) {
  const size_t at = samples_.size();
  // Growing may move the storage, so the pointer to write through is taken only afterwards.
  samples_.resize(at + count);
  scales_.push_back(corvane::keepBlock(block, count, samples_.data() + at));
}

// With 4000 samples pending, adding 5000 takes 96 to complete that block, keeps 4096 straight from
// the input and leaves 808 pending.
void KeptAudio::Writer::add(std::span<const float> samples) {
  size_t i = 0;
  if (!pending_.empty()) {
    const size_t take = std::min(samples.size(), kBlock - pending_.size());
    pending_.insert(pending_.end(), samples.begin(), samples.begin() + ptrdiff_t(take));
    i = take;
    if (pending_.size() < kBlock) return;
    keepBlock(pending_.data(), kBlock);
    pending_.clear();
  }
  for (; samples.size() - i >= kBlock; i += kBlock) keepBlock(samples.data() + i, kBlock);
  pending_.insert(pending_.end(), samples.begin() + ptrdiff_t(i), samples.end());
}

KeptAudio KeptAudio::Writer::finish() && {
  // Only the last block may be short; a short one earlier would shift all later samples off their
  // scales.
  if (!pending_.empty()) keepBlock(pending_.data(), pending_.size());
  pending_.clear();
  KeptAudio kept;
  kept.size_ = samples_.size();
  kept.samples_ = std::move(samples_);
  kept.scales_ = std::move(scales_);
  return kept;
}

void KeptAudio::addTo(size_t from, size_t count, float gain, float* out) const {
  const size_t end = std::min(size_, from + count);
  for (size_t i = from; i < end;) {
    // From 4000, a count of 200 reads up to 4096 with the first scale, then up to 4200 with the
    // second.
    const size_t b = i / kBlock, blockEnd = std::min(end, (b + 1) * kBlock);
    const float scale = gain * scales_[b];
    for (size_t j = i; j < blockEnd; ++j) out[j - from] += scale * float(samples_[j]);
    i = blockEnd;
  }
}

std::vector<float> KeptAudio::floats() const {
  // Must start at zero, because addTo adds to what is there.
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
    // The integer sum is exact, so the block's scale is applied once, squared.
    total += double(squares) * double(scales_[b]) * double(scales_[b]);
  }
  return total;
}

}  // namespace corvane
