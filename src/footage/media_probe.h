// What a media file says of itself, read with FFmpeg's probe: enough to lay
// a card's clips on a timeline and describe them as FCPXML assets, without
// decoding any of it (but for a file whose header cannot hold what it says).
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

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

/// @brief The probe of the local file at `path`, opened as every media file
/// is (audio/media_file.h). A clip's length is its container's, or its
/// streams' when they all end sooner; where the file's size cannot hold
/// that long (a header that lies), it is measured by what decodes of it,
/// and a file whose length cannot be established is no clip. `stop`, when
/// given, ends the probe at FFmpeg's next wait; it must outlive the call.
ProbeResult probeMedia(const std::filesystem::path& path, const std::stop_token* stop = nullptr);

/// @brief True when `bytes` can hold `seconds` of media at the least rate
/// its streams need (`leastBytesPerSecond`): a header claiming more lies.
bool sizeCanHold(double seconds, int64_t bytes, double leastBytesPerSecond);

/// @brief When recording began, as sortable digits (sortableTime), from
/// what a file's tags say: its creation time, else a broadcast WAV's
/// origination date and time; "" when they do not say.
std::string recordedTime(const std::optional<std::string>& creation, const std::optional<std::string>& date,
                         const std::optional<std::string>& time);

/// @brief The frame duration of `rate` frames a second: the standard rate
/// within 0.2 % of it when there is one (a phone's variable 29.96 is
/// 1001/30000), else the rate as it is, to a thousandth of a frame; 1/25
/// for a rate no camera shoots (not from 1 to 1000 frames a second).
RTime frameDurationOf(double rate);

/// @brief The digits of a date and time ("2024-05-01T12:34:56.5Z" is
/// "20240501123456.5"), so that two of them compare as text; "" when `text`
/// holds no full date and time.
std::string sortableTime(std::string_view text);

/// @brief "HH:MM:SS:FF" (or with ";" or "." before the frames) in seconds
/// at `fps` frames a second; nothing when it is not a timecode (minutes or
/// seconds past 59, or a rate below one frame a second).
std::optional<double> timecodeSeconds(std::string_view text, double fps);

/// @brief The frames from midnight that the timecode `text` labels, at
/// `frameDuration` a frame: counted at the whole rate the timecode runs at
/// (30 for 29.97), less the labels a drop-frame timecode (";" or "." before
/// the frames, at 29.97 or 59.94) skips; nothing when it is not a timecode.
std::optional<int64_t> timecodeFrames(std::string_view text, const RTime& frameDuration);

}  // namespace corvane
