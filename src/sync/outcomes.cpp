/*
 * Turns the verdicts reached by matching into fields on each clip and localised lines in the
 * project's notes. A clip's score and ratio come from matched() or placed(), while refused()
 * writes only candidates and a reason, so the figures of a refused match must be recorded
 * separately. Once a clip is placed, refined() may replace its position, clock and drift and can
 * lower its confidence but not raise it. conformReference() stores the reference's lane, which
 * noteDrift() later reads, so the two must run in that order for the reference's clips to be
 * skipped.
 */
#include "sync/outcomes.h"

#include <algorithm>
#include <cmath>

#include "base/l10n.h"
#include "model/timecode.h"
#include "sync/clip_refiner.h"
#include "sync/odd_clock.h"
#include "sync/sync_result.h"

namespace corvane {

// The first test that holds gives the reason, so their order decides what is reported when several
// apply. `verdict.match` must be set, as it is dereferenced unchecked.
ConfidenceReason mediumBecause(const Verdict& verdict) {
  const audio::Match& m = *verdict.match;
  if (verdict.inParts) return ConfidenceReason::shortParts;
  if (verdict.wholeOnly) return ConfidenceReason::shortClip;
  if (verdict.overRival) return ConfidenceReason::rival;
  if (verdict.amongPaths) return ConfidenceReason::amongEchoes;
  // Passing the gate is not enough for high confidence: with a minimum score of 12, a score of 20
  // is still under 24 and gives nearGate.
  if (m.score < 2 * MatchVerifier::kMinScore || m.ratio < 1.5f) return ConfidenceReason::nearGate;
  // A single part that agrees is not enough either: at least two must have been tried, and all of
  // them must agree.
  if (verdict.check.tried < 2 || verdict.check.agreeing != verdict.check.tried) return ConfidenceReason::partsDisagree;
  return ConfidenceReason::none;
}

Confidence confidenceOf(const Verdict& verdict) {
  return mediumBecause(verdict) == ConfidenceReason::none ? Confidence::high : Confidence::medium;
}

void Outcomes::anchored(TimelineClip& clip) {
  clip.synced = true;
  clip.confidence = Confidence::high;
  clip.confidenceReason = ConfidenceReason::none;
  clip.isReference = true;
}

void Outcomes::matched(TimelineClip& clip, const audio::Match& match) {
  clip.score = match.score;
  clip.ratio = match.ratio;
}

void Outcomes::refused(TimelineClip& clip, const Verdict& verdict, const ReferenceLayout& layout, double rate) {
  const audio::Match& m = *verdict.match;
  // Turns a lag into timeline seconds: lag 5000 at a rate of 1000, with a layout starting at 10 s,
  // gives 15 s.
  auto at = [&](int64_t lag) { return double(lag) / rate + layout.start; };
  clip.candidates.clear();
  clip.problem.reset();
  clip.refusal.reset();
  // Repeats are handled before the gates, so a clip heard in several places gets a `problem` and
  // no `refusal`, even if its score or ratio would also fail.
  if (verdict.repeats.size() >= 2) {
    const Timecode& tc = project_.timecode;
    for (int64_t lag : verdict.repeats) clip.candidates.push_back(at(lag));
    // The message names only the first two places; `candidates` holds them all.
    clip.problem = L("its sound occurs more than once in the reference: at %@ and %@",
                     timecodeText(clip.candidates[0], tc), timecodeText(clip.candidates[1], tc));
    return;
  }
  clip.candidates.push_back(at(m.lag));
  // Score, then ratio, then length, then parts: the last branch is reached only when some parts
  // were tried, so its counts never read "0 of its 0".
  if (m.score < MatchVerifier::kMinScore)
    clip.refusal = L("its match is too weak (score %.1f, below %.0f)", double(m.score),
                     double(MatchVerifier::kMinScore));
  else if (m.ratio < MatchVerifier::kMinRatio)
    clip.refusal = L("another place matches almost as well (ratio %.2f, below %.1f)", double(m.ratio),
                     double(MatchVerifier::kMinRatio));
  else if (verdict.tooShort && clip.duration < MatchVerifier::kShortestClipSeconds)
    clip.refusal = L("too short to place by its sound (under %.1f s)", MatchVerifier::kShortestClipSeconds);
  else if (verdict.tooShort || verdict.check.tried == 0)
    clip.refusal = L("too short for its match to stand clear of chance: unrelated sound of its length matches as well");
  else
    clip.refusal = L("%ld of its %ld parts found it there", long(verdict.check.agreeing), long(verdict.check.tried));
}

void Outcomes::placed(TimelineClip& clip, const Verdict& verdict, double position,
                      const std::optional<ClockDrift>& clock) {
  clip.score = verdict.match->score;
  clip.ratio = verdict.match->ratio;
  clip.position = position;
  // Without a measured clock the clip keeps the one it had.
  if (clock) clip.clock = *clock;
  clip.synced = true;
  clip.confidenceReason = mediumBecause(verdict);
  clip.confidence = clip.confidenceReason == ConfidenceReason::none ? Confidence::high : Confidence::medium;
  clip.problem.reset();
  clip.candidates.clear();
  clip.refusal.reset();
}

void Outcomes::leftUnplaced(const std::vector<TimelineClip*>& clips) {
  // A `refusal` does not count as a problem: a clip refused for a weak match gets this general
  // text and keeps its specific refusal beside it.
  for (TimelineClip* clip : clips)
    if (!clip->problem) clip->problem = L("no reliable audio match");
}

void Outcomes::refined(TimelineClip& clip, const RefinedPlace& place) {
  clip.position = place.position;
  clip.clock = place.clock;
  // Overwritten even when empty, so an earlier drift does not outlive a refinement that found
  // none.
  clip.drift = place.drift;
  // The first reason found stands: what the match was decided on, then
  // what the refinement found.
  const ConfidenceReason why = place.amongEchoes      ? ConfidenceReason::amongEchoes
                               : !place.agreed        ? ConfidenceReason::windowsDisagree
                               : place.driftUnsure    ? ConfidenceReason::driftUnsure
                               : place.throughMedium  ? ConfidenceReason::throughMedium
                                                      : ConfidenceReason::none;
  // A clip already at medium keeps the reason it has.
  if (why != ConfidenceReason::none && clip.confidence == Confidence::high)
    clip.confidence = Confidence::medium, clip.confidenceReason = why;
}

void Outcomes::conformReference(const std::vector<TimelineClip*>& placed, const ClockDrift& cameras,
                                int referenceLane) {
  // `placed` must not be empty. The origin is copied before the loop, which moves the anchor
  // itself; every clip has to be converted about the same point.
  const double origin = placed.front()->position, frame = project_.frameDuration.seconds();
  for (TimelineClip* clip : placed) {
    const InCamerasTime moved = inCamerasTime(*clip, origin, cameras, frame);
    clip->position = moved.position;
    clip->clock = moved.clock;
    clip->drift = moved.drift;
  }
  conformedLane_ = referenceLane;
  remark(L("Every camera's clock runs %.0f ppm off the reference's: the reference's clips are conformed to the "
           "cameras, and the pictures keep their speed.",
           cameras.ppm()));
}

// A drift worth a remark is said lane by lane: the editor sees the clip go
// out of sync towards its end unless its speed is corrected. The
// reference's clips, once conformed, are said by the remark that says so,
// for them all.
void Outcomes::noteDrift(const std::vector<const TimelineClip*>& clips, const std::vector<Document>& documents) {
  const double frame = project_.frameDuration.seconds();
  // Until a reference has been conformed `conformedLane_` is empty and differs from every lane, so
  // no clip is skipped for its lane.
  for (const TimelineClip* clip : clips)
    if (clip->drift && clip->drift->worthRemark(clip->duration, frame) && clip->lane != conformedLane_)
      remark(driftNote(*clip, documents));
}

}  // namespace corvane
