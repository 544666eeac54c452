/*
 * Turns seconds and scaled lengths into whole frames and keeps the clips of one lane from
 * overlapping; the floating-point conversions all pass through toFrames(), so they share one
 * bound.
 */
#include "fcpxml/lane_frames.h"

#include <algorithm>
#include <cmath>

#include "base/l10n.h"
#include "base/numeric.h"

namespace corvane {

int64_t toFrames(double frames) { return clampToInt64(frames, FCPProject::kMaxFrames); }

// The sum of two counts within the bound fits 64 bits.
int64_t addFrames(int64_t a, int64_t b) { return std::min(a + b, toFrames(FCPProject::kMaxFrames)); }

int64_t roundFrames(double frames) { return toFrames(std::round(frames)); }

int64_t playedFrames(double seconds, double frameSeconds) {
  // The small addend absorbs division error: 0.3 / 0.1 comes out just under 3 in doubles and would
  // lose a frame.
  return std::max<int64_t>(1, toFrames(std::floor(seconds / frameSeconds + 0.000001)));
}

int64_t stretchedFrames(int64_t played, double slope) {
  return std::max<int64_t>(1, toFrames(std::floor(double(played) * slope + 0.000001)));
}

double timelineOrigin(const FCPProject& project) {
  double origin = 0;
  bool any = false;
  for (const auto& angle : project.angles)
    for (const auto& clip : angle->clips) {
      // The first clip replaces the initial 0, which would otherwise win over a project starting
      // at 3600 s.
      origin = any ? std::min(origin, clip->position) : clip->position;
      any = true;
    }
  return origin;
}

int64_t startOnLane(const TimelineClip& clip, double origin, double frameSeconds, int64_t cursor,
                    std::vector<std::string>& warnings) {
  const int64_t start = roundFrames((clip.position - origin) / frameSeconds);
  if (start >= cursor) return start;
  // With the cursor at 100, a start at 98 moves silently; one at 97 also warns.
  if (cursor - start >= 3)
    warnings.push_back(
        L("“%@” overlapped another clip on the same lane: it was moved right after it. Please check.", clip.name));
  return cursor;
}

}  // namespace corvane
