/*
 * Converts times to sample counts and sums streams into one mix. A stream's first buffer, through
 * startAt(), sets either a cursor into the mix or a count to drop; add() then uses up the drop
 * before it writes at the cursor. finishSamples() trims before the length is checked.
 */
#include "audio/decoding_steps.h"

#include <algorithm>
#include <cmath>

#include "base/numeric.h"

namespace corvane::audio {

// NaN fails the comparison too, so it gives 0.
double clampStart(double start) { return start >= 0 ? start : 0.0; }

int64_t secondsToSamples(double seconds, double rate) {
  return clampToInt64(std::round(seconds * rate), 1e15);  // halves away from zero
}

int64_t expectedCount(double duration, double rate) { return std::max<int64_t>(0, secondsToSamples(duration, rate)); }

void StreamAligner::startAt(int64_t offset) {
  started_ = true;
  if (offset > 0)
    cursor_ = std::min(expected_, offset);
  else
    toDrop_ = -offset;
}

void StreamAligner::add(double time, std::span<const float> samples, std::vector<float>& mix, int64_t base) {
  if (!started_) {
    // Silence for the time between the start asked for and the stream's
    // first sample, or that stretch of the stream dropped.
    startAt(std::isfinite(time) ? secondsToSamples(time - start_, rate_) : 0);
    // Comes before the early return below, so that an empty first buffer still leaves its silence.
    if (int64_t(mix.size()) < cursor_ - base) mix.resize(size_t(cursor_ - base), 0.0f);
  }
  const size_t drop = size_t(std::min<int64_t>(toDrop_, int64_t(samples.size())));
  toDrop_ -= int64_t(drop);
  samples = samples.subspan(drop);

  // With 4000 of 4500 placed, a buffer of 4000 adds 500.
  const size_t count = size_t(std::clamp<int64_t>(expected_ - cursor_, 0, int64_t(samples.size())));
  if (count == 0) return;
  const size_t at = size_t(cursor_ - base);
  // Only ever grows: another stream may have written further already.
  if (mix.size() < at + count) mix.resize(at + count, 0.0f);
  float* out = mix.data() + at;
  for (size_t i = 0; i < count; ++i) out[i] += samples[i];
  cursor_ += int64_t(count);
}

AudioStatus checkSampleCount(int64_t count) {
  if (count < kMinSampleCount) return AudioStatus::failure(AudioFailure::tooShort);
  return {};
}

AudioStatus finishSamples(std::vector<float>& samples, int64_t expected) {
  // A negative count would wrap to a huge size_t.
  if (int64_t(samples.size()) > expected) samples.resize(size_t(std::max<int64_t>(expected, 0)));
  return checkSampleCount(int64_t(samples.size()));
}

}  // namespace corvane::audio
