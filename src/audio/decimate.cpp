#include "audio/decimate.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace corvane::audio {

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
  const size_t d = size_t(std::max(factor, 1));
  const std::vector<float> taps = decimationTaps(int(d));
  const size_t k = taps.size();
  if (k >= samples.size()) return {};
  const size_t count = (samples.size() - k) / d + 1;

  // Only the output points are computed. The loops run tap by tap over a
  // block of outputs, so each output is still summed in tap order while the
  // inner loop has no dependency between iterations and the compiler can
  // vectorise it; the block keeps the outputs in cache across the taps.
  std::vector<float> out(count, 0.0f);
  constexpr size_t kBlock = 1024;
  for (size_t first = 0; first < count; first += kBlock) {
    const size_t last = std::min(count, first + kBlock);
    for (size_t p = 0; p < k; ++p) {
      const float tap = taps[p];
      const float* in = samples.data() + p;
      for (size_t i = first; i < last; ++i) out[i] += in[i * d] * tap;
    }
  }
  return out;
}

}  // namespace corvane::audio
