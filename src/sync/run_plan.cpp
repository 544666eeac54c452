/*
 * Keeps the state of a matching run: the clips that have a place, those still waiting, and what
 * earlier searches covered. start must come first, as the share and the look-ahead both count on
 * the anchor heading placed_. Searches are stored by keepSearches and handed back by pastOf until
 * place moves their clip out of the waiting list. Their coverage is held in timeline seconds,
 * because sample 0 moves when a clip lands before the current start.
 */
#include "sync/run_plan.h"

#include <algorithm>
#include <unordered_set>

#include "model/timeline.h"

namespace corvane {

// The longest usable clip wins and the earlier one on a tie; null when none qualifies.
TimelineClip* anchorOf(const Angle& reference) {
  TimelineClip* anchor = nullptr;
  for (const auto& clip : reference.clips)
    if (clip->asset.url && !clip->problem && (!anchor || clip->duration > anchor->duration)) anchor = clip.get();
  return anchor;
}

Stretches stretchOf(const TimelineClip& clip) { return {{clip.position, clip.position + clip.duration}}; }

bool partsNearAnchor(const TimelineClip& clip, const TimelineClip& anchor) {
  return RoughPlaces().near(clip, stretchOf(anchor));
}

void RunPlan::start(TimelineClip* anchor, const std::vector<TimelineClip*>& clips) {
  placed_ = {anchor};
  for (TimelineClip* clip : clips)
    if (clip != anchor && !clip->synced && !clip->problem) waiting_.push_back(clip);
  waitingAtStart_ = waiting_.size();
}

double RunPlan::matchingShare(size_t k) const {
  // The anchor is discounted: with 4 clips waiting at the start, 3 in placed_ and k at 1, the
  // share is 3/4. The max avoids dividing by zero when nothing waited.
  return double(placed_.size() - 1 + k) / double(std::max<size_t>(1, waitingAtStart_));
}

void RunPlan::searchedAhead(const TimelineClip& clip, PastSearch search, size_t samples) {
  // A clip not near the anchor is still owed its short parts over the anchor's stretch.
  if (!partsNearAnchor(clip, *placed_.front())) parts_.owe(clip, samples, stretchOf(*placed_.front()));
  ahead_[&clip] = std::move(search);
}

const PastSearch* RunPlan::aheadOf(const TimelineClip& clip) const {
  const auto it = ahead_.find(&clip);
  return it == ahead_.end() ? nullptr : &it->second;
}

std::optional<PastSearch> RunPlan::pastOf(const TimelineClip& clip, bool owed, const ReferenceLayout& layout,
                                          double rate) const {
  const auto it = searched_.find(&clip);
  if (it == searched_.end()) return std::nullopt;
  PastSearch past = it->second;
  if (owed) {
    // Owed stretches are taken out of the covered ones, so they count as unsearched. Only the copy
    // changes.
    const Spans covered = spansOf(past.covered, layout, rate);
    past.covered = stretchesOf(grownSince(covered, merged(spansOf(parts_.owed(clip), layout, rate))), layout, rate);
  }
  return past;
}

std::vector<char> RunPlan::shortPartsWanted(const std::vector<TimelineClip*>& clips,
                                            const std::vector<size_t>& samples,
                                            const std::vector<std::optional<PastSearch>>& pasts,
                                            const ReferenceLayout& layout, double rate) {
  const RoughPlaces rough(placed_);
  const Spans now = coverage(layout);
  const int64_t coveredNow = covered(layout);
  std::vector<char> wanted(clips.size());
  for (size_t k = 0; k < clips.size(); ++k) {
    // For a clip with no past search, the whole present coverage is new.
    const Spans grown = pasts[k] ? grownSince(now, spansOf(pasts[k]->covered, layout, rate)) : now;
    wanted[k] = parts_.wanted(*clips[k], samples[k], rough, stretchesOf(grown, layout, rate), coveredNow);
  }
  return wanted;
}

void RunPlan::keepSearches(const std::vector<TimelineClip*>& clips, std::vector<PastSearch> searches) {
  // searches runs parallel to clips. Clearing ahead_ afterwards invalidates pointers that aheadOf
  // returned.
  for (size_t k = 0; k < clips.size(); ++k) searched_[clips[k]] = std::move(searches[k]);
  ahead_.clear();
}

std::vector<TimelineClip*> RunPlan::owingClips() const {
  std::vector<TimelineClip*> owing;
  for (TimelineClip* clip : waiting_)
    if (!parts_.owed(*clip).empty()) owing.push_back(clip);
  return owing;
}

std::vector<TimelineClip*> RunPlan::driftReady(int64_t covered) const {
  std::vector<TimelineClip*> ready;
  for (TimelineClip* clip : waiting_) {
    const auto last = driftCovered_.find(clip);
    // A clip with a recorded coverage returns only once it is exceeded: after 500, another 500 is
    // skipped and 501 passes.
    if (last != driftCovered_.end() && last->second >= covered) continue;
    if (clip->candidates.size() >= 2) continue;
    ready.push_back(clip);
  }
  return ready;
}

// A clip must not be placed twice, or placed_ would count it again and matchingShare would run too
// high.
void RunPlan::place(const std::vector<TimelineClip*>& clips) {
  const std::unordered_set<const TimelineClip*> now(clips.begin(), clips.end());
  std::erase_if(waiting_, [&](const TimelineClip* clip) { return now.count(clip) != 0; });
  for (TimelineClip* clip : clips) searched_.erase(clip), parts_.settle(*clip);
  placed_.insert(placed_.end(), clips.begin(), clips.end());
}

}  // namespace corvane
