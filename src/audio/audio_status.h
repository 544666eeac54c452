// AudioStatus: how a decoding step ended, as a value.
//
// Inside audio/ failures travel as these values, the way LevelDB passes
// Status around; audio::decode turns a failure into a SyncError once,
// at its boundary, with message().
#pragma once

#include <string>
#include <utility>

namespace corvane::audio {

enum class AudioFailure {
  none,
  noAudioTrack,        // the file has no audio stream
  cannotRead,          // the file cannot be opened or is not media
  unsupportedFormat,   // no audio stream can be decoded and mixed down
  readingInterrupted,  // reading failed, or the file ends before it says it does
  tooShort,            // 4000 samples or fewer remain
};

class AudioStatus {
 public:
  /// @brief Success.
  AudioStatus() = default;
  /// @brief A failure; `detail` is the library's description of the cause
  /// (an FFmpeg error text), empty when there is none.
  static AudioStatus failure(AudioFailure code, std::string detail = {}) {
    AudioStatus s;
    s.code_ = code;
    s.detail_ = std::move(detail);
    return s;
  }

  bool ok() const noexcept { return code_ == AudioFailure::none; }
  AudioFailure code() const noexcept { return code_; }
  const std::string& detail() const noexcept { return detail_; }

  /// @brief The finished, localised sentence for the user; empty on success.
  std::string message() const;

 private:
  AudioFailure code_ = AudioFailure::none;
  std::string detail_;
};

}  // namespace corvane::audio
