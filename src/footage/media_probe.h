// What a media file says of itself, read with FFmpeg's probe: enough to lay
// a card's clips on a timeline and describe them as FCPXML assets, without
// decoding any of it.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "model/rtime.h"

namespace corvane {

struct MediaProbe {
  RTime duration;                ///< the container's length, exact to a microsecond
  bool hasVideo = false;         ///< a moving picture (cover art does not count)
  bool hasAudio = false;
  RTime frameDuration;           ///< one frame, with video: the average of a variable rate, a standard rate when close
  int width = 0, height = 0;     ///< the picture as shown (a rotated phone clip stands up)
  int audioChannels = 0;         ///< of the widest audio stream
  int audioRate = 0;             ///< of the first audio stream, Hz
  int audioStreams = 0;
  std::string recorded;          ///< when recording began, as sortable digits; "" when the file does not say
  std::optional<double> timecode;  ///< the file's start timecode in seconds, when it has one
};

/// @brief The probe of the local file at `path`, through FFmpeg's file
/// protocol alone; nothing when FFmpeg cannot read it as media or it holds
/// neither sound nor a moving picture.
std::optional<MediaProbe> probeMedia(const std::filesystem::path& path);

/// @brief The frame duration of `rate` frames a second: the standard rate
/// within 0.2 % of it when there is one (a phone's variable 29.96 is
/// 1001/30000), else the rate as it is, to a thousandth of a frame.
RTime frameDurationOf(double rate);

/// @brief The digits of a date and time ("2024-05-01T12:34:56.5Z" is
/// "20240501123456.5"), so that two of them compare as text; "" when `text`
/// holds no full date and time.
std::string sortableTime(std::string_view text);

/// @brief "HH:MM:SS:FF" (or with ";" or "." before the frames) in seconds
/// at `fps` frames a second; nothing when it is not a timecode.
std::optional<double> timecodeSeconds(std::string_view text, double fps);

}  // namespace corvane
