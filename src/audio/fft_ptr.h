// Owners for FFTW single-precision plans and buffers.
//
// FFTW's header stays out of here, so that code which only holds a
// Correlator does not need it on its include path.
#pragma once

#include <cstddef>
#include <memory>

struct fftwf_plan_s;  // fftwf_plan is a pointer to this

namespace corvane::audio {

struct FftwFree {
  void operator()(float* p) const;  // fftwf_free
};
// A SIMD-aligned float buffer from fftwf_alloc_real; FFTW runs its fastest
// code paths only on such buffers.
using FftwBuffer = std::unique_ptr<float[], FftwFree>;

struct PlanDestroy {
  void operator()(fftwf_plan_s* p) const;  // fftwf_destroy_plan, serialised with planning
};
using PlanPtr = std::unique_ptr<fftwf_plan_s, PlanDestroy>;

/// @brief A buffer of `count` floats, or null when memory runs out.
FftwBuffer allocFloats(size_t count);

/// @brief In-place real-to-complex and complex-to-real plans of length `n` over
/// `buffer`, which must hold n + 2 floats. Null when FFTW cannot plan.
/// FFTW's planner is not thread-safe; these calls take a process-wide lock.
PlanPtr planForward(int n, float* buffer);
PlanPtr planInverse(int n, float* buffer);

}  // namespace corvane::audio
