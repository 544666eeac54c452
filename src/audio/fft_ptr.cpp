#include "audio/fft_ptr.h"

#include <fftw3.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <mutex>
#include <new>
#include <numbers>
#include <vector>

#include "base/memory.h"

namespace corvane::audio {
namespace {

// Everything in FFTW but the execute functions shares the planner's global
// state, so making and destroying plans must not overlap between threads.
std::mutex& plannerLock() {
  static std::mutex lock;
  return lock;
}

// FFTW_ESTIMATE picks a plan from heuristics without running trial
// transforms, or takes the plan wisdom holds for the length: measuring while
// an editor waits would cost seconds a length, and it would overwrite the
// buffer.
constexpr unsigned kPlanFlags = FFTW_ESTIMATE;

// The plans FFTW measured for every length the correlator uses, in the forms
// makePlans asks for (bench/fftw_wisdom prints this file), those up to 2^21
// points by its patient planner. The estimated plans take up to 1.6 times as
// long as measured ones from 2^16 points on, and those up to 1.8 times as
// long as patient ones at 2^20 and 2^21. Wisdom made by another
// FFTW is refused whole, and wisdom naming code this processor cannot run is
// dropped when a plan asks for it: the plans are then estimated, as before.
constexpr char kShippedWisdom[] =
#include "audio/fftw_wisdom.inc"
    ;

// With the planner lock held, before the first plan is made. True when
// FFTW took the shipped wisdom.
bool takeWisdom() {
  static const bool taken = fftwf_import_wisdom_from_string(kShippedWisdom) != 0;
  return taken;
}

PlanPtr planForwardWith(int n, float* buffer, unsigned flags) {
  std::lock_guard<std::mutex> hold(plannerLock());
  takeWisdom();
  return PlanPtr(fftwf_plan_dft_r2c_1d(n, buffer, reinterpret_cast<fftwf_complex*>(buffer), flags));
}

PlanPtr planInverseWith(int n, float* buffer, unsigned flags) {
  std::lock_guard<std::mutex> hold(plannerLock());
  takeWisdom();
  return PlanPtr(fftwf_plan_dft_c2r_1d(n, reinterpret_cast<fftwf_complex*>(buffer), buffer, flags));
}

}  // namespace

void FftwFree::operator()(float* p) const { fftwf_free(p); }

FftwBuffer allocFloats(size_t count) {
  float* p = fftwf_alloc_real(count);
  adviseHugePages(p, count * sizeof(float));
  return FftwBuffer(p);
}

void PlanDestroy::operator()(fftwf_plan p) const {
  std::lock_guard<std::mutex> hold(plannerLock());
  fftwf_destroy_plan(p);
}

PlanPtr planForward(int n, float* buffer) { return planForwardWith(n, buffer, kPlanFlags); }

PlanPtr planInverse(int n, float* buffer) { return planInverseWith(n, buffer, kPlanFlags); }

// exp(-2πik/n) for 0 ≤ k ≤ n/4, as the product of an entry of a table of
// steps of one and one of a table of steps of kFine: two short tables in
// place of n/4 entries, at most a few units in the last place from the
// exact value.
struct FftPlans::Twiddles {
  static constexpr size_t kFine = 4096;
  std::vector<float> fine, coarse;  // interleaved cos, sin

