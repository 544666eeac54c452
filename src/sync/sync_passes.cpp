// The passes of a run (sync_run.h): the clips placed so far laid out as
// each pass's reference, every waiting clip searched where it grew and
// judged by the match verifier, and what each verdict decides recorded in
// the clips' order; when a pass places nothing, the short parts owed to
// clips (parts_schedule.h), then the drift search.
#include <algorithm>
#include <cmath>
#include <memory>
#include <optional>

#include "base/l10n.h"
#include "base/parallel.h"
#include "sync/clip_refiner.h"
#include "sync/drift_search.h"
#include "sync/progress_scale.h"
#include "sync/stage_timer.h"
#include "sync/sync_run.h"

namespace corvane {

namespace {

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
  for (int pass = 1; !plan_.waiting().empty(); ++pass) {
    if (searchAndPlace(pass, plan_.waiting(), false)) continue;
    if (plan_.owing() && payOwedParts(++pass)) continue;
    if (plan_.waiting().empty() || !placeDrifting(++pass)) break;
  }
  outcomes_.leftUnplaced(plan_.waiting());
}

// Searches each waiting clip owed a search of its short parts where it was
// owed one, with its parts. True when that placed at least one clip.
bool Run::payOwedParts(int pass) {
  const std::vector<TimelineClip*> owing = plan_.owingClips();
  return !owing.empty() && searchAndPlace(pass, owing, true);
}

// What one pass works with, clip by clip, as `clips` (waiting, in project
// order): what each was searched against so far, whether its short parts
// are tried, the first clip that plays what it plays (whose verdict is its
// own), its search and the line measured along it once placed.
struct Run::PassWork {
  std::vector<TimelineClip*> clips;
  std::vector<std::optional<PastSearch>> pasts;
  std::vector<char> inParts;
  std::vector<size_t> sharing;
  std::vector<char> madeAhead;  // its search was made while the clips decoded
  std::vector<PastSearch> searches;
  std::vector<std::optional<ClipLine>> lines;
  std::vector<TimelineClip*> placed;
};

// Matches `clips` against the clips placed so far, several at a time
// against the one reference; what each verdict decides is recorded in the
// clips' order. A clip searched in an earlier pass is searched only where
// the reference grew since (grown_search.h): the reference's whole
// transform is made only when some clip needs it. With `owed`, each is
// searched where it was owed a search of its short parts, as though the
// reference had grown there. True when at least one clip was placed.
bool Run::searchAndPlace(int pass, std::vector<TimelineClip*> clips, bool owed) {
  checkStop();
  StageTimer referenceTimer(observer_, SyncStage::reference, pass);
  const std::unique_ptr<PassReference> reference = referenceOfPass();
  referenceTimer.finish();

  StageTimer matchingTimer(observer_, SyncStage::matching, pass);
  PassWork w = prepare(std::move(clips), owed, *reference);
  runInOrder(
      w.clips.size(), workers_, [&](size_t k) { search(w, k, *reference); },
      [&](size_t k) {
        checkStop();
        if (!w.madeAhead[k])  // the decoding said these
          observer_.progress(L("Syncing: %@", w.clips[k]->name),
                             progressAt(SyncStage::matching, plan_.matchingShare(k)));
      },
      [&](size_t k) {
        checkStop();
        if (const size_t j = w.sharing[k]; j != k) w.searches[k] = w.searches[j], w.lines[k] = w.lines[j];
        if (owed) plan_.settleOwed(*w.clips[k]);
        if (judge(pass, *w.clips[k], w.searches[k].verdict, w.lines[k], *reference)) w.placed.push_back(w.clips[k]);
      },
      longestFirst(w.clips));
  matchingTimer.finish();
  // Kept only now: the threads read the past searches while the pass ran.
  plan_.keepSearches(w.clips, std::move(w.searches));
  if (w.placed.empty()) return false;
  plan_.place(w.placed);
  return true;
}

// The reference of the clips placed so far: the one made while the clips
// decoded when it holds them, else made now.
std::unique_ptr<PassReference> Run::referenceOfPass() {
  std::unique_ptr<PassReference> ahead = std::move(ahead_);
  if (ahead && ahead->laidOut == plan_.placed()) return ahead;
  return std::make_unique<PassReference>(plan_.placed(), audio_.seam(), rate_, &plans_, stop_);
}

Run::PassWork Run::prepare(std::vector<TimelineClip*> clips, bool owed, const PassReference& reference) {
  PassWork w;
  w.clips = std::move(clips);
  const size_t n = w.clips.size();
  w.pasts.resize(n), w.madeAhead.resize(n), w.searches.resize(n), w.lines.resize(n);
  std::vector<size_t> samples(n), stretches(n);
  for (size_t k = 0; k < n; ++k) {
    const TimelineClip& clip = *w.clips[k];
    w.pasts[k] = plan_.pastOf(clip, owed, reference.layout, rate_);
    samples[k] = audio_.of(&clip).size();
    stretches[k] = audio_.readerOf(&clip);
    if (const PastSearch* ahead = plan_.aheadOf(clip)) w.searches[k] = *ahead, w.madeAhead[k] = 1;
  }
  w.inParts = owed ? std::vector<char>(n, 1) : plan_.shortPartsWanted(w.clips, samples, w.pasts, reference.layout, rate_);
  w.sharing = firstOfEach(stretches);
  return w;
}

// Clip `k`'s search, on a thread of the pool, unless the decoding made it.
// A long clip's clock is measured now, along it, once its verdict places
// it: its whole's lag is where a drifting clip's smeared peak stands, not
// its start, and the refinement searches far less around a measured clock.
void Run::search(PassWork& w, size_t k, const PassReference& reference) const {
  if (stopped() || w.sharing[k] != k) return;
  const bool longClip = w.clips[k]->duration >= kLineSeconds;
  if (w.madeAhead[k] && !(longClip && w.searches[k].verdict.accepted())) return;
  const ByteBudget::Hold held = searching_.hold(audio_.of(w.clips[k]).size() * sizeof(float), stop_);
  if (!held) return;
  const std::vector<float> samples = audio_.of(w.clips[k]).floats();
  if (!w.madeAhead[k])
    w.searches[k] = reference.search.search(samples, w.pasts[k] ? &*w.pasts[k] : nullptr, w.inParts[k] != 0);
  const Verdict& v = w.searches[k].verdict;
  if (v.accepted() && longClip)
    w.lines[k] = lineAlong(samples, reference.layout, rate_, double(v.match->lag), ClockDrift(),
                           lineReach(samples.size()));
}

// Tells the observer what `verdict` found for `clip` in pass `pass`, and
// has the recorder place the clip when it was accepted (true then), or say
// why not.
bool Run::judge(int pass, TimelineClip& clip, const Verdict& verdict, const std::optional<ClipLine>& line,
                const PassReference& reference) {
  if (!verdict.match) return false;
  const audio::Match& m = *verdict.match;
  outcomes_.matched(clip, m);
  if (verdict.inParts) plan_.partsTried(clip, reference.covered);
  observer_.matchTried(attemptOf(pass, clip, verdict, double(m.lag) / rate_));
  if (!verdict.accepted()) {
    outcomes_.refused(clip, verdict, reference.layout, rate_);
    return false;
  }
  // The line along the clip, when it agrees, puts its start where the
  // whole's smeared peak cannot; its clock is the clip's only when the line
  // establishes it, or every clip refined against this one would carry it.
  const double start = reference.layout.start;
  if (line && std::fabs(line->start - double(m.lag)) <= lineReach(audio_.of(&clip).size()))
    outcomes_.placed(clip, verdict, line->start / rate_ + start,
                     line->clock.establishedBy(line->fit) ? line->clock : ClockDrift());
  else
    outcomes_.placed(clip, verdict, double(m.lag) / rate_ + start, std::nullopt);
  return true;
}

// How far a clip's windows may lie from where its whole's lag puts them:
// the room's paths, and the most a clock can drift over the clip.
double Run::lineReach(size_t samples) const {
  return ClipRefiner::kSearchSeconds * rate_ + ClipRefiner::kMostDrift * double(samples);
}

// The drift search over every waiting clip not yet searched against this
// much reference. True when it placed at least one.
bool Run::placeDrifting(int pass) {
  checkStop();
  StageTimer timer(observer_, SyncStage::matching, pass);
  const ReferenceLayout layout = layOut(plan_.placed(), audio_.seam(), rate_);
  const int64_t coveredNow = covered(layout);
  const std::vector<TimelineClip*> clips = plan_.driftReady(coveredNow);
  if (clips.empty()) return false;
  size_t longest = 0;
  for (const TimelineClip* clip : clips) longest = std::max(longest, audio_.of(clip).size());
  const DriftSearch search(layout, rate_, longest, &plans_, stop_);
  std::vector<std::optional<DriftFind>> found(clips.size());
  std::vector<TimelineClip*> placed;
  runInOrder(
      clips.size(), workers_,
      [&](size_t k) {
        if (stopped()) return;
        const ByteBudget::Hold held = searching_.hold(audio_.of(clips[k]).size() * sizeof(float), stop_);
        if (held) found[k] = search.find(audio_.of(clips[k]).floats(), (clips[k]->position - layout.start) * rate_);
      },
      [&](size_t k) {
        checkStop();
        observer_.progress(L("Syncing, allowing for clock drift: %@", clips[k]->name),
                           progressAt(SyncStage::matching, plan_.matchingShare(k)));
      },
      [&](size_t k) {
        checkStop();
        plan_.driftSearched(*clips[k], coveredNow);
        if (judgeDrifting(pass, *clips[k], found[k], layout)) placed.push_back(clips[k]);
      },
      longestFirst(clips));
  timer.finish();
  if (placed.empty()) return false;
  // Laid out at the reference's clock from now on, so that later passes
  // find the clips that overlap its end where they are.
  for (const TimelineClip* clip : placed) audio_.toReferenceClock(clip, clip->clock);
  plan_.place(placed);
  return true;
}

// What the drift search found for `clip`, told and recorded; true when it
// placed the clip.
bool Run::judgeDrifting(int pass, TimelineClip& clip, const std::optional<DriftFind>& found,
                        const ReferenceLayout& layout) {
  if (!found) return false;
  MatchAttempt attempt = attemptOf(pass, clip, found->verdict, found->line.start / rate_);
  attempt.driftSearched = true;
  observer_.matchTried(attempt);
  outcomes_.placed(clip, found->verdict, found->line.start / rate_ + layout.start, found->line.clock);
  return true;
}

}  // namespace corvane
