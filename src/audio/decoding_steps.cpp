#include "audio/decoding_steps.h"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "audio/audio_decoder.h"

namespace corvane::audio {

double clampStart(double start) { return start >= 0 ? start : 0.0; }

int64_t secondsToSamples(double seconds) {
  const double x = std::round(seconds * AudioDecoder::baseRate);  // halves away from zero
  if (std::isnan(x)) return 0;
  return int64_t(std::clamp(x, -1e15, 1e15));
}

int64_t expectedCount(double duration) { return std::max<int64_t>(0, secondsToSamples(duration)); }

void StreamAligner::add(double time, std::span<const float> samples, std::vector<float>& mix) {
  if (!started_) {
    started_ = true;
    if (std::isfinite(time)) {
      const int64_t offset = secondsToSamples(time - start_);
      if (offset > 0) {
        // Silence for the time between the start asked for and the stream's
        // first sample.
        cursor_ = std::min(expected_, offset);
        if (int64_t(mix.size()) < cursor_) mix.resize(size_t(cursor_), 0.0f);
      } else {
        toDrop_ = -offset;
      }
    }
  }
  const size_t drop = size_t(std::min<int64_t>(toDrop_, int64_t(samples.size())));
  toDrop_ -= int64_t(drop);
  samples = samples.subspan(drop);

  const size_t count = size_t(std::clamp<int64_t>(expected_ - cursor_, 0, int64_t(samples.size())));
  if (count == 0) return;
  const size_t at = size_t(cursor_);
  if (mix.size() < at + count) mix.resize(at + count, 0.0f);
  float* out = mix.data() + at;
  for (size_t i = 0; i < count; ++i) out[i] += samples[i];
  cursor_ += int64_t(count);
}

AudioStatus finishSamples(std::vector<float>& samples, int64_t expected) {
  if (int64_t(samples.size()) > expected) samples.resize(size_t(std::max<int64_t>(expected, 0)));
  if (int64_t(samples.size()) < kMinSampleCount) return AudioStatus::failure(AudioFailure::tooShort);
  return {};
}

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

}  // namespace corvane::audio
