// The loops the analysis spends most of its processor time in, over plain
// float arrays: the cross-spectrum, the whitening, the correlation's sums
// and peaks, and the decimating filter.
//
// On x86-64 ELF systems each is built twice, for the baseline processor
// and for AVX2 (eight lanes to the baseline's four), and the loader picks
// the one the processor can run. Both give the same bits: each loop adds in
// the order its code writes, lane by lane, and neither build has fused
// multiply-adds to contract an expression into.
#pragma once

#include <cstddef>
#include <cstdint>

namespace corvane::audio::loops {

/// @brief out_k = conj(x_k) · r_k for the `bins` interleaved complex bins
/// of x and r. `out` may be `x` itself, but no other overlap of the two.
void crossSpectrum(const float* x, const float* r, float* out, size_t bins);

/// @brief `total` plus Σ |s_k| over the interleaved complex bins k of
/// [begin, end): float partial sums in eight lanes over each run of
/// kSumChunk bins, added to it in double.
double addMagnitudes(const float* s, size_t begin, size_t end, double total);

/// @brief Every bin k of [begin, end) of the interleaved complex `s` times
/// (|s_k| + floor)^-beta (inverse_power.h).
void whiten(float* s, size_t begin, size_t end, float floor, float beta);

/// @brief The largest |values[i]| of `count`; 0 for none.
float largestMagnitude(const float* values, int64_t count);

/// @brief Adds `count` values, and their squares, to `sum` and
/// `sumSquares`: floats in eight lanes over each run of kSumChunk values,
/// added up in double, so that sums taken a run at a time come out as one
/// call's.
void addSums(const float* values, int64_t count, double& sum, double& sumSquares);
inline constexpr int64_t kSumChunk = 4096;

/// @brief acc[i] += Σ y[i + q] · taps[q] over the `count` taps, for i < n,
/// a multiple of 16. acc and y must not overlap.
void accumulate(float* acc, const float* y, const float* taps, size_t count, size_t n);

}  // namespace corvane::audio::loops
