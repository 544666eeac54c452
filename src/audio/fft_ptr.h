// Owners for FFTW single-precision plans and buffers.
#pragma once

#include <fftw3.h>

#include <memory>
#include <type_traits>

namespace corvane::audio {

struct FftwFree {
  void operator()(float* p) const { fftwf_free(p); }
};
// A SIMD-aligned float buffer from fftwf_alloc_real; FFTW runs its fastest
// code paths only on such buffers.
using FftwBuffer = std::unique_ptr<float[], FftwFree>;

struct PlanDestroy {
  void operator()(fftwf_plan p) const;  // serialised with planning, see fft_ptr.cpp
};
using PlanPtr = std::unique_ptr<std::remove_pointer_t<fftwf_plan>, PlanDestroy>;

/// @brief A buffer of `count` floats, or null when memory runs out.
inline FftwBuffer allocFloats(size_t count) { return FftwBuffer(fftwf_alloc_real(count)); }

/// @brief In-place real-to-complex and complex-to-real plans of length `n` over
/// `buffer`, which must hold n + 2 floats. Null when FFTW cannot plan.
/// FFTW's planner is not thread-safe; these calls take a process-wide lock.
PlanPtr planForward(int n, float* buffer);
PlanPtr planInverse(int n, float* buffer);

}  // namespace corvane::audio
