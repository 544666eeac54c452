#include "sync/document_layout.h"

#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <queue>
#include <set>
#include <unordered_map>
#include <unordered_set>

#include "base/l10n.h"
#include "model/lane_frames.h"
#include "model/xml.h"

namespace corvane {

namespace fs = std::filesystem;

namespace {

bool inSystemFolder(const fs::path& path) {
  const std::string p = path.lexically_normal().string();
  return p.starts_with("/dev/") || p.starts_with("/proc/") || p.starts_with("/sys/");
}

// Whether `path`, or a link it goes through, lies among the system's devices
// and processes, where a name stands for whatever the reader has there:
// "/dev/stdin" is the input of the program that opens it.
bool throughSystemFolders(fs::path path) {
  std::error_code ec;
  for (int hops = 0; hops < 40; ++hops) {
    if (inSystemFolder(path)) return true;
    if (!fs::is_symlink(fs::symlink_status(path, ec))) break;
    const fs::path next = fs::read_symlink(path, ec);
    if (ec) break;
    path = next.is_absolute() ? next : path.parent_path() / next;
  }
  const fs::path folder = fs::weakly_canonical(path.parent_path(), ec);
  return !ec && inSystemFolder(folder / "");
}

// A clip of one lane as the writers will lay it out, in frames.
struct Span {
  TimelineClip* clip;
  int64_t start, end;
};

// The frames `clip` covers from `origin`: as long as it plays, or as long
// as its corrected drift makes it when that is longer (the writers correct
// it where they can).
Span spanOf(TimelineClip& clip, double origin, double frameSeconds, bool correctDrift) {
  const int64_t start = startFrame(clip, origin, frameSeconds);
  int64_t length = playedFrames(clip.duration, frameSeconds);
  if (correctDrift && clip.drift) length = std::max(length, stretchedFrames(length, clip.drift->slope()));
  return {&clip, start, addFrames(start, length)};
}

// Which of its device's lanes each clip of `spans` goes on: 0 for the
// device's own, 1 for the first new one, and so on. Clips are taken in the
// order they start, each on the lowest lane free when it starts; the
// anchor's frames are kept on lane 0 for it, whenever it comes.
std::vector<size_t> lanesFor(const std::vector<Span>& spans, const TimelineClip* anchor) {
  std::vector<size_t> order(spans.size());
  for (size_t i = 0; i < order.size(); ++i) order[i] = i;
  std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) { return spans[a].start < spans[b].start; });
  const auto held = std::find_if(spans.begin(), spans.end(), [&](const Span& s) { return s.clip == anchor; });
  std::vector<size_t> lanes(spans.size());
  std::set<size_t> free;  // lanes no clip covers at the current start
  using Busy = std::pair<int64_t, size_t>;  // the frame a lane is free from, the lane
  std::priority_queue<Busy, std::vector<Busy>, std::greater<>> busy;
  size_t count = 0;
  for (size_t i : order) {
    const Span& s = spans[i];
    while (!busy.empty() && busy.top().first <= s.start) {
      free.insert(busy.top().second);
      busy.pop();
    }
    auto lane = free.begin();
    const bool crossesAnchor = held != spans.end() && s.clip != anchor && s.start < held->end && held->start < s.end;
    if (lane != free.end() && *lane == 0 && crossesAnchor) ++lane;
    size_t chosen;
    if (lane != free.end()) {
      chosen = *lane;
      free.erase(lane);
    } else {
      chosen = count++;
      if (chosen == 0 && crossesAnchor) {
        free.insert(0);  // the anchor's, when it comes
        chosen = count++;
      }
    }
    lanes[i] = chosen;
    busy.push({s.end, chosen});
  }
  return lanes;
}

// "‹name› n" for the first n from `from` that no angle is named yet.
std::string freeName(const std::string& name, size_t& from, const std::unordered_set<std::string>& taken) {
  for (;; ++from) {
    std::string candidate = name + " " + std::to_string(from);
    if (!taken.contains(candidate)) return candidate;
  }
}

