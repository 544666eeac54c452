// Lowering the analysis rate: a windowed-sinc low-pass and the loop that
// applies it at every factor-th input sample.
#pragma once

#include <vector>

namespace corvane::audio {

/// @brief The 16·factor + 1 taps of the decimating low-pass for `factor`
/// (at least 1): a Hamming-windowed sinc at 0.45 of the output rate,
/// normalised to sum to 1.
std::vector<float> decimationTaps(int factor);

/// @brief Lowers the rate of `samples` by `factor` (at least 1) through the
/// decimationTaps() filter. Output k is the filter over input samples
/// k·factor … k·factor + 16·factor, so the signal is delayed by 8 output
/// samples; an input no longer than the filter gives an empty result.
std::vector<float> decimate(const std::vector<float>& samples, int factor);

}  // namespace corvane::audio
