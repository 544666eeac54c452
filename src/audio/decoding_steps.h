// The decoder's own logic, apart from FFmpeg: where the requested stretch
// starts, how many samples it has, how each stream's first delivered buffer
// is lined up with that start, and the final trim and length check. Kept as
// plain functions so that tests can drive them with made-up buffers.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "audio/audio_status.h"

namespace corvane::audio {

/// @brief The rate, in Hz, at which the decoder delivers samples before any
/// decimation.
inline constexpr double kBaseRate = 8000.0;

/// @brief Fewest samples decode() accepts: more than half a second at kBaseRate.
inline constexpr int64_t kMinSampleCount = 4001;

/// @brief The start actually read: `start` when it is 0 or more, else 0
/// (NaN included).
double clampStart(double start);

/// @brief `seconds` × `rate` (8000 unless said) rounded to the nearest whole
/// sample, halves away from zero; NaN gives 0 and huge values are clamped to
/// ±1e15.
int64_t secondsToSamples(double seconds, double rate = kBaseRate);

/// @brief N, the number of samples the stretch should give: `duration` in
/// samples at `rate`, never below 0.
int64_t expectedCount(double duration, double rate = kBaseRate);

// StreamAligner lines the buffers of one decoded stream up with the requested
// start S and adds them into a shared mix, so that mix[j] stands for time
// S + j / rate (8000 unless said) whatever time the stream's first buffer
// carries.
//
// Only the first buffer's time is used; later buffers are taken to follow
// without gaps. When the first buffer starts O samples after S, O zero
// samples (at most N) come first; when it starts before S, the first -O
// samples are dropped, across as many buffers as it takes. Nothing is written
// past index N, so several aligners can add into one mix, summing streams.
class StreamAligner {
 public:
  StreamAligner(double start, int64_t expected, double rate = kBaseRate)
      : start_(start), rate_(rate), expected_(expected) {}

  /// @brief Adds one buffer into `mix`, whose element i stands for mix
  /// sample `base` + i (what lies before `base` has been handed on, and must
  /// be no later than position() of a started stream). `time` is the
  /// presentation time in seconds of the buffer's first sample, NaN when
  /// unknown. An empty buffer still fixes the alignment when it is the first.
  void add(double time, std::span<const float> samples, std::vector<float>& mix, int64_t base = 0);

  /// @brief Fixes the alignment without a buffer's time: the stream's next
  /// sample is mix sample `offset` (negative: that many are dropped first).
  /// For a stream read from partway, whose place is known otherwise.
  void startAt(int64_t offset);

  /// @brief True once the first buffer has come: from then on the stream
  /// adds nothing before position().
  bool started() const noexcept { return started_; }

  /// @brief True once the stream has filled the mix up to N: later buffers
  /// change nothing.
  bool full() const noexcept { return started_ && cursor_ >= expected_; }

  /// @brief The mix index of this stream's next sample: where it has got to.
  int64_t position() const noexcept { return cursor_; }

 private:
  double start_;
  double rate_;
  int64_t expected_;
  bool started_ = false;
  int64_t toDrop_ = 0;  // samples still to drop from the front
  int64_t cursor_ = 0;  // mix index of this stream's next sample
};

/// @brief Checks that a read gave enough samples (kMinSampleCount) to be
/// worth analysing; fails with AudioFailure::tooShort otherwise.
AudioStatus checkSampleCount(int64_t count);

/// @brief Trims `samples` to `expected` and checks that enough remain
/// (checkSampleCount).
AudioStatus finishSamples(std::vector<float>& samples, int64_t expected);

}  // namespace corvane::audio
