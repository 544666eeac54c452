// What a media file says of itself: enough to lay a card's clips on a
// timeline and describe them as assets of a project. Probing fills it
// (audio/probe.h); the footage reader is handed the probe as a function.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <stop_token>
#include <string>

#include "model/rtime.h"

namespace corvane {

struct MediaProbe {
  RTime duration;                ///< its length (see probeMedia), exact to a microsecond
  bool hasVideo = false;         ///< a moving picture (cover art does not count)
  bool hasAudio = false;
  RTime frameDuration;           ///< one frame, with video: the average of a variable rate, a standard rate when close
  int width = 0, height = 0;     ///< the picture as shown (a rotated phone clip stands up)
  int audioChannels = 0;         ///< of the widest audio stream
  int audioRate = 0;             ///< of the first audio stream, Hz
  int audioStreams = 0;
  std::string recorded;          ///< when recording began, as sortable digits; "" when the file does not say
  std::optional<double> timecode;  ///< the file's start timecode in seconds, when it has one
  std::string timecodeText;        ///< that timecode as the file writes it ("10:00:06:00", "01:00:00;00")
  /// A broadcast WAV's start: its samples since midnight, at `audioRate` a
  /// second, as a recorder stamps the time of day it started.
  std::optional<int64_t> timeReference;
};

/// What probing a file found: the clip it is, or why it is none.
struct ProbeResult {
  std::optional<MediaProbe> probe;  ///< when the file is a clip
  bool readable = true;             ///< without a probe: the file was read and is not media; else it can't be read
  std::string reason;               ///< without a probe: why, in the user's words ("Permission denied")
};

/// @brief How a file is probed: the probe of the local file at `path`;
/// `stop`, when given, ends it at the next wait and outlives the call.
using ProbeFunction = std::function<ProbeResult(const std::filesystem::path& path, const std::stop_token* stop)>;

}  // namespace corvane
