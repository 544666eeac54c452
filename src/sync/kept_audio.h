// KeptAudio: a clip's analysed audio as a run keeps it for every pass, in
// half the memory of floats.
//
// A twelve-hour recorder and ten hour-long cameras come to 22 hours of audio
// at 1 kHz: 317 MB as floats, held from the first read to the last pass. As
// 16-bit samples each block of kBlock has a scale of its own (its largest
// magnitude maps to 32767), so a quiet stretch beside a loud one keeps its
// detail: every sample is within 1/65534 of its block's peak, some 96 dB
// below it, far under any room's noise.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace corvane {

class KeptAudio {
 public:
  static constexpr size_t kBlock = 4096;

  KeptAudio() = default;
  explicit KeptAudio(std::span<const float> samples);

  // Keeps samples as they arrive, a block at a time, so that a decode need
  // not hold its floats until the end: a block's scale depends on its own
  // samples alone, so the result is the same bits as KeptAudio(all of them)
  // however the samples were handed in. Holds at most one block as floats.
  class Writer {
   public:
    /// @brief `expected`: the samples likely to come, reserved at once
    /// (more or fewer may come).
    explicit Writer(size_t expected = 0);
    /// @brief Keeps `samples` after those added before.
    void add(std::span<const float> samples);
    /// @brief Everything added.
    KeptAudio finish() &&;

   private:
    void keepBlock(const float* block, size_t count);
    std::vector<int16_t> samples_;
    std::vector<float> scales_;
    std::vector<float> pending_;  // fewer than kBlock samples not yet kept
  };

  size_t size() const noexcept { return size_; }

  /// @brief Adds `gain` times samples [from, from + count) to out[0, count).
  void addTo(size_t from, size_t count, float gain, float* out) const;
  /// @brief Every sample, as floats.
  std::vector<float> floats() const;
  /// @brief The sum of the squares of the samples.
  double energy() const;

 private:
  size_t size_ = 0;
  std::vector<int16_t> samples_;
  std::vector<float> scales_;  // sample i is samples_[i] · scales_[i / kBlock]
};

}  // namespace corvane
