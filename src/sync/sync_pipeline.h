// SyncPipeline: FCPXML bytes in, a synced multicam document out.
//
// One blocking call on the caller's thread: parse the project, choose the
// reference lane, decode every clip's audio once, place clips pass by pass
// against a reference signal that grows as clips find their place, and have
// the project write the multicam document.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "fcpxml/fcp_project.h"
#include "model/url.h"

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

namespace SyncPipeline {

/// Lowest score and peak ratio of a match that places a clip.
inline constexpr float minScore = 12.0f;
inline constexpr float minRatio = 1.2f;

/// Progress: a message already in the user's language, and a fraction 0…1.
using Progress = std::function<void(const std::string& message, double fraction)>;

/// Where audio comes from: the samples of `duration` seconds from `start`
/// of a media file, decimated by `decim`. Throws SyncError on failure.
using AudioSource = std::function<std::vector<float>(const Url& url, double start, double duration, int decim)>;

/// @brief Runs a sync. `baseURL` is the folder that relative media paths
/// resolve against; `referenceLane` picks the reference lane by number
/// (chosen automatically when absent or unknown); with `verbose`, one line
/// per match attempt goes to standard output. Throws SyncError when the
/// project cannot be read, its reference lane has no readable audio, or the
/// analysis cannot get its memory; every other failure stays with its clip.
SyncResult run(std::string_view data, const std::optional<Url>& baseURL, std::optional<int> referenceLane,
               bool verbose, const Progress& progress);

/// @brief The same, with the audio read through `audio` (tests feed it signals).
SyncResult run(std::string_view data, const std::optional<Url>& baseURL, std::optional<int> referenceLane,
               bool verbose, const Progress& progress, const AudioSource& audio);

}  // namespace SyncPipeline
}  // namespace corvane
