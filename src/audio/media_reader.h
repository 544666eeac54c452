// The FFmpeg side of the decoder: reads the audio of one local media file as
// a single mono signal at kBaseRate.
#pragma once

#include <cstdint>
#include <filesystem>
#include <span>
#include <stop_token>
#include <vector>

#include "audio/audio_status.h"
#include "audio/decoding_steps.h"

namespace corvane::audio {

// What one read cost, for benchmarks.
struct ReadStats {
  int64_t bytesRead = 0;  // bytes the demuxer read from the file
  int64_t fileSize = 0;   // the file's size, -1 when unknown
};

// Where a read hands the mix, in order, a stretch at a time: as soon as no
// stream can add to a sample any more, so that a read of hours of audio
// holds only a short window of it.
class MixSink {
 public:
  virtual ~MixSink() = default;
  /// @brief How many samples will come at most, as far as the file tells:
  /// room to make once. Called before the first add().
  virtual void expect(int64_t) {}
  virtual void add(std::span<const float> samples) = 0;
  /// @brief True when the sink lowers the rate by 2 or more and so uses
  /// only the lower half of the band: the resampler may then let aliases
  /// into the upper half.
  virtual bool lowBand() const { return false; }
  /// @brief The rate, in Hz, the sink takes its samples at: the base rate
  /// for analysis, a player's rate for listening.
  virtual double rate() const { return kBaseRate; }
};

/// @brief Decodes every audio stream of the file at `path`, mixes each down to
/// mono at the sink's rate (kBaseRate unless it says otherwise), lines each up with file time `start` (seconds from the
/// container's start time, at least 0) and sums them into one mix, which ends
/// up holding at most `expected` samples, handed to `sink` as it is read.
///
/// The file is opened through FFmpeg's file protocol alone, so the file can
/// make FFmpeg open no other protocol. Streams other than audio are discarded
/// by the demuxer. Reading starts from a seek near `start` and stops as soon
/// as every stream has delivered `expected` samples. On failure `sink` has
/// had part of what was read. `stats`, when given, receives the reading
/// costs. A request on `stop` interrupts FFmpeg wherever it waits, and the
/// read fails.
AudioStatus readMixedAudio(const std::filesystem::path& path, double start, int64_t expected, MixSink& sink,
                           ReadStats* stats = nullptr, std::stop_token stop = {});

/// @brief The same, gathering the whole mix in `mix`.
AudioStatus readMixedAudio(const std::filesystem::path& path, double start, int64_t expected,
                           std::vector<float>& mix, ReadStats* stats = nullptr, std::stop_token stop = {});

/// The longest a file's audio is measured by decodedSeconds(): two days.
inline constexpr double kLongestMeasured = 48 * 3600.0;

/// @brief How long the file's audio lasts by what decodes of it, from the
/// file's start, whatever its header says: for a file whose header cannot
/// be trusted. Decodes it all (at most kLongestMeasured), holding none of it.
AudioStatus decodedSeconds(const std::filesystem::path& path, double& seconds, std::stop_token stop = {});

}  // namespace corvane::audio
