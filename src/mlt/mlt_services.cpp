#include "mlt/mlt_services.h"

#include <charconv>
#include <cstdio>
#include <numeric>

#include "base/numeric.h"
#include "model/lane_frames.h"
#include "model/xml.h"

namespace corvane::mlt {

using xml::setAttr;

namespace {

// The speeds MLT's time remap plays; outside them it gives silence.
constexpr double kSlowestSpeed = 0.1, kFastestSpeed = 10;

}  // namespace

std::string text(int64_t n) { return std::to_string(n); }

std::string text(double x) {
  char buffer[400];  // the longest double written out in full
  const auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, x, std::chars_format::fixed);
  return ec == std::errc() ? std::string(buffer, end) : "0";
}

void setProperty(pugi::xml_node service, const char* name, std::string_view value) {
  pugi::xml_node p = service.append_child("property");
  setAttr(p, "name", name);
  p.text().set(std::string(value).c_str());
}

void addProfile(pugi::xml_node mlt, const FCPProject& project, const RTime& frame) {
  const Picture& picture = project.picture;
  const int64_t divisor = std::gcd(picture.width, picture.height);
  pugi::xml_node profile = mlt.append_child("profile");
  setAttr(profile, "description",
          text(picture.width) + "x" + text(picture.height) + " " + text(double(frame.den) / double(frame.num)) + " fps");
  setAttr(profile, "width", text(picture.width));
  setAttr(profile, "height", text(picture.height));
  setAttr(profile, "progressive", picture.progressive ? "1" : "0");
  setAttr(profile, "sample_aspect_num", "1");
  setAttr(profile, "sample_aspect_den", "1");
  setAttr(profile, "display_aspect_num", text(picture.width / divisor));
  setAttr(profile, "display_aspect_den", text(picture.height / divisor));
  // One frame lasts num/den seconds: den/num frames a second.
  setAttr(profile, "frame_rate_num", text(frame.den));
  setAttr(profile, "frame_rate_den", text(frame.num));
  setAttr(profile, "colorspace", picture.height >= 720 ? "709" : "601");
}

// A clip Final Cut Pro already plays at another speed keeps it: the
// document would not say which speed the drift is measured against.
Correction correctionOf(const TimelineClip& clip, bool asked) {
  if (!asked) return Correction::notAsked;
  if (clip.retimed) return Correction::alreadyRetimed;
  const double speed = 1 / clip.drift->slope();
  if (!(speed >= kSlowestSpeed && speed <= kFastestSpeed)) return Correction::unwritable;
  return Correction::corrected;
}

ClipFrames framesOf(const TimelineClip& clip, double frameSeconds, Correction correction) {
  ClipFrames f;
  // MLT counts a producer's frames at the profile's rate whatever the file's.
  f.in = roundFrames(clip.fileStart / frameSeconds);
  const int64_t played = playedFrames(clip.duration, frameSeconds);
  f.retimed = correction == Correction::corrected;
  // A drifting clip plays its frames in `slope` times as long, as in the
  // multicam writer.
  f.slope = f.retimed ? clip.drift->slope() : 1.0;
  f.length = f.retimed ? stretchedFrames(played, f.slope) : played;
  // The service is as long as its entry needs, whatever the file says: an
  // entry that reached past the length would be cut short, and the clips
  // after it on the track would move.
  f.end = addFrames(f.in, f.length);
  return f;
}

void addTimeRemap(pugi::xml_node chain, const ClipFrames& f, double frameSeconds) {
  // Frame `in` plays the file from `in` frames, and every frame after it
  // advances 1 / slope frames of the file: a straight line between two
  // points of the chain's own frames (which the remap counts from the
  // chain's start) and file seconds.
  const double from = double(f.in) * frameSeconds;
  const double to = from + double(f.length) * frameSeconds / f.slope;
  pugi::xml_node link = chain.append_child("link");
  setProperty(link, "mlt_service", "timeremap");
  setProperty(link, "map", text(f.in) + "=" + text(from) + ";" + text(f.end) + "=" + text(to));
  setProperty(link, "image_mode", "nearest");
  setProperty(link, "pitch", "0");
}

std::string jsonString(std::string_view s) {
  std::string out = "\"";
  for (const char c : s) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\t': out += "\\t"; break;
      case '\r': out += "\\r"; break;
      default:
        if (static_cast<unsigned char>(c) < 0x20) {
          char escaped[8];
          std::snprintf(escaped, sizeof escaped, "\\u%04x", unsigned(static_cast<unsigned char>(c)));
          out += escaped;
        } else {
          out += c;
        }
    }
  }
  return out + "\"";
}

}  // namespace corvane::mlt
