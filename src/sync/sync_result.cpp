/*
 * Turns the outcome of a sync run, as recorded on the project's clips and in the documents made,
 * into counts, lists and sentences. The code here reads clips and documents without changing them,
 * so its results are right once the run has filled those in. What became of a drift starts in
 * correctionsOf, which gathers each document's verdict on a clip; driftCorrected and driftNote
 * then judge or word those verdicts. statusText joins the shift, the drift and the reason for a
 * failure into one status. User-facing text goes through L(), while the JSON words stay in plain
 * English.
 */
#include "sync/sync_result.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "base/l10n.h"
#include "base/numeric.h"

namespace corvane {

// The pointer leads into `documents`, so it dangles once that vector grows, is reassigned or dies
// with the result. With two documents of one format, the first is given.
const Document* SyncResult::document(DocumentFormat format) const {
  for (const Document& d : documents)
    if (d.format == format) return &d;
  return nullptr;
}

// `project` must be set: it is dereferenced without a test, here and in the two methods below.
// Reference clips are left out as a whole, not just the anchor.
int SyncResult::syncedCount() const {
  int count = 0;
  for (const auto& angle : project->angles)
    for (const auto& clip : angle->clips)
      if (clip->synced && !clip->isReference && !clip->placedByHand) ++count;
  return count;
}

int SyncResult::placedByHandCount() const {
  int count = 0;
  for (const auto& angle : project->angles)
    for (const auto& clip : angle->clips)
      if (clip->placedByHand) ++count;
  return count;
}

// The pointers are borrowed from the project, which must outlive their use. The test is `synced`
// alone, the same one statusText makes before it words a clip as not aligned.
std::vector<const TimelineClip*> SyncResult::failed() const {
  std::vector<const TimelineClip*> out;
  for (const auto& angle : project->angles)
    for (const auto& clip : angle->clips)
      if (!clip->synced) out.push_back(clip.get());
  return out;
}

std::optional<double> driftAtEnd(const TimelineClip& clip) {
  if (!clip.drift) return std::nullopt;
  return clip.drift->atEnd(clip.duration);
}

// The sign is dropped before rounding: an end off by -0.0236 s gives 24, as does +0.0236 s. The
// direction is left to the ppm figure printed beside it.
long driftAtEndMs(const TimelineClip& clip) {
  return clip.drift ? std::lround(std::fabs(clip.drift->atEnd(clip.duration)) * 1000) : 0;
}

// No value covers two different cases, corrected and not asked for, so a caller that must tell
// them apart has to test `correction` itself, as driftNote does. `format` matters for `unwritable`
// alone.
std::optional<std::string> whyDriftNotCorrected(Correction correction, DocumentFormat format) {
  switch (correction) {
    case Correction::notAsked:
    case Correction::corrected: return std::nullopt;
    case Correction::alreadyRetimed: return L("it already has a speed change in the project");
    case Correction::unwritable:
      if (format != DocumentFormat::fcpxml) return L("its corrected speed is past what MLT plays");
      return L("its corrected times are too large to write");
  }
  return std::nullopt;
}

// Clips are matched by address, so `clip` must be the project's own object: a copy with equal
// fields finds nothing.
std::vector<std::pair<DocumentFormat, Correction>> correctionsOf(const TimelineClip& clip,
                                                                 const std::vector<Document>& documents) {
  std::vector<std::pair<DocumentFormat, Correction>> found;
  for (const Document& d : documents)
    for (const DriftCorrection& c : d.corrections)
      if (c.clip == &clip) {
        found.emplace_back(d.format, c.correction);
        // One verdict per document is enough, so the search moves on to the next document. One
        // that does not hold the clip adds no entry, and the result can be shorter than
        // `documents`.
        break;
      }
  return found;
}

bool driftCorrected(const TimelineClip& clip, const std::vector<Document>& documents) {
  const auto corrections = correctionsOf(clip, documents);
  // all_of is true of an empty range, so without the first test a clip held by no document would
  // count as corrected.
  return !corrections.empty() && std::all_of(corrections.begin(), corrections.end(), [](const auto& c) {
    return c.second == Correction::corrected;
  });
}

namespace {

// The format's name as the sentences about drift say it: "MLT" and "FCPXML"
// are the same in every language, a Kdenlive project is not.
std::string formatName(DocumentFormat format) {
  switch (format) {
    case DocumentFormat::mlt: return "MLT";
    case DocumentFormat::kdenlive: return L("Kdenlive project");
    case DocumentFormat::fcpxml: break;
  }
  return "FCPXML";
}

}  // namespace

// The clip must have a measured drift: it is dereferenced at once, so callers test `clip.drift`
// first.
std::string driftNote(const TimelineClip& clip, const std::vector<Document>& documents) {
  const double ppm = clip.drift->ppm();
  const long ms = driftAtEndMs(clip);
  const auto corrections = correctionsOf(clip, documents);
  // With no entries the lambda never runs, so front() is not called on an empty vector and `agree`
  // is true. When it is false, there are at least two entries.
  const bool agree = std::all_of(corrections.begin(), corrections.end(),
                                 [&](const auto& c) { return c.second == corrections.front().second; });
  if (!agree) {
    // The writers have rules of their own (the FCPXML's times must fit its
    // fractions, the MLT's speed what MLT plays): each document is named.
    std::string corrected, not_;
    for (const auto& [format, correction] : corrections) {
      if (correction == Correction::corrected) {
        corrected += (corrected.empty() ? "" : ", ") + formatName(format);
      } else {
        // In this branch a missing reason means the correction was not asked for, and the document
        // is then named without one.
        const std::optional<std::string> why = whyDriftNotCorrected(correction, format);
        const std::string part = why ? L("not in the %@, as %@", formatName(format), *why)
                                     : L("not in the %@", formatName(format));
        not_ += (not_.empty() ? "" : "; ") + part;
      }
    }
    return L("“%@” drifts %.0f ppm against the reference (%ld ms by its end): its speed is corrected in the %@, %@.",
             clip.name, ppm, ms, corrected, not_);
  }
  const Correction correction = corrections.empty() ? Correction::notAsked : corrections.front().second;
  // Without entries the format is a mere filler: the correction is then `notAsked`, for which
  // whyDriftNotCorrected gives nothing whatever the format, and the plain last sentence is used.
  const DocumentFormat format = corrections.empty() ? DocumentFormat::fcpxml : corrections.front().first;
  if (correction == Correction::corrected)
    return L("“%@” drifts %.0f ppm against the reference (%ld ms by its end): its speed is corrected.", clip.name, ppm,
             ms);
  if (std::optional<std::string> why = whyDriftNotCorrected(correction, format))
    return L("“%@” drifts %.0f ppm against the reference (%ld ms by its end): not corrected, as %@.", clip.name, ppm,
             ms, *why);
  return L("“%@” drifts %.0f ppm against the reference (%ld ms by its end).", clip.name, ppm, ms);
}

std::string whyNotAligned(const TimelineClip& clip) { return clip.problem ? *clip.problem : L("not aligned"); }

const char* confidenceWord(const TimelineClip& clip) {
  // An unplaced clip or one placed by hand reads as low, whatever its `confidence` field holds.
  // confidenceText makes the same choice, and the two must stay in step.
  switch (clip.synced && !clip.placedByHand ? clip.confidence : Confidence::low) {
    case Confidence::high: return "high";
    case Confidence::medium: return "medium";
    case Confidence::low: break;
  }
  return "low";
}

namespace {

// Why `clip` is of medium confidence, in English or in the user's words.
std::optional<std::string> reasonOf(const TimelineClip& clip, bool localised) {
  if (!clip.synced || clip.isReference || clip.placedByHand || clip.confidence != Confidence::medium)
    return std::nullopt;
  // Both wordings are built before one is picked. Each reason is written twice below, and the two
  // texts must be changed together or the JSON and the user's words drift apart.
  const auto say = [&](const char* english, const std::string& translated) {
    return std::optional<std::string>(localised ? translated : std::string(english));
  };
  switch (clip.confidenceReason) {
    case ConfidenceReason::none: break;
    case ConfidenceReason::shortClip: return say("a short clip, matched whole only", L("a short clip, matched whole only"));
    case ConfidenceReason::amongEchoes: return say("a reverberant room, its direct sound taken among the room's echoes", L("a reverberant room, its direct sound taken among the room's echoes"));
    case ConfidenceReason::rival: return say("another place matched almost as well, its parts found this one", L("another place matched almost as well, its parts found this one"));
    case ConfidenceReason::driftUnsure: return say("its clock's drift could not be established, placed as on time", L("its clock's drift could not be established, placed as on time"));
    case ConfidenceReason::windowsDisagree: return say("its fine alignment did not agree along the clip", L("its fine alignment did not agree along the clip"));
    case ConfidenceReason::nearGate: return say("its match only just clears what chance reaches", L("its match only just clears what chance reaches"));
    case ConfidenceReason::partsDisagree: return say("not every part of it matched there", L("not every part of it matched there"));
    case ConfidenceReason::shortParts: return say("placed by short parts, its clock drifting", L("placed by short parts, its clock drifting"));
    case ConfidenceReason::throughMedium: return say("placed through a clip of medium confidence", L("placed through a clip of medium confidence"));
  }
  return std::nullopt;
}

}  // namespace

std::optional<std::string> confidenceReasonWords(const TimelineClip& clip) { return reasonOf(clip, false); }

std::optional<std::string> confidenceReasonText(const TimelineClip& clip) { return reasonOf(clip, true); }

std::string confidenceText(const TimelineClip& clip, bool withReason) {
  switch (clip.synced && !clip.placedByHand ? clip.confidence : Confidence::low) {
    case Confidence::high: return L("high confidence");
    case Confidence::medium: break;
    case Confidence::low: return L("low confidence");
  }
  // A medium clip can lack a reason, such as a reference clip, which reasonOf turns away; it then
  // gets the words alone.
  if (const std::optional<std::string> why = confidenceReasonText(clip); why && withReason)
    return L("medium confidence: %@", *why);
  return L("medium confidence");
}

std::string shiftText(double seconds) {
  // Counted in hundredths, so that 59.996 s reads "+1:00.00", not "+0:60.00".
  const long long hundredths = std::llround(std::fabs(seconds) * 100);
  // The sign follows the rounded value: -0.004 s counts as 0 hundredths and takes '+'.
  const char sign = hundredths != 0 && seconds < 0 ? '-' : '+';
  if (hundredths < 60 * 100) return L("%+.2f s", roundedTo(seconds, 2));
  // -3723.5 s is 372350 hundredths, so `whole` is 3723: 1 hour, 3723 / 60 % 60 = 2 minutes and 3
  // seconds. With the 50 hundredths left over it reads "-1:02:03.50", given a point as separator.
  const long long whole = hundredths / 100;
  const long long hours = whole / 3600, minutes = whole / 60 % 60, secs = whole % 60;
  char text[64];
  if (hours > 0)
    std::snprintf(text, sizeof text, "%c%lld:%02lld:%02lld", sign, hours, minutes, secs);
  else
    std::snprintf(text, sizeof text, "%c%lld:%02lld", sign, minutes, secs);
  char fraction[8];
  // Padded to two digits, so that 5 hundredths read "05" and not "5", which would pass for half a
  // second.
  std::snprintf(fraction, sizeof fraction, "%02lld", hundredths % 100);
  return std::string(text) + l10n::decimalSeparator() + fraction;
}

// The order of the tests decides the status: the reference comes first, then a clip not synced,
// then one placed by hand. A clip that is both the reference and synced is therefore never worded
// as aligned.
std::string statusText(const TimelineClip& clip, StatusWords words, const std::vector<Document>& documents) {
  if (clip.isReference) return words == StatusWords::json ? "reference" : L("reference");
  if (!clip.synced) {
    switch (words) {
      case StatusWords::json: return "not aligned";
      case StatusWords::report: return L("NOT ALIGNED (%@)", whyNotAligned(clip));
      case StatusWords::list: return whyNotAligned(clip);
      case StatusWords::card: return clip.problem ? L("not aligned: %@", *clip.problem) : L("not aligned");
    }
  }
  // Positive when the clip moved later: from 10 s to 13.52 s is "+3.52 s". The cases below share
  // it, for clips placed by hand and by the run alike.
  const std::string shift = shiftText(clip.position - clip.originalPosition);
  if (clip.placedByHand) {
    switch (words) {
      case StatusWords::json: return "placed by hand";
      case StatusWords::report: return L("placed by hand");
      case StatusWords::list:
      case StatusWords::card: return L("placed by hand, shifted by %@", shift);
    }
  }
  switch (words) {
    case StatusWords::json: return "aligned";
    case StatusWords::report:
      if (clip.drift) return L("aligned, drifts %.0f ppm (%ld ms by its end)", clip.drift->ppm(), driftAtEndMs(clip));
      return L("aligned");
    case StatusWords::list:
      // This must come before the plain drift case, which would otherwise take corrected clips
      // too. With the default empty `documents`, driftCorrected is false and the drift is told
      // without "corrected".
      if (clip.drift && driftCorrected(clip, documents))
        return L("shifted by %@, drifts %.0f ppm (%ld ms by its end), corrected", shift, clip.drift->ppm(),
                 driftAtEndMs(clip));
      if (clip.drift)
        return L("shifted by %@, drifts %.0f ppm (%ld ms by its end)", shift, clip.drift->ppm(),
                 driftAtEndMs(clip));
      return L("shifted by %@", shift);
    case StatusWords::card: return L("shifted by %@", shift);
  }
  return {};
}

std::optional<std::string> refusalText(const TimelineClip& clip, const Timecode& timecode) {
  // Exactly one candidate is required: with none, front() would have nothing to return, and with
  // several no single place is the best. `refusal` is tested here because it is dereferenced
  // below.
  if (clip.synced || !clip.refusal || clip.candidates.size() != 1) return std::nullopt;
  return L("best place %@: %@", timecodeText(clip.candidates.front(), timecode), *clip.refusal);
}

}  // namespace corvane