  explicit Twiddles(size_t n) : fine(2 * kFine), coarse(2 * (n / 4 / kFine + 1)) {
    auto fill = [n](std::vector<float>& table, size_t step) {
      for (size_t i = 0; i < table.size() / 2; ++i) {
        const double angle = -2 * std::numbers::pi * double(i * step) / double(n);
        table[2 * i] = float(std::cos(angle));
        table[2 * i + 1] = float(std::sin(angle));
      }
    };
    fill(fine, 1);
    fill(coarse, kFine);
  }
  void at(size_t k, float& re, float& im) const {
    const float* c = &coarse[2 * (k / kFine)];
    const float* f = &fine[2 * (k % kFine)];
    re = c[0] * f[0] - c[1] * f[1];
    im = c[0] * f[1] + c[1] * f[0];
  }
};

// With z[m] = x[2m] + i·x[2m+1] and Z its n/2-point transform, the even
// samples' spectrum is E[k] = (Z[k] + conj Z[n/2-k]) / 2, the odd ones'
// O[k] = (Z[k] - conj Z[n/2-k]) / 2i, and X[k] = E[k] + W^k·O[k], where
// W = exp(-2πi/n); bin n/2 - k is conj(E[k] - W^k·O[k]), so each pair of
// bins is made in one step, in place.
void FftPlans::forward(float* buffer) const {
  if (!twiddles_) {
    fftwf_execute_dft_r2c(forward_.get(), buffer, reinterpret_cast<fftwf_complex*>(buffer));
    return;
  }
  fftwf_execute_dft(forward_.get(), reinterpret_cast<fftwf_complex*>(buffer),
                    reinterpret_cast<fftwf_complex*>(buffer));
  const size_t h = n_ / 2;
  float* z = buffer;
  const float r0 = z[0], i0 = z[1];
  z[0] = r0 + i0;
  z[1] = 0.0f;
  z[2 * h] = r0 - i0;
  z[2 * h + 1] = 0.0f;
  for (size_t k = 1; k <= h / 2; ++k) {
    float* a = z + 2 * k;
    float* b = z + 2 * (h - k);
    // E = (a + conj b) / 2, O = (a - conj b) / 2i
    const float er = 0.5f * (a[0] + b[0]), ei = 0.5f * (a[1] - b[1]);
    const float orr = 0.5f * (a[1] + b[1]), oi = -0.5f * (a[0] - b[0]);
    float wr, wi;
    twiddles_->at(k, wr, wi);
    const float pr = wr * orr - wi * oi, pi = wr * oi + wi * orr;  // W^k·O
    a[0] = er + pr;
    a[1] = ei + pi;
    b[0] = er - pr;
    b[1] = pi - ei;
  }
}

// The steps of forward() undone: 2E[k] = X[k] + conj X[n/2-k] and
// 2O[k] = (X[k] - conj X[n/2-k])·conj W^k give 2Z[k] = 2E[k] + i·2O[k], whose
// unscaled inverse transform is n·z. As for FFTW's own, the imaginary parts
// of bins 0 and n/2 are not read.
void FftPlans::inverse(float* buffer) const {
  if (!twiddles_) {
    fftwf_execute_dft_c2r(inverse_.get(), reinterpret_cast<fftwf_complex*>(buffer), buffer);
    return;
  }
  const size_t h = n_ / 2;
  float* z = buffer;
  const float r0 = z[0], rh = z[2 * h];
  z[0] = r0 + rh;
  z[1] = r0 - rh;
  for (size_t k = 1; k <= h / 2; ++k) {
    float* a = z + 2 * k;
    float* b = z + 2 * (h - k);
    const float er = a[0] + b[0], ei = a[1] - b[1];  // 2E
    const float dr = a[0] - b[0], di = a[1] + b[1];  // X[k] - conj X[n/2-k]
    float wr, wi;
    twiddles_->at(k, wr, wi);
    const float orr = dr * wr + di * wi, oi = di * wr - dr * wi;  // 2O = d·conj W^k
    // 2Z[k] = 2E + i·2O; 2Z[n/2-k] = conj 2E + i·conj 2O
    a[0] = er - oi;
    a[1] = ei + orr;
    b[0] = er + oi;
    b[1] = orr - ei;
  }
  fftwf_execute_dft(inverse_.get(), reinterpret_cast<fftwf_complex*>(buffer),
                    reinterpret_cast<fftwf_complex*>(buffer));
}

std::shared_ptr<const FftPlans> makePlans(size_t n, float* buffer) { return makePlansWith(n, buffer, kPlanFlags); }

std::shared_ptr<const FftPlans> makePlansWith(size_t n, float* buffer, unsigned flags) {
  auto plans = std::make_shared<FftPlans>();
  plans->n_ = n;
  if (n < FftPlans::kHalfLengthFrom || n % 4 != 0) {
    plans->forward_ = planForwardWith(int(n), buffer, flags);
    plans->inverse_ = planInverseWith(int(n), buffer, flags);
  } else {
    try {
      plans->twiddles_ = std::make_shared<const FftPlans::Twiddles>(n);
    } catch (const std::bad_alloc&) {
      return nullptr;
    }
    auto* complex = reinterpret_cast<fftwf_complex*>(buffer);
    std::lock_guard<std::mutex> hold(plannerLock());
    takeWisdom();
    plans->forward_.reset(fftwf_plan_dft_1d(int(n / 2), complex, complex, FFTW_FORWARD, flags));
    plans->inverse_.reset(fftwf_plan_dft_1d(int(n / 2), complex, complex, FFTW_BACKWARD, flags));
  }
  if (!plans->forward_ || !plans->inverse_) return nullptr;
  return plans;
}

std::shared_ptr<const FftPlans> PlanCache::get(size_t n, float* buffer) {
  std::lock_guard<std::mutex> hold(lock_);
  std::shared_ptr<const FftPlans>& plans = plans_[n];
  if (!plans) plans = makePlans(n, buffer);
  return plans;
}

BufferPool::~BufferPool() = default;

uint64_t BufferPool::bytesOf(std::span<const size_t> counts) {
  uint64_t bytes = 0;
  for (size_t count : counts) bytes += uint64_t(count) * sizeof(float);
  return bytes;
}

void BufferPool::setLimit(uint64_t bytes) {
  {
    std::lock_guard<std::mutex> hold(lock_);
    limit_ = bytes;
    ++changes_;
  }
  given_.notify_all();
}

uint64_t BufferPool::limit() const {
  std::lock_guard<std::mutex> hold(lock_);
  return limit_;
}

uint64_t BufferPool::peakTaken() const {
  std::lock_guard<std::mutex> hold(lock_);
  return peak_;
}

std::optional<std::vector<FftwBuffer>> BufferPool::take(std::span<const size_t> counts, const std::stop_token& stop) {
  // How many of the buffers asked for have length `length`.
  auto asked = [&](size_t length) { return size_t(std::count(counts.begin(), counts.end(), length)); };
  std::unique_lock<std::mutex> hold(lock_);
  for (;;) {
    // Kept buffers of the lengths asked for serve as they are: they are
    // counted already.
    uint64_t needed = 0;
    for (size_t i = 0; i < counts.size(); ++i)
      if (std::count(counts.begin(), counts.begin() + ptrdiff_t(i) + 1, counts[i]) > ptrdiff_t(idle_.count(counts[i])))
        needed += uint64_t(counts[i]) * sizeof(float);
    const bool fits = taken_ + kept_ + needed <= limit_;
    if (!fits) {
      // Kept buffers this call cannot use make room before anyone waits.
      auto spare = std::find_if(idle_.begin(), idle_.end(),
                                [&](const auto& kept) { return idle_.count(kept.first) > asked(kept.first); });
      if (spare != idle_.end()) {
        kept_ -= uint64_t(spare->first) * sizeof(float);
        idle_.erase(spare);
        continue;
      }
    }
    if (fits || taken_ == 0) break;
    // Whatever comes back, or a new limit, is looked at again.
    const uint64_t seen = changes_;
    if (!given_.wait(hold, stop, [&] { return changes_ != seen; })) return std::nullopt;
  }
  std::vector<FftwBuffer> out(counts.size());
  std::vector<size_t> missing;
  for (size_t i = 0; i < counts.size(); ++i) {
    const uint64_t bytes = uint64_t(counts[i]) * sizeof(float);
    if (auto it = idle_.find(counts[i]); it != idle_.end()) {
      out[i] = std::move(it->second);
      idle_.erase(it);
      kept_ -= bytes;
    } else {
      missing.push_back(i);
    }
    taken_ += bytes;
  }
  peak_ = std::max(peak_, taken_);
  hold.unlock();
  bool failed = false;
  for (size_t i : missing) failed |= !(out[i] = allocFloats(counts[i]));
  if (failed) {
    give(std::move(out), counts);
    return std::nullopt;
  }
  return out;
}

void BufferPool::give(std::vector<FftwBuffer> buffers, std::span<const size_t> counts) {
  {
    std::lock_guard<std::mutex> hold(lock_);
    for (size_t i = 0; i < counts.size() && i < buffers.size(); ++i) {
      const uint64_t bytes = uint64_t(counts[i]) * sizeof(float);
      taken_ -= bytes;
      // Kept while there is room, else freed as this returns.
      if (buffers[i] && taken_ + kept_ + bytes <= limit_) {
        idle_.emplace(counts[i], std::move(buffers[i]));
        kept_ += bytes;
      }
    }
    ++changes_;
  }
  given_.notify_all();
}

std::string_view shippedWisdom() { return kShippedWisdom; }

bool shippedWisdomTaken() {
  std::lock_guard<std::mutex> hold(plannerLock());
  return takeWisdom();
}

std::string measureWisdom(unsigned fromLog2, unsigned toLog2, unsigned patientToLog2) {
  {
    // Made afresh: the shipped wisdom would answer for every length it holds.
    std::lock_guard<std::mutex> hold(plannerLock());
    takeWisdom();
    fftwf_forget_wisdom();
  }
  for (unsigned log2n = fromLog2; log2n <= toLog2; ++log2n) {
    const size_t n = size_t(1) << log2n;
    const FftwBuffer buffer = allocFloats(n + 2);
    if (!buffer || !makePlansWith(n, buffer.get(), log2n <= patientToLog2 ? FFTW_PATIENT : FFTW_MEASURE)) return {};
  }
  std::lock_guard<std::mutex> hold(plannerLock());
  char* text = fftwf_export_wisdom_to_string();
  std::string wisdom = text ? text : "";
  fftwf_free(text);
  return wisdom;
}

}  // namespace corvane::audio
