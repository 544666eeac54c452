/*
 * Turns positions and lengths in seconds into whole frames counted from the earliest clip the
 * documents hold. One pass over the project's lanes finds that origin, and start frames are
 * measured from it, so the same origin must serve all lanes or they lose sync. Fractional counts
 * go through toFrames, which bounds them as they become integers.
 */
#include "model/lane_frames.h"

#include <algorithm>
#include <cmath>

#include "base/l10n.h"
#include "base/numeric.h"
#include "model/xml.h"

namespace corvane {

int64_t toFrames(double frames) { return clampToInt64(frames, FCPProject::kMaxFrames); }

// The sum of two counts within the bound fits 64 bits.
int64_t addFrames(int64_t a, int64_t b) { return std::min(a + b, toFrames(FCPProject::kMaxFrames)); }

int64_t roundFrames(double frames) { return toFrames(std::round(frames)); }

int64_t playedFrames(double seconds, double frameSeconds) {
  // In doubles, 0.3 s at 0.1 s a frame divides to just under 3; the added millionth keeps the
  // floor from losing that frame.
  return std::max<int64_t>(1, toFrames(std::floor(seconds / frameSeconds + 0.000001)));
}

int64_t stretchedFrames(int64_t played, double slope) {
  return std::max<int64_t>(1, toFrames(std::floor(double(played) * slope + 0.000001)));
}

std::optional<std::filesystem::path> documentPath(const Asset& asset) {
  if (!asset.url || !asset.url->isFile()) return std::nullopt;
  std::optional<std::filesystem::path> path = asset.url->path();
  if (!path || !xml::isXmlText(path->string())) return std::nullopt;
  return path;
}

bool isWritten(const TimelineClip& clip) { return clip.inDocuments && documentPath(clip.asset); }

double timelineOrigin(const FCPProject& project) {
  double origin = 0;
  bool any = false;
  for (const auto& angle : project.angles)
    for (const auto& clip : angle->clips) {
      if (!isWritten(*clip)) continue;
      // The first written clip sets the origin outright: clips at 5 s and 8 s give 5, where a
      // minimum against the initial 0 would give 0.
      origin = any ? std::min(origin, clip->position) : clip->position;
      any = true;
    }
  return origin;
}

int64_t startFrame(const TimelineClip& clip, double origin, double frameSeconds) {
  return roundFrames((clip.position - origin) / frameSeconds);
}

int64_t startOnLane(const TimelineClip& clip, double origin, double frameSeconds, int64_t cursor) {
  return std::max(startFrame(clip, origin, frameSeconds), cursor);
}

std::optional<std::string> notAlignedMark(const TimelineClip& clip) {
  if (clip.synced || clip.isReference) return std::nullopt;
  return clip.problem ? L("not aligned: %@", *clip.problem) : L("not aligned");
}

std::optional<std::string> handPlacedMark(const TimelineClip& clip, const Timecode& timecode) {
  if (!clip.placedByHand) return std::nullopt;
  return L("placed by hand at %@", timecodeText(clip.position, timecode));
}

}  // namespace corvane
