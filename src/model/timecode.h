// The project's timecode: how an editor reads a place on its timeline.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "model/rtime.h"

namespace corvane {

/// How a project counts time: its frame and the timecode of its start.
struct Timecode {
  RTime frame{1, 25};      ///< one frame; positive
  double start = 0;        ///< the timecode of timeline time 0, in seconds
  bool dropFrame = false;  ///< "DF": drop-frame counting at 29.97 and 59.94
};

/// @brief `seconds` of timeline time as the project's timecode:
/// "01:02:03:04", "00:01:00;02" in drop frame, "-00:00:01:00" before zero.
std::string timecodeText(double seconds, const Timecode& timecode);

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
