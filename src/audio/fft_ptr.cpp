#include "audio/fft_ptr.h"

#include <fftw3.h>

#include <cstdint>
#include <mutex>

#if defined(__linux__)
#include <sys/mman.h>
#endif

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

// A transform's buffers run to tens of megabytes, and every one is written
// whole as soon as it is made. In 4 KiB pages that is a fault for each page
// (a tenth of a long shoot's processor time in a virtual machine); where
// the kernel makes huge pages only when asked, they are asked for.
FftwBuffer allocFloats(size_t count) {
  float* p = fftwf_alloc_real(count);
#if defined(__linux__) && defined(MADV_HUGEPAGE)
  constexpr uintptr_t kHuge = uintptr_t(2) << 20;
  const uintptr_t begin = (reinterpret_cast<uintptr_t>(p) + kHuge - 1) & ~(kHuge - 1);
  const uintptr_t end = (reinterpret_cast<uintptr_t>(p) + count * sizeof(float)) & ~(kHuge - 1);
  if (p && end > begin) madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
#endif
  return FftwBuffer(p);
}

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
