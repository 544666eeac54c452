#include "audio/audio_status.h"

#include "base/l10n.h"

namespace corvane::audio {

std::string AudioStatus::message() const {
  // The cause in brackets is FFmpeg's own text; a failure without one says so.
  const std::string cause = detail_.empty() ? L("unknown error") : detail_;
  switch (code_) {
    case AudioFailure::none:
      return {};
    case AudioFailure::noAudioTrack:
      return L("no audio track");
    case AudioFailure::cannotRead:
      return L("can't be read (%@)", cause);
    case AudioFailure::unsupportedFormat:
      return L("unsupported audio format");
    case AudioFailure::readingInterrupted:
      return L("reading interrupted (%@)", cause);
    case AudioFailure::tooShort:
      return L("audio too short or empty");
  }
  return {};
}

}  // namespace corvane::audio
