// The FFmpeg side of the decoder: reads the audio of one local media file as
// a single mono signal at kBaseRate.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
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

/// The shortest stretch a read in pieces gives a piece: below it, the cost
/// of opening the file again and reading into it is not repaid.
inline constexpr double kShortestPiece = 120.0;

// How readMixedAudioInPieces() may cut a stretch: into at most `most`
// pieces of at least `shortest` seconds, each but the first starting at a
// multiple of `grain` mix samples and each but the last read on `overlap`
// samples into the next (what a filter after the sink needs of the next
// piece to finish its own).
struct PieceCut {
  unsigned most = 1;
  int64_t grain = 1;
  int64_t overlap = 0;
  double shortest = kShortestPiece;
};

/// The sinks of a read in pieces, made once the pieces' first mix samples
/// are known (the first piece's is 0): one for each.
using PieceSinks = std::function<std::vector<MixSink*>(std::span<const int64_t> starts)>;

/// @brief Reads what readMixedAudio() reads at kBaseRate, in pieces on
/// threads of their own at once, when the file's audio lets the pieces,
/// joined, hold the very samples of one read: a single audio stream whose
/// frames each decode alone (PCM, FLAC), at a whole multiple of the base
/// rate, timed to the sample, in a container that seeks by sample (WAV,
/// AIFF, FLAC, MOV/MP4); a stretch at least two pieces long. Every
/// frame is checked to follow the one before it by its time, and a piece
/// to start no later than it needs. Piece i hands its sink mix samples
/// [starts[i], starts[i + 1] + overlap), the last up to `expected`.
///
/// `pieced` says whether it did. When not, the file is for the caller to
/// read in one go (the sinks, when made, may have had part of it): so it
/// is also when a piece fails, the one read then saying why. A request on
/// `stop` ends every piece.
AudioStatus readMixedAudioInPieces(const std::filesystem::path& path, double start, int64_t expected,
                                   const PieceCut& cut, const PieceSinks& sinks, bool& pieced,
                                   std::stop_token stop = {});

/// The longest a file's audio is measured by decodedSeconds(): two days.
inline constexpr double kLongestMeasured = 48 * 3600.0;

/// @brief How long the file's audio lasts by what decodes of it, from the
/// file's start, whatever its header says: for a file whose header cannot
/// be trusted. Decodes it all (at most kLongestMeasured), holding none of it.
AudioStatus decodedSeconds(const std::filesystem::path& path, double& seconds, std::stop_token stop = {});

}  // namespace corvane::audio
