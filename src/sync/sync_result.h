// SyncResult: what a run hands back, and how each clip's outcome is told.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "fcpxml/fcp_project.h"

namespace corvane {

/// What a sync run hands back. Owns the project; `reference` and the clips
/// seen through `project->angles` live as long as it.
struct SyncResult {
  std::shared_ptr<FCPProject> project;  ///< the project with every clip's outcome
  const Angle* reference = nullptr;     ///< the lane chosen as sound reference
  std::string xml;                      ///< the multicam FCPXML document
  std::vector<std::string> warnings;    ///< the project's notes, then the writer's warnings

  /// @brief Clips placed by the run (the anchor clip is not counted).
  int syncedCount() const;
  /// @brief Every clip not placed, lane by lane, in each lane's order.
  std::vector<const TimelineClip*> failed() const;
};

/// @brief Why `clip` was not placed, in the user's words ("no reliable audio
/// match"); "not aligned" when no reason was recorded.
std::string whyNotAligned(const TimelineClip& clip);

/// @brief How far the clip's drift carries its end, in whole milliseconds
/// (0 without a measured drift).
long driftAtEndMs(const TimelineClip& clip);

/// @brief The clip's outcome as the report prints it: "reference",
/// "aligned", "aligned, drifts -40 ppm (24 ms by its end)", or "NOT ALIGNED
/// (reason)".
std::string statusText(const TimelineClip& clip);

/// @brief How far `clip` drifts from the reference over its length, in
/// seconds (its end's offset less its start's), where the run measured it.
/// The run does not measure drift yet, so this is empty; once a clip carries
/// a `drift` figure, this returns it, and the JSON report and the window's
/// timeline show it without further change.
template <class Clip>
std::optional<double> measuredDrift(const Clip& clip) {
  if constexpr (requires { clip.drift; })
    return clip.drift;
  else
    return std::nullopt;
}

}  // namespace corvane
