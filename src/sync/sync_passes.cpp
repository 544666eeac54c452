// The passes of a run (sync_run.h): the clips placed so far laid out as
// each pass's reference, every waiting clip searched where it grew and
// judged by the match verifier, and what each verdict decides applied in
// the clips' order; when a pass places nothing, the short parts owed to
// clips (parts_schedule.h), then the drift search.
#include <algorithm>
#include <cmath>
#include <memory>
#include <optional>
#include <unordered_map>
#include <unordered_set>

#include "base/l10n.h"
#include "base/parallel.h"
#include "fcpxml/timecode.h"
#include "sync/clip_refiner.h"
#include "sync/drift_search.h"
#include "sync/grown_search.h"
#include "sync/progress_scale.h"
#include "sync/reference_transforms.h"
#include "sync/stage_timer.h"
#include "sync/sync_run.h"

namespace corvane {

namespace {

// Clear of the gate by a margin chance peaks never reach, in every part:
// high, unless the refinement's windows disagree later.
Confidence confidenceOf(const Verdict& verdict) {
  const audio::Match& m = *verdict.match;
  const bool clear = !verdict.inParts && m.score >= 2 * MatchVerifier::kMinScore && m.ratio >= 1.5f &&
                     verdict.check.tried >= 2 && verdict.check.agreeing == verdict.check.tried;
  return clear ? Confidence::high : Confidence::medium;
}

// What a verdict on `clip` tells the observer, its lag in seconds.
MatchAttempt attemptOf(int pass, const TimelineClip& clip, const Verdict& verdict, double lag) {
  const audio::Match& m = *verdict.match;
  MatchAttempt attempt{pass, &clip, lag, m.score, m.ratio, verdict.accepted()};
  attempt.partsTried = verdict.check.tried;
  attempt.partsAgreeing = verdict.check.agreeing;
  attempt.partScore = verdict.check.score;
  attempt.inParts = verdict.inParts;
  return attempt;
}

}  // namespace

// Passes go on while some clip waits and the last pass placed something:
// each placed clip adds its audio to the reference of the next pass. No
// fixed number of passes bounds them, since a clip may be reachable only
// through a chain of others; each pass places one clip at least, so there
// are never more passes than clips.
//
// When a pass places nothing, the clips left are first searched with their
// short parts where the passes did not try them (parts_schedule.h), then
// once more at every speed a clock can have (DriftSearch): that costs far
// more than a pass, and only a clip whose clock runs well off the
// reference's needs it. What either places lets the passes go on.
void Run::placeAll() {
  for (int pass = 1; !pending_.empty(); ++pass) {
    if (placePass(pass)) continue;
    if (parts_.owing() && payOwedParts(++pass)) continue;
    if (pending_.empty() || !placeDrifting(++pass)) break;
  }
  for (TimelineClip* clip : pending_)
    if (!clip->problem) clip->problem = L("no reliable audio match");
}

// Matches every pending clip against the clips placed so far. True when the
// pass placed at least one clip.
bool Run::placePass(int pass) { return searchAndPlace(pass, pending_, false); }

// Searches each pending clip owed a search of its short parts where it was
// owed one, with its parts. True when that placed at least one clip.
bool Run::payOwedParts(int pass) {
  std::vector<TimelineClip*> owing;
  for (TimelineClip* clip : pending_)
    if (!parts_.owed(*clip).empty()) owing.push_back(clip);
  return !owing.empty() && searchAndPlace(pass, owing, true);
}

// Matches `clips` (pending, in project order) against the clips placed so
// far, several at a time against the one reference; what each verdict
// decides is applied in the clips' order. A clip searched in an earlier
// pass is searched only where the reference grew since (grown_search.h):
// the reference's whole transform is made only when some clip needs it.
// With `owed`, each is searched where it was owed a search of its short
// parts, as though the reference had grown there. True when at least one
// clip was placed.
bool Run::searchAndPlace(int pass, std::vector<TimelineClip*> clips, bool owed) {
  checkStop();
  StageTimer referenceTimer(observer_, SyncStage::reference, pass);
  const ReferenceLayout layout = layOut(placed_, samplesSeam(), rate_);
  // The first pass's transforms were made while clips decoded, when they
  // hold this reference.
  std::unique_ptr<FirstPass> first = std::move(first_);
  if (!(pass == 1 && first && placed_.size() == 1 && placed_.front() == first->anchor)) first.reset();
  std::optional<ReferenceTransforms> own;
  const ReferenceTransforms& transforms = first ? *first->transforms : own.emplace(layout, rate_, &plans_, stop_);
  const GrownSearch search(
      layout, rate_, [&](size_t length) -> const MatchVerifier& { return transforms.verifierFor(length); }, &plans_,
      stop_);
  referenceTimer.finish();

  StageTimer matchingTimer(observer_, SyncStage::matching, pass);
  // Each clip's search, its verdict among it.
  std::vector<PastSearch> searches(clips.size());
  const bool tried = pass == 1 && !firstTries_.empty() &&
                     std::all_of(clips.begin(), clips.end(), [&](auto* c) { return firstTries_[indexOf(c)]; });
  const int64_t coveredNow = covered(layout);
  if (tried) {
    const Spans covered = coverage(layout);
    for (size_t k = 0; k < clips.size(); ++k) {
      const size_t i = indexOf(clips[k]);
      searches[k] = PastSearch::of(layout, covered, rate_, *firstTries_[i]);
      if (!nearAnchor_[i]) parts_.owe(*clips[k], samples_[i]->size(), anchorStretch(placed_.front()));
    }
  }
  firstTries_.clear();
  // What each clip was searched against so far; for a clip owed a search,
  // less what it is owed.
  std::vector<std::optional<PastSearch>> pasts(clips.size());
  for (size_t k = 0; k < clips.size(); ++k)
    if (const auto past = searched_.find(clips[k]); past != searched_.end()) {
      pasts[k] = past->second;
      if (owed) {
        const Spans covered = spansOf(past->second.covered, layout, rate_);
        pasts[k]->covered =
            stretchesOf(grownSince(covered, merged(spansOf(parts_.owed(*clips[k]), layout, rate_))), layout, rate_);
      }
    }
  const std::vector<char> inParts =
      owed ? std::vector<char>(clips.size(), 1) : shortPartsWanted(clips, pasts, layout, coveredNow);
  const size_t placedBefore = placed_.size() - 1;  // clips placed in earlier passes
  const double total = double(std::max<size_t>(1, pendingAtStart_));
  std::vector<TimelineClip*> newlyPlaced;
  std::vector<std::optional<ClipLine>> lines(clips.size());
  // A clip that plays what an earlier one plays takes its verdict.
  std::vector<size_t> sharing(clips.size());
  {
    std::unordered_map<size_t, size_t> first;
    for (size_t k = 0; k < clips.size(); ++k) sharing[k] = first.try_emplace(sameAs_[indexOf(clips[k])], k).first->second;
  }
  runInOrder(
      clips.size(), workers_,
      [&](size_t k) {
        if (stopped() || sharing[k] != k) return;
        const std::vector<float> samples = samplesOf(clips[k]).floats();
        if (!tried) searches[k] = search.search(samples, pasts[k] ? &*pasts[k] : nullptr, inParts[k] != 0);
        // A long clip's clock is measured now, along it: its whole's lag is
        // where a drifting clip's smeared peak stands, not its start, and
        // the refinement searches far less around a measured clock.
        const Verdict& v = searches[k].verdict;
        if (v.accepted() && clips[k]->duration >= kLineSeconds)
          lines[k] = lineAlong(samples, layout, rate_, double(v.match->lag), 0, lineReach(samples.size()));
      },
      [&](size_t k) {
        checkStop();
        if (!tried)  // the decoding said these
          observer_.progress(L("Syncing: %@", clips[k]->name),
                             progressAt(SyncStage::matching, double(placedBefore + k) / total));
      },
      [&](size_t k) {
        checkStop();
        if (const size_t j = sharing[k]; j != k) searches[k] = searches[j], lines[k] = lines[j];
        if (owed) parts_.settle(*clips[k]);
        if (apply(pass, *clips[k], searches[k].verdict, lines[k], layout, coveredNow)) newlyPlaced.push_back(clips[k]);
      },
      longestFirst(clips));
  matchingTimer.finish();
  // Kept only now: the threads read the past searches while the pass ran.
  for (size_t k = 0; k < clips.size(); ++k) searched_[clips[k]] = std::move(searches[k]);
  if (newlyPlaced.empty()) return false;
  const std::unordered_set<const TimelineClip*> placedNow(newlyPlaced.begin(), newlyPlaced.end());
  std::erase_if(pending_, [&](const TimelineClip* clip) { return placedNow.count(clip) != 0; });
  for (TimelineClip* clip : newlyPlaced) searched_.erase(clip), parts_.settle(*clip);
  placed_.insert(placed_.end(), newlyPlaced.begin(), newlyPlaced.end());
  return true;
}

// Which of `clips` a pass tries the short parts of if their whole misses
// the gate (parts_schedule.h), given what each was searched against
// (`pasts`): where the reference grew since, as the search itself
// (grown_search.h) finds it.
std::vector<char> Run::shortPartsWanted(const std::vector<TimelineClip*>& clips,
                                        const std::vector<std::optional<PastSearch>>& pasts,
                                        const ReferenceLayout& layout, int64_t coveredNow) {
  const RoughPlaces rough(placed_);
  const Spans now = coverage(layout);
  std::vector<char> wanted(clips.size());
  for (size_t k = 0; k < clips.size(); ++k) {
    const Spans grown = pasts[k] ? grownSince(now, spansOf(pasts[k]->covered, layout, rate_)) : now;
    wanted[k] = parts_.wanted(*clips[k], samplesOf(clips[k]).size(), rough, stretchesOf(grown, layout, rate_), coveredNow);
  }
  return wanted;
}

// The drift search over every pending clip not yet searched against this
// much reference. True when it placed at least one.
bool Run::placeDrifting(int pass) {
  checkStop();
  StageTimer timer(observer_, SyncStage::matching, pass);
  const ReferenceLayout layout = layOut(placed_, samplesSeam(), rate_);
  const int64_t coveredNow = covered(layout);
  std::vector<TimelineClip*> searched;
  size_t longest = 0;
  for (TimelineClip* clip : pending_) {
    const auto last = driftCovered_.find(clip);
    if (last != driftCovered_.end() && last->second >= coveredNow) continue;
    if (clip->candidates.size() >= 2) continue;  // its sound repeats: no speed makes it one place
    searched.push_back(clip);
    longest = std::max(longest, samplesOf(clip).size());
  }
  if (searched.empty()) return false;
  const DriftSearch search(layout, rate_, longest, &plans_, stop_);
  const double total = double(std::max<size_t>(1, pendingAtStart_));
  std::vector<std::optional<DriftFind>> found(searched.size());
  std::vector<TimelineClip*> newlyPlaced;
  runInOrder(
      searched.size(), workers_,
      [&](size_t k) {
        if (!stopped())
          found[k] = search.find(samplesOf(searched[k]).floats(), (searched[k]->position - layout.start) * rate_);
      },
      [&](size_t k) {
        checkStop();
        observer_.progress(L("Syncing, allowing for clock drift: %@", searched[k]->name),
                           progressAt(SyncStage::matching, double(placed_.size() - 1 + k) / total));
      },
      [&](size_t k) {
        checkStop();
        TimelineClip& clip = *searched[k];
        driftCovered_[&clip] = coveredNow;
        if (!found[k]) return;
        const DriftFind& f = *found[k];
        MatchAttempt attempt = attemptOf(pass, clip, f.verdict, f.line.start / rate_);
        attempt.driftSearched = true;
        observer_.matchTried(attempt);
        place(clip, f.verdict, f.line.start, f.line.ppm, layout);
        newlyPlaced.push_back(&clip);
      },
      longestFirst(searched));
  timer.finish();
  if (newlyPlaced.empty()) return false;
  // Laid out at the reference's clock from now on, so that later passes
  // find the clips that overlap its end where they are.
  for (TimelineClip* clip : newlyPlaced) {
    std::shared_ptr<const KeptAudio>& samples = samples_[indexOf(clip)];
    const double slope = 1 - clip->clockPpm * 1e-6;
    samples = std::make_shared<const KeptAudio>(
        atReferenceClock(samples->floats(), 0, size_t(double(samples->size()) * slope), slope));
    pending_.erase(std::find(pending_.begin(), pending_.end(), clip));
    searched_.erase(clip);
  }
  placed_.insert(placed_.end(), newlyPlaced.begin(), newlyPlaced.end());
  return true;
}

bool Run::apply(int pass, TimelineClip& clip, const Verdict& verdict, const std::optional<ClipLine>& line,
                const ReferenceLayout& layout, int64_t coveredNow) {
  if (!verdict.match) return false;
  const audio::Match& m = *verdict.match;
  clip.score = m.score;
  clip.ratio = m.ratio;
  if (verdict.inParts) parts_.tried(clip, coveredNow);
  observer_.matchTried(attemptOf(pass, clip, verdict, double(m.lag) / rate_));
  if (!verdict.accepted()) {
    noteRefusal(clip, verdict, layout);
    return false;
  }
  // The line along the clip, when it agrees, puts its start where the
  // whole's smeared peak cannot.
  if (line && std::fabs(line->start - double(m.lag)) <= lineReach(samplesOf(&clip).size()))
    place(clip, verdict, line->start, line->ppm, layout);
  else
    place(clip, verdict, double(m.lag), std::nullopt, layout);
  return true;
}

// Places `clip` with its first sample at reference sample `start` of
// `layout`, its clock `ppm` off the reference's when measured.
void Run::place(TimelineClip& clip, const Verdict& verdict, double start, std::optional<double> ppm,
                const ReferenceLayout& layout) const {
  clip.score = verdict.match->score;
  clip.ratio = verdict.match->ratio;
  clip.position = start / rate_ + layout.start;
  if (ppm) clip.clockPpm = *ppm;
  clip.synced = true;
  clip.confidence = confidenceOf(verdict);
  clip.problem.reset();
  clip.candidates.clear();
  clip.refusal.reset();
}

// How far a clip's windows may lie from where its whole's lag puts them:
// the room's paths, and the most a clock can drift over the clip.
double Run::lineReach(size_t samples) const {
  return ClipRefiner::kSearchSeconds * rate_ + ClipRefiner::kMostDrift * double(samples);
}

// What the editor is told of a clip `verdict` did not place: every place
// its sound occurs, when more than one; else its best place and why it was
// not taken. The pass's last word on it stands.
void Run::noteRefusal(TimelineClip& clip, const Verdict& verdict, const ReferenceLayout& layout) const {
  const audio::Match& m = *verdict.match;
  auto at = [&](int64_t lag) { return double(lag) / rate_ + layout.start; };
  clip.candidates.clear();
  clip.problem.reset();
  clip.refusal.reset();
  if (verdict.repeats.size() >= 2) {
    const Timecode tc = timecodeOf(project_);
    for (int64_t lag : verdict.repeats) clip.candidates.push_back(at(lag));
    clip.problem = L("its sound occurs more than once in the reference: at %@ and %@",
                     timecodeText(clip.candidates[0], tc), timecodeText(clip.candidates[1], tc));
    return;
  }
  clip.candidates.push_back(at(m.lag));
  if (m.score < MatchVerifier::kMinScore)
    clip.refusal = L("its match is too weak (score %.1f, below %.0f)", double(m.score),
                     double(MatchVerifier::kMinScore));
  else if (m.ratio < MatchVerifier::kMinRatio)
    clip.refusal = L("another place matches almost as well (ratio %.2f, below %.1f)", double(m.ratio),
                     double(MatchVerifier::kMinRatio));
  else
    clip.refusal = L("%ld of its %ld parts found it there", long(verdict.check.agreeing), long(verdict.check.tried));
}

}  // namespace corvane