void leaveOutUnwritable(FCPProject& project) {
  for (const auto& angle : project.angles)
    for (const auto& clip : angle->clips)
      if (std::optional<std::string> why = whyNotWritable(clip->asset)) {
        clip->inDocuments = false;
        project.notes.push_back(L("“%@” is left out of the written documents: %@.", clip->name, *why));
      }
}

}  // namespace

std::optional<std::string> whyNotWritable(const Asset& asset) {
  if (!asset.url) return L("the project names no media file for it");
  if (!asset.url->path()) return L("its media “%@” is not a file on this computer", asset.url->text());
  const std::optional<fs::path> path = documentPath(asset);
  if (!path) return L("the name of its media “%@” cannot be written in a document", asset.url->text());
  // A missing file is media an editor relinks; anything there but a regular
  // file would hold up, or feed, whatever opens it.
  struct stat st {};
  if (throughSystemFolders(*path) || (::stat(path->c_str(), &st) == 0 && !S_ISREG(st.st_mode)))
    return L("its media “%@” is not a regular file", path->string());
  return std::nullopt;
}

void layOutDocuments(FCPProject& project, const Angle& reference, bool correctDrift) {
  leaveOutUnwritable(project);
  const double origin = timelineOrigin(project), frameSeconds = project.frameDuration.seconds();
  const TimelineClip* anchor = nullptr;
  for (const auto& clip : reference.clips)
    if (clip->isReference) anchor = clip.get();

  std::unordered_set<std::string> names;
  for (const auto& angle : project.angles) names.insert(angle->name);
  std::vector<std::unique_ptr<Angle>> angles;
  for (auto& device : project.angles) {
    std::vector<Span> spans;
    for (const auto& clip : device->clips)
      if (isWritten(*clip)) spans.push_back(spanOf(*clip, origin, frameSeconds, correctDrift));
    const std::vector<size_t> lanes = lanesFor(spans, device.get() == &reference ? anchor : nullptr);
    const size_t extra = lanes.empty() ? 0 : *std::max_element(lanes.begin(), lanes.end());
    Angle& own = *device;
    angles.push_back(std::move(device));
    if (extra == 0) continue;

    // The new lanes, named after the device, each with its clips in the
    // device's order.
    std::vector<std::unique_ptr<Angle>> added;
    size_t number = 2;
    for (size_t k = 1; k <= extra; ++k) {
      auto angle = std::make_unique<Angle>(own.lane);
      angle->splitFrom = &own;
      angle->name = freeName(own.name, number, names);
      names.insert(angle->name);
      added.push_back(std::move(angle));
    }
    std::unordered_map<const TimelineClip*, size_t> laneOf;
    for (size_t i = 0; i < spans.size(); ++i) laneOf[spans[i].clip] = lanes[i];
    std::vector<std::unique_ptr<TimelineClip>> kept;
    size_t moved = 0;
    for (auto& clip : own.clips) {
      const auto lane = laneOf.find(clip.get());
      if (lane == laneOf.end() || lane->second == 0) {
        kept.push_back(std::move(clip));
      } else {
        added[lane->second - 1]->clips.push_back(std::move(clip));
        ++moved;
      }
    }
    own.clips = std::move(kept);
    if (extra == 1)
      project.notes.push_back(Ln("%ld clip of “%@” overlapped another once synced: it is on a lane of its own, “%@”.",
                                 "%ld clips of “%@” overlapped others once synced: they are on a lane of their own, "
                                 "“%@”.",
                                 int64_t(moved), int64_t(moved), own.name, added.front()->name));
    else
      project.notes.push_back(L("%ld clips of “%@” overlapped others once synced: they are on lanes of their own, "
                                "“%@” to “%@”.",
                                int64_t(moved), own.name, added.front()->name, added.back()->name));
    for (auto& angle : added) angles.push_back(std::move(angle));
  }
  project.angles = std::move(angles);
  for (size_t i = 0; i < project.angles.size(); ++i) project.angles[i]->id = "angle" + std::to_string(i + 1);
}

}  // namespace corvane
