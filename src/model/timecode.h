// The project's timecode: how an editor reads a place on its timeline.
#pragma once

#include <string>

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

}  // namespace corvane
