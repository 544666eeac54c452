// SyncResult: what a run hands back, and how each clip's outcome is told.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "fcpxml/fcp_project.h"
#include "fcpxml/timecode.h"

namespace corvane {

/// What a sync run hands back. Owns the project; `reference` and the clips
/// seen through `project->angles` live as long as it.
struct SyncResult {
  std::shared_ptr<FCPProject> project;  ///< the project with every clip's outcome
  const Angle* reference = nullptr;     ///< the lane chosen as sound reference
  std::string xml;                      ///< the multicam FCPXML document
  std::vector<std::string> warnings;    ///< the project's notes, each once

  /// @brief Clips placed by the run (the anchor clip is not counted).
  int syncedCount() const;
  /// @brief Every clip not placed, lane by lane, in each lane's order.
  std::vector<const TimelineClip*> failed() const;
};

/// @brief Why `clip` was not placed, in the user's words ("no reliable audio
/// match"); "not aligned" when no reason was recorded.
std::string whyNotAligned(const TimelineClip& clip);

/// @brief Seconds by which the clip's end is off once its start is in sync
/// (positive when late), where the run measured a drift worth reporting.
std::optional<double> driftAtEnd(const TimelineClip& clip);

/// @brief How far the clip's drift carries its end, in whole milliseconds
/// (0 without a measured drift).
long driftAtEndMs(const TimelineClip& clip);

/// @brief Why the clip's measured drift was not corrected in the written
/// document, in the user's words; nothing when it was, or when no
/// correction was asked for.
std::optional<std::string> whyDriftNotCorrected(const ClockDrift& drift);

/// @brief The remark on a drifting clip: its rate, how far its end is off,
/// and whether the written document corrects it ("“A” drifts 40 ppm against
/// the reference (24 ms by its end): its speed is corrected.").
std::string driftNote(const TimelineClip& clip);

/// @brief The clip's confidence as the JSON report names it: "high",
/// "medium" or "low"; never localised.
const char* confidenceWord(const TimelineClip& clip);

/// @brief The clip's confidence in the user's words ("high confidence").
std::string confidenceText(const TimelineClip& clip);

/// The ways a report words a clip's status.
enum class StatusWords {
  json,    ///< "reference", "aligned" or "not aligned"; never localised
  report,  ///< the text report's: "aligned, drifts -40 ppm (24 ms by its end)", "NOT ALIGNED (reason)"
  list,    ///< the window's list: "shifted by +3.52 s", with its drift and whether it was corrected, or the reason
  card,    ///< a clip's card on the timeline: "shifted by +3.52 s", or "not aligned: reason"
};

/// @brief The clip's status (the reference, aligned or not aligned) in the
/// words `words` asks for, localised but for the JSON's: "reference",
/// "aligned", "aligned, drifts -40 ppm (24 ms by its end)", "NOT ALIGNED
/// (reason)" in the text report.
std::string statusText(const TimelineClip& clip, StatusWords words = StatusWords::report);

/// @brief For a clip left where it was: its best place in the project's
/// timecode and why it was not taken ("best place 00:01:02:10: its match is
/// too weak (score 9.1, below 12)"); nothing when none was found, or when
/// its sound occurs at several places (its reason names them).
std::optional<std::string> refusalText(const TimelineClip& clip, const Timecode& timecode);

}  // namespace corvane
