#include "audio/vector_loops.h"

#include <algorithm>
#include <cmath>

#include "audio/inverse_power.h"

// Each function once for the baseline and once for AVX2 where the loader
// can choose between them (GNU indirect functions); elsewhere the baseline
// alone. Only "avx2" is named: it enables no fused multiply-add. The test
// builds this file once more, for the baseline alone and in a namespace of
// its own, to hold the two to the same bits.
#if defined(__x86_64__) && defined(__ELF__) && (defined(__GNUC__) || defined(__clang__)) && \
    !defined(CORVANE_LOOPS_BASELINE)
#define CORVANE_EVERY_X86 __attribute__((target_clones("avx2", "default")))
#else
#define CORVANE_EVERY_X86
#endif
#ifndef CORVANE_LOOPS_BASELINE
#define CORVANE_LOOPS loops
#else
#define CORVANE_LOOPS CORVANE_LOOPS_BASELINE
#endif

namespace corvane::audio::CORVANE_LOOPS {
namespace {

// The loops of a fixed count kLanes are the ones the compiler runs as
// vector code.
constexpr size_t kLanes = 8;
constexpr int64_t kChunk = loops::kSumChunk;

inline float magnitude(const float* s, size_t k) { return std::sqrt(s[2 * k] * s[2 * k] + s[2 * k + 1] * s[2 * k + 1]); }

}  // namespace

CORVANE_EVERY_X86
void crossSpectrum(const float* x, const float* r, float* out, size_t bins) {
  // A run of bins is read whole before any of it is written, so that `out`
  // may be `x`.
  size_t k = 0;
  for (; k + kLanes <= bins; k += kLanes) {
    float re[kLanes], im[kLanes];
    for (size_t j = 0; j < kLanes; ++j)
      re[j] = x[2 * (k + j)] * r[2 * (k + j)] + x[2 * (k + j) + 1] * r[2 * (k + j) + 1];
    for (size_t j = 0; j < kLanes; ++j)
      im[j] = x[2 * (k + j)] * r[2 * (k + j) + 1] - x[2 * (k + j) + 1] * r[2 * (k + j)];
    for (size_t j = 0; j < kLanes; ++j) out[2 * (k + j)] = re[j], out[2 * (k + j) + 1] = im[j];
  }
  for (; k < bins; ++k) {
    const float re = x[2 * k] * r[2 * k] + x[2 * k + 1] * r[2 * k + 1];
    const float im = x[2 * k] * r[2 * k + 1] - x[2 * k + 1] * r[2 * k];
    out[2 * k] = re;
    out[2 * k + 1] = im;
  }
}

CORVANE_EVERY_X86
double addMagnitudes(const float* s, size_t begin, size_t end, double total) {
  for (size_t from = begin; from < end; from += size_t(kChunk)) {
    const size_t to = std::min(end, from + size_t(kChunk));
    float partial[kLanes] = {};
    size_t k = from;
    for (; k + kLanes <= to; k += kLanes)
      for (size_t j = 0; j < kLanes; ++j) partial[j] += magnitude(s, k + j);
    for (; k < to; ++k) partial[0] += magnitude(s, k);
    for (float p : partial) total += p;
  }
  return total;
}

CORVANE_EVERY_X86
void whiten(float* s, size_t begin, size_t end, float floor, float beta) {
  size_t k = begin;
  for (; k + kLanes <= end; k += kLanes) {
    float weight[kLanes];
    for (size_t j = 0; j < kLanes; ++j) weight[j] = inversePower(magnitude(s, k + j) + floor, beta);
    for (size_t j = 0; j < kLanes; ++j) s[2 * (k + j)] *= weight[j], s[2 * (k + j) + 1] *= weight[j];
  }
  for (; k < end; ++k) {
    const float weight = inversePower(magnitude(s, k) + floor, beta);
    s[2 * k] *= weight;
    s[2 * k + 1] *= weight;
  }
}

CORVANE_EVERY_X86
float largestMagnitude(const float* values, int64_t count) {
  float lanes[kLanes] = {};
  int64_t i = 0;
  for (; i + int64_t(kLanes) <= count; i += int64_t(kLanes))
    for (size_t j = 0; j < kLanes; ++j) {
      const float a = std::fabs(values[i + int64_t(j)]);
      lanes[j] = a > lanes[j] ? a : lanes[j];
    }
  float top = 0.0f;
  for (float lane : lanes) top = lane > top ? lane : top;
  for (; i < count; ++i) {
    const float a = std::fabs(values[i]);
    top = a > top ? a : top;
  }
  return top;
}

CORVANE_EVERY_X86
void addSums(const float* values, int64_t count, double& sum, double& sumSquares) {
  for (int64_t begin = 0; begin < count; begin += kChunk) {
    const int64_t end = std::min(count, begin + kChunk);
    float sums[kLanes] = {}, squares[kLanes] = {};
    int64_t i = begin;
    for (; i + int64_t(kLanes) <= end; i += int64_t(kLanes))
      for (size_t j = 0; j < kLanes; ++j) {
        const float v = values[i + int64_t(j)];
        sums[j] += v, squares[j] += v * v;
      }
    for (; i < end; ++i) sums[0] += values[i], squares[0] += values[i] * values[i];
    for (size_t j = 0; j < kLanes; ++j) sum += sums[j], sumSquares += squares[j];
  }
}

CORVANE_EVERY_X86
void accumulate(float* __restrict acc, const float* __restrict y, const float* taps, size_t count, size_t n) {
  // Four taps at a time, so that each pass loads and stores the block once
  // for four products; every output sums its taps in the same order
  // wherever it lies, so a signal cut in pieces gives the same outputs.
  constexpr size_t kRun = 16;
  size_t q = 0;
  for (; q + 4 <= count; q += 4) {
    const float t0 = taps[q], t1 = taps[q + 1], t2 = taps[q + 2], t3 = taps[q + 3];
    const float* y0 = y + q;
    for (size_t b = 0; b < n; b += kRun)
      for (size_t j = 0; j < kRun; ++j) {
        const size_t i = b + j;
        acc[i] += y0[i] * t0 + y0[i + 1] * t1 + y0[i + 2] * t2 + y0[i + 3] * t3;
      }
  }
  for (; q < count; ++q) {
    const float tq = taps[q];
    const float* yq = y + q;
    for (size_t b = 0; b < n; b += kRun)
      for (size_t j = 0; j < kRun; ++j) acc[b + j] += yq[b + j] * tq;
  }
}

}  // namespace corvane::audio::CORVANE_LOOPS
