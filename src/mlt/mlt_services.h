// What the two MLT documents (Shotcut's and Kdenlive's) write alike: numbers
// as MLT reads them whatever the locale, the profile, and the service that
// plays one clip, with its drift corrected by a time remap when asked.
// Each document lays out its own tracks, bin and transitions around these.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include <pugixml.hpp>

#include "model/drift_correction.h"
#include "model/fcp_project.h"

namespace corvane::mlt {

/// The MLT version whose XML the documents follow: the one Debian 12 ships,
/// which melt, Shotcut and Kdenlive of that time read.
inline constexpr const char* kVersion = "7.12.0";

std::string text(int64_t n);
/// The shortest text that reads back as `x`, without an exponent and with a
/// full stop whatever the locale: the documents declare LC_NUMERIC="C".
std::string text(double x);

/// Appends <property name="`name`">`value`</property> to `service`.
void setProperty(pugi::xml_node service, const char* name, std::string_view value);

/// Appends the profile: the project's frame rate (`frame`, one frame's
/// duration) and picture, square pixels, the colours of HD (SD's below 720
/// lines, as MLT's own profiles).
void addProfile(pugi::xml_node mlt, const FCPProject& project, const RTime& frame);

/// Whether and how `clip`'s measured drift is corrected in a document, when
/// the correction is `asked` for.
Correction correctionOf(const TimelineClip& clip, bool asked);

/// How one clip is played, in frames of the project's rate.
struct ClipFrames {
  int64_t in = 0;       ///< its first frame in the file, counted at the project's rate
  int64_t length = 1;   ///< the frames its entry lasts on the track
  int64_t end = 1;      ///< in + length: the service's length
  double slope = 1;     ///< seconds of the track per second of the file (1 unless retimed)
  bool retimed = false; ///< played through a time remap that cancels its drift
};
ClipFrames framesOf(const TimelineClip& clip, double frameSeconds, Correction correction);

/// Appends to `chain` the time remap that plays `frames` at its slope from
/// its first frame.
void addTimeRemap(pugi::xml_node chain, const ClipFrames& frames, double frameSeconds);

/// The JSON string literal of `s` (quotes included), for the properties
/// whose value is JSON.
std::string jsonString(std::string_view s);

}  // namespace corvane::mlt
