#include "sync/sync_result.h"

#include <cmath>

#include "base/l10n.h"

namespace corvane {

int SyncResult::syncedCount() const {
  int count = 0;
  for (const auto& angle : project->angles)
    for (const auto& clip : angle->clips)
      if (clip->synced && !clip->isReference) ++count;
  return count;
}

std::vector<const TimelineClip*> SyncResult::failed() const {
  std::vector<const TimelineClip*> out;
  for (const auto& angle : project->angles)
    for (const auto& clip : angle->clips)
      if (!clip->synced) out.push_back(clip.get());
  return out;
}

long driftAtEndMs(const TimelineClip& clip) {
  return clip.driftPpm ? std::lround(std::fabs(*clip.driftPpm) * 1e-6 * clip.duration * 1000) : 0;
}

std::string whyNotAligned(const TimelineClip& clip) { return clip.problem ? *clip.problem : L("not aligned"); }

std::string statusText(const TimelineClip& clip) {
  if (clip.isReference) return L("reference");
  if (clip.synced && clip.driftPpm)
    return L("aligned, drifts %.0f ppm (%ld ms by its end)", *clip.driftPpm, driftAtEndMs(clip));
  if (clip.synced) return L("aligned");
  return L("NOT ALIGNED (%@)", whyNotAligned(clip));
}

}  // namespace corvane
