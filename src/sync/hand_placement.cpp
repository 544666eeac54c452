#include "sync/hand_placement.h"

#include <algorithm>
#include <cmath>
#include <unordered_set>

#include "base/l10n.h"
#include "base/sync_error.h"
#include "model/lane_frames.h"
#include "sync/sync_pipeline.h"

namespace corvane {

namespace {

// Whether `clip`, at its position, overlaps a clip of `lane` other than
// itself, counted in the frames the writers write.
bool overlapsOn(const FCPProject& project, const Angle& lane, const TimelineClip& clip) {
  const double origin = timelineOrigin(project), frame = project.frameDuration.seconds();
  const int64_t start = startFrame(clip, origin, frame), end = addFrames(start, playedFrames(clip.duration, frame));
  for (const auto& other : lane.clips) {
    if (other.get() == &clip || !isWritten(*other)) continue;
    const int64_t s = startFrame(*other, origin, frame), e = addFrames(s, playedFrames(other->duration, frame));
    if (start < e && s < end) return true;
  }
  return false;
}

std::unique_ptr<Angle>* holderOf(FCPProject& project, const Angle* angle) {
  for (auto& a : project.angles)
    if (a.get() == angle) return &a;
  return nullptr;
}

Angle* laneOf(const FCPProject& project, const TimelineClip& clip, size_t& index) {
  for (const auto& angle : project.angles)
    for (size_t i = 0; i < angle->clips.size(); ++i)
      if (angle->clips[i].get() == &clip) {
        index = i;
        return angle.get();
      }
  return nullptr;
}

void renumber(FCPProject& project) {
  for (size_t i = 0; i < project.angles.size(); ++i) project.angles[i]->id = "angle" + std::to_string(i + 1);
}

// Moves the clip at `index` of `from` to `to`, at `at` (its end when past it).
void moveClip(Angle& from, size_t index, Angle& to, size_t at) {
  std::unique_ptr<TimelineClip> clip = std::move(from.clips[index]);
  from.clips.erase(from.clips.begin() + std::ptrdiff_t(index));
  at = std::min(at, to.clips.size());
  to.clips.insert(to.clips.begin() + std::ptrdiff_t(at), std::move(clip));
}

// Where among `lane`'s clips one starting at `position` goes: after every
// clip that starts no later.
size_t orderedPlace(const Angle& lane, double position) {
  size_t at = 0;
  while (at < lane.clips.size() && lane.clips[at]->position <= position) ++at;
  return at;
}

// Every document the result holds, made again from its project; the
// result's documents are replaced only once all are made.
void remakeDocuments(SyncResult& result) {
  std::vector<Document> made;
  for (const Document& d : result.documents)
    made.push_back(makeDocument(*result.project, *result.reference, d.format, result.fixDrift));
  result.documents = std::move(made);
  if (const Document* fcpxml = result.document(DocumentFormat::fcpxml)) result.xml = fcpxml->data;
}

// The clip as it was before `placement`, on its own lane; a lane made for
// it removed once empty.
void putBack(FCPProject& project, const HandPlacement& placement) {
  TimelineClip& clip = *placement.clip;
  clip.position = placement.position;
  clip.synced = placement.synced;
  clip.placedByHand = placement.placedByHand;
  size_t index = 0;
  Angle* now = laneOf(project, clip, index);
  if (now && now != placement.lane && holderOf(project, placement.lane))
    moveClip(*now, index, *placement.lane, placement.index);
  if (placement.madeLane && placement.madeLane->clips.empty())
    if (std::unique_ptr<Angle>* made = holderOf(project, placement.madeLane)) {
      project.angles.erase(project.angles.begin() + (made - project.angles.data()));
      renumber(project);
    }
}

}  // namespace

std::optional<std::string> whyNotPlaceable(const SyncResult& result, const TimelineClip& clip, double position) {
  if (clip.isReference) return L("“%@” is the reference: the others are placed against it", clip.name);
  if (clip.synced && !clip.placedByHand) return L("“%@” is aligned already", clip.name);
  if (!clip.inDocuments) return L("“%@” is in no document", clip.name);
  if (!std::isfinite(position) || std::fabs(position - clip.originalPosition) > kFurthestPlacement)
    return L("“%@” cannot be placed more than a day from where it was", clip.name);
  if (!result.project || !result.reference) return L("there is no result to place it in");
  size_t index = 0;
  if (!laneOf(*result.project, clip, index)) return L("“%@” is not a clip of the result", clip.name);
  return std::nullopt;
}

HandPlacement placeByHand(SyncResult& result, TimelineClip& clip, double position) {
  if (std::optional<std::string> why = whyNotPlaceable(result, clip, position)) throw SyncError(*why);
  FCPProject& project = *result.project;
  HandPlacement placement;
  placement.clip = &clip;
  placement.position = clip.position;
  placement.synced = clip.synced;
  placement.placedByHand = clip.placedByHand;
  placement.lane = laneOf(project, clip, placement.index);

  clip.position = position;
  clip.synced = true;
  clip.placedByHand = true;
  // Over another clip of its lane: the first of its device's lanes where it
  // fits, else a new one after them.
  if (overlapsOn(project, *placement.lane, clip)) {
    const Angle* device = placement.lane->splitFrom ? placement.lane->splitFrom : placement.lane;
    Angle* fits = nullptr;
    size_t last = 0;
    for (size_t i = 0; i < project.angles.size(); ++i) {
      Angle& a = *project.angles[i];
      if (&a != device && a.splitFrom != device) continue;
      last = i;
      if (!fits && &a != placement.lane && !overlapsOn(project, a, clip)) fits = &a;
    }
    if (!fits) {
      std::unordered_set<std::string> names;
      for (const auto& a : project.angles) names.insert(a->name);
      auto made = std::make_unique<Angle>(device->lane);
      made->splitFrom = device;
      for (size_t n = 2;; ++n)
        if (!names.contains(device->name + " " + std::to_string(n))) {
          made->name = device->name + " " + std::to_string(n);
          break;
        }
      fits = made.get();
      placement.madeLane = fits;
      project.angles.insert(project.angles.begin() + std::ptrdiff_t(last + 1), std::move(made));
      renumber(project);
    }
    moveClip(*placement.lane, placement.index, *fits, orderedPlace(*fits, position));
  }
  try {
    remakeDocuments(result);
  } catch (...) {
    putBack(project, placement);  // the documents made before are still the result's
    throw;
  }
  return placement;
}

void undoPlacement(SyncResult& result, const HandPlacement& placement) {
  if (!result.project || !placement.clip) return;
  putBack(*result.project, placement);
  remakeDocuments(result);
}

std::vector<std::pair<const Angle*, TimelineClip*>> clipsNamed(const FCPProject& project, const std::string& name) {
  std::vector<std::pair<const Angle*, TimelineClip*>> found;
  for (const auto& angle : project.angles)
    for (const auto& clip : angle->clips) {
      // "LANE/CLIP" tells apart clips of one name on several lanes; a name
      // that holds "/" itself still names its clip as it stands.
      const bool withLane = name.size() == angle->name.size() + 1 + clip->name.size() &&
                            name.starts_with(angle->name) && name[angle->name.size()] == '/' &&
                            name.ends_with(clip->name);
      if (clip->name == name || withLane) found.emplace_back(angle.get(), clip.get());
    }
  return found;
}

std::vector<TimelineClip*> clipsNamed(const SyncResult& result, const std::string& name) {
  std::vector<TimelineClip*> found;
  if (result.project)
    for (const auto& [angle, clip] : clipsNamed(*result.project, name)) found.push_back(clip);
  return found;
}

}  // namespace corvane
