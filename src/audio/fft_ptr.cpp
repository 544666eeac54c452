#include "audio/fft_ptr.h"

#include <fftw3.h>

#include <mutex>

namespace corvane::audio {
namespace {

// Everything in FFTW but the execute functions shares the planner's global
// state, so making and destroying plans must not overlap between threads.
std::mutex& plannerLock() {
  static std::mutex lock;
  return lock;
}

// FFTW_ESTIMATE picks a plan from heuristics without running trial
// transforms: at 2^25 points, measuring would cost seconds per length for a
// few percent of speed, and it would overwrite the buffer.
constexpr unsigned kPlanFlags = FFTW_ESTIMATE;

}  // namespace

void FftwFree::operator()(float* p) const { fftwf_free(p); }

FftwBuffer allocFloats(size_t count) { return FftwBuffer(fftwf_alloc_real(count)); }

void PlanDestroy::operator()(fftwf_plan p) const {
  std::lock_guard<std::mutex> hold(plannerLock());
  fftwf_destroy_plan(p);
}

PlanPtr planForward(int n, float* buffer) {
  std::lock_guard<std::mutex> hold(plannerLock());
  return PlanPtr(fftwf_plan_dft_r2c_1d(n, buffer, reinterpret_cast<fftwf_complex*>(buffer), kPlanFlags));
}

PlanPtr planInverse(int n, float* buffer) {
  std::lock_guard<std::mutex> hold(plannerLock());
  return PlanPtr(fftwf_plan_dft_c2r_1d(n, reinterpret_cast<fftwf_complex*>(buffer), buffer, kPlanFlags));
}

std::shared_ptr<const FftPlans> makePlans(size_t n, float* buffer) {
  auto plans = std::make_shared<FftPlans>();
  plans->forward = planForward(int(n), buffer);
  plans->inverse = planInverse(int(n), buffer);
  if (!plans->forward || !plans->inverse) return nullptr;
  return plans;
}

std::shared_ptr<const FftPlans> PlanCache::get(size_t n, float* buffer) {
  std::lock_guard<std::mutex> hold(lock_);
  std::shared_ptr<const FftPlans>& plans = plans_[n];
  if (!plans) plans = makePlans(n, buffer);
  return plans;
}

void PlanCache::trim(size_t largest) {
  std::lock_guard<std::mutex> hold(lock_);
  plans_.erase(plans_.upper_bound(largest), plans_.end());
}

}  // namespace corvane::audio
