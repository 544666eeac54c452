// Envelope: the outline of a clip's sound, for drawing its waveform: how
// far the samples of every 2 ms reach either side of silence.
//
// It is made from the audio the run decodes anyway (at the decoder's rate,
// before the analysis lowers it), a piece at a time as the read goes, so a
// waveform costs no second read of the file. What it may cost to keep is
// bounded by the run's memory: on a long shoot the analysed audio itself
// takes 2 kB a second, and a byte for each bin's lowest and highest sample
// would add half as much again (79 MB on a day of 22 hours' footage). So a
// bin keeps one value, its largest magnitude, in four bits on a scale of
// 3 dB steps (of √2, which the float's own exponent gives cheaply) from full
// scale down to -42 dB: 250 bytes a second, 11 MB for a twelve-hour
// recorder. A waveform drawn about its centre line, as editors draw them,
// looks much the same either way, and a clap's rise of 10 or 20 dB is three
// to seven steps. Each bin is rounded up to its step, so the range a bin
// gives holds every sample of it and a faint click still shows.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace corvane::audio {

class Envelope {
 public:
  static constexpr int kBinsPerSecond = 500;
  static constexpr double kBinSeconds = 1.0 / kBinsPerSecond;
  /// The steps of a bin's magnitude: code k (1 to kTop) stands for
  /// (kTop - k) steps of √2 (3 dB) below full scale, 0 for silence.
  static constexpr int kTop = 15;
  static constexpr double kStepDb = 3.0102999566398121;  // 20 log10 √2

  /// The magnitude code k stands for.
  static float level(int code) noexcept;

  /// How far a stretch's samples reach below and above silence, in
  /// [-1, 1] (as kept: `low` is -`high`); both 0 for silence, or a stretch
  /// the envelope does not reach.
  struct Range {
    float low = 0;
    float high = 0;
  };

  Envelope() = default;

  /// @brief The number of bins: the audio's length in 2 ms, a part bin at
  /// its end counted.
  size_t size() const noexcept { return size_; }
  bool empty() const noexcept { return size_ == 0; }
  /// @brief The audio's length as the bins cover it, in seconds.
  double seconds() const noexcept { return double(size()) * kBinSeconds; }
  /// @brief Bin `i` (of size()); empty beyond the end.
  Range bin(size_t i) const noexcept;
  /// @brief The lowest and highest over every bin that [from, to) (seconds
  /// from the audio's start) touches: what one pixel column of a waveform
  /// shows. A span narrower than a bin gives the bin it falls in; the part
  /// outside the audio adds nothing.
  Range over(double from, double to) const noexcept;
  /// @brief The largest magnitude of any bin; 0 for silence.
  float peak() const noexcept;
  /// @brief Bin `i`'s code (0 to kTop); 0 beyond the end.
  int code(size_t i) const noexcept { return i < size_ ? (codes_[i / 2] >> (4 * (i % 2))) & 0xF : 0; }
  /// @brief The bytes it holds.
  size_t bytes() const noexcept { return codes_.capacity() + blocks_.capacity(); }

 private:
  friend class EnvelopeMaker;
  // Bins to a block of the coarse index: a view of hours reads a block's
  // loudest code instead of its bins.
  static constexpr size_t kBlock = 64;
  void push(int code);
  void index();

  size_t size_ = 0;
  std::vector<uint8_t> codes_;   // bin i in the low half of byte i / 2 when i is even, else the high half
  std::vector<uint8_t> blocks_;  // the loudest code of bins [kBlock·j, kBlock·(j + 1))
};

// Makes an Envelope from samples at `rate` that arrive in pieces; the
// result does not depend on how they were cut. A rate that is not a whole
// multiple of the bins' (500 Hz) puts each sample in every bin its span
// touches.
class EnvelopeMaker {
 public:
  explicit EnvelopeMaker(double rate);

  /// @brief Room for the envelope of `samples` samples, so that it is
  /// allocated once.
  void reserve(size_t samples);
  void add(std::span<const float> samples);
  /// @brief Appends the bins of `bins`, made by another maker of the
  /// samples that follow those added here, which end on a bin's edge: so
  /// pieces of one signal, each made apart, join as the whole would make.
  void add(const Envelope& bins);
  /// @brief The envelope of everything added, its last bin a part one when
  /// the audio ends inside it; the maker starts again empty.
  Envelope finish();

 private:
  void close();

  double rate_;
  size_t perBin_ = 0;  // samples to a bin when whole, else 0
  size_t inBin_ = 0;   // samples the open bin has had
  size_t added_ = 0;
  float most_ = 0;  // the open bin's largest magnitude
  Envelope out_;
};

}  // namespace corvane::audio
