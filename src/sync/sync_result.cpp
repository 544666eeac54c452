#include "sync/sync_result.h"

#include <cmath>

#include "base/l10n.h"
#include "base/numeric.h"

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

std::optional<double> driftAtEnd(const TimelineClip& clip) {
  if (!clip.drift) return std::nullopt;
  return clip.drift->atEnd(clip.duration);
}

long driftAtEndMs(const TimelineClip& clip) {
  return clip.drift ? std::lround(std::fabs(clip.drift->atEnd(clip.duration)) * 1000) : 0;
}

std::optional<std::string> whyDriftNotCorrected(const ClockDrift& drift) {
  switch (drift.correction) {
    case ClockDrift::Correction::notAsked:
    case ClockDrift::Correction::corrected: return std::nullopt;
    case ClockDrift::Correction::alreadyRetimed: return L("it already has a speed change in the project");
    case ClockDrift::Correction::unwritable: return L("its corrected times are too large to write");
  }
  return std::nullopt;
}

std::string driftNote(const TimelineClip& clip) {
  const double ppm = clip.drift->ppm();
  const long ms = driftAtEndMs(clip);
  if (clip.drift->correction == ClockDrift::Correction::corrected)
    return L("“%@” drifts %.0f ppm against the reference (%ld ms by its end): its speed is corrected.", clip.name, ppm,
             ms);
  if (std::optional<std::string> why = whyDriftNotCorrected(*clip.drift))
    return L("“%@” drifts %.0f ppm against the reference (%ld ms by its end): not corrected, as %@.", clip.name, ppm,
             ms, *why);
  return L("“%@” drifts %.0f ppm against the reference (%ld ms by its end).", clip.name, ppm, ms);
}

std::string whyNotAligned(const TimelineClip& clip) { return clip.problem ? *clip.problem : L("not aligned"); }

const char* confidenceWord(const TimelineClip& clip) {
  switch (clip.synced ? clip.confidence : Confidence::low) {
    case Confidence::high: return "high";
    case Confidence::medium: return "medium";
    case Confidence::low: break;
  }
  return "low";
}

std::string confidenceText(const TimelineClip& clip) {
  switch (clip.synced ? clip.confidence : Confidence::low) {
    case Confidence::high: return L("high confidence");
    case Confidence::medium: return L("medium confidence");
    case Confidence::low: break;
  }
  return L("low confidence");
}

std::string statusText(const TimelineClip& clip, StatusWords words) {
  if (clip.isReference) return words == StatusWords::json ? "reference" : L("reference");
  if (!clip.synced) {
    switch (words) {
      case StatusWords::json: return "not aligned";
      case StatusWords::report: return L("NOT ALIGNED (%@)", whyNotAligned(clip));
      case StatusWords::list: return whyNotAligned(clip);
      case StatusWords::card: return clip.problem ? L("not aligned: %@", *clip.problem) : L("not aligned");
    }
  }
  const double shift = roundedTo(clip.position - clip.originalPosition, 2);  // never "-0.00 s"
  switch (words) {
    case StatusWords::json: return "aligned";
    case StatusWords::report:
      if (clip.drift) return L("aligned, drifts %.0f ppm (%ld ms by its end)", clip.drift->ppm(), driftAtEndMs(clip));
      return L("aligned");
    case StatusWords::list:
      if (clip.drift && clip.drift->correction == ClockDrift::Correction::corrected)
        return L("shifted by %+.2f s, drifts %.0f ppm (%ld ms by its end), corrected", shift, clip.drift->ppm(),
                 driftAtEndMs(clip));
      if (clip.drift)
        return L("shifted by %+.2f s, drifts %.0f ppm (%ld ms by its end)", shift, clip.drift->ppm(),
                 driftAtEndMs(clip));
      return L("shifted by %+.2f s", shift);
    case StatusWords::card: return L("shifted by %+.2f s", shift);
  }
  return {};
}

std::optional<std::string> refusalText(const TimelineClip& clip, const Timecode& timecode) {
  if (clip.synced || !clip.refusal || clip.candidates.size() != 1) return std::nullopt;
  return L("best place %@: %@", timecodeText(clip.candidates.front(), timecode), *clip.refusal);
}

}  // namespace corvane
