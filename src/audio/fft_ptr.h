// Owners for FFTW single-precision plans and buffers.
//
// FFTW's header stays out of here, so that code which only holds a
// Correlator does not need it on its include path.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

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

// The in-place transforms of one length n: forward() turns n real samples
// into n/2 + 1 complex bins, interleaved, and inverse() turns such bins back
// into n times the samples, as FFTW's real-to-complex and complex-to-real
// transforms do. Any buffer of n + 2 floats from allocFloats (which all
// share its alignment) may be given, from any number of threads at once.
//
// From kHalfLengthFrom points on, a transform is a complex one of n/2
// points over the samples taken in pairs, and a pass that splits its bins
// into the even and odd samples' spectra: FFTW's real transforms at 2^24
// points keep 100 MB of tables, its complex ones at 2^23 two, and the pass
// costs about what the real transform's own last stage does. At 2^20 points
// the real transforms still take 1.6 to 2.1 ns a point against 3.0 to 3.1
// for this form (measured plans), for 6 MB of tables.
class FftPlans {
 public:
  static constexpr size_t kHalfLengthFrom = size_t(1) << 21;

  void forward(float* buffer) const;
  void inverse(float* buffer) const;

 private:
  friend std::shared_ptr<const FftPlans> makePlansWith(size_t n, float* buffer, unsigned flags);
  struct Twiddles;

  size_t n_ = 0;
  PlanPtr forward_;  // real to complex, or complex of n/2 points
  PlanPtr inverse_;
  std::shared_ptr<const Twiddles> twiddles_;  // for the half-length form
};

/// @brief Both transforms for length `n` (even), planned over `buffer`;
/// null when FFTW cannot plan or memory runs out.
std::shared_ptr<const FftPlans> makePlans(size_t n, float* buffer);

/// @brief makePlans at the planner's rigour `flags` (FFTW_MEASURE, say).
std::shared_ptr<const FftPlans> makePlansWith(size_t n, float* buffer, unsigned flags);

/// @brief The wisdom shipped with the engine (bench/fftw_wisdom), and
/// whether FFTW took it: it refuses wisdom another version of it made.
std::string_view shippedWisdom();
bool shippedWisdomTaken();

/// @brief FFTW's wisdom, as text, after measuring the plans makePlans makes
/// for every length from 2^fromLog2 to 2^toLog2 points, those up to
/// 2^patientToLog2 with FFTW's patient planner (which tries many more plans:
/// at 2^20 points it finds one that takes 1.0 ns a point where the measuring
/// planner's takes 1.8): minutes of trial transforms. Empty when a buffer
/// cannot be had.
std::string measureWisdom(unsigned fromLog2, unsigned toLog2, unsigned patientToLog2 = 0);

// The working buffers of the matches in progress, shared by the correlators
// of a run and held within a number of bytes whatever the number of
// threads: a match that would take more waits until others give theirs
// back (waiting changes no arithmetic), except that one is always let
// through when none holds any, so a match larger than the limit runs alone.
// Buffers given back are kept for the next match that asks for their
// length, and counted while kept: they are freed to make room for other
// lengths before anyone waits. Safe to use from several threads.
class BufferPool {
 public:
  /// @brief No limit until setLimit().
  BufferPool() = default;
  ~BufferPool();
  BufferPool(const BufferPool&) = delete;
  BufferPool& operator=(const BufferPool&) = delete;

  /// @brief The bytes the buffers taken and kept may come to; a lower
  /// limit than what is held takes effect as buffers come back.
  void setLimit(uint64_t bytes);
  uint64_t limit() const;

  /// @brief A buffer of counts[i] floats for each i (allocFloats), taken
  /// at once so that no match holds part of what it needs while it waits.
  /// Nothing when `stop` is requested while waiting, or memory runs out.
  std::optional<std::vector<FftwBuffer>> take(std::span<const size_t> counts, const std::stop_token& stop = {});
  /// @brief Gives back buffers take() gave for the same `counts`.
  void give(std::vector<FftwBuffer> buffers, std::span<const size_t> counts);

  /// @brief The most bytes taken at once, kept ones aside, since the pool
  /// was made.
  uint64_t peakTaken() const;

 private:
  static uint64_t bytesOf(std::span<const size_t> counts);

  mutable std::mutex lock_;
  std::condition_variable_any given_;
  uint64_t limit_ = UINT64_MAX;
  uint64_t taken_ = 0, kept_ = 0, peak_ = 0;
  uint64_t changes_ = 0;  // buffers given back and limits set, counted
  std::multimap<size_t, FftwBuffer> idle_;  // by their length in floats
};

// Plans made once per length and shared: at 2^24 points a pair of plans
// takes a quarter of a second to make, which every correlator of a run would
// otherwise make again. Safe to use from several threads.
class PlanCache {
 public:
  /// @brief The plans for length `n`, made over `buffer` (n + 2 floats from
  /// allocFloats) on the first request; null when FFTW cannot plan.
  std::shared_ptr<const FftPlans> get(size_t n, float* buffer);
  /// @brief The working buffers of the matches made with these plans.
  BufferPool& buffers() noexcept { return buffers_; }

 private:
  BufferPool buffers_;
  std::mutex lock_;
  std::map<size_t, std::shared_ptr<const FftPlans>> plans_;
};

}  // namespace corvane::audio
