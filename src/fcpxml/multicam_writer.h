// The multicam writer: one multicam clip whose angles are the lanes of a
// project, each clip at its synced position, in a new project that plays it.
#pragma once

#include <string>
#include <vector>

#include "fcpxml/fcp_project.h"

namespace corvane {

/// What the writer did with one clip's measured drift.
struct DriftCorrection {
  const TimelineClip* clip;  ///< a clip of the project with a measured drift
  ClockDrift::Correction correction;
};

/// The multicam document and what the writer noticed while laying it out.
struct MulticamDocument {
  std::string data;                          ///< the serialised FCPXML bytes
  std::vector<std::string> warnings;         ///< overlap warnings, in the order raised
  std::vector<DriftCorrection> corrections;  ///< one for each clip with a measured drift, lane by lane
};

/// @brief Writes the multicam document of `project`: one angle per lane,
/// every clip at its current `position`, `reference` supplying the sound.
/// `reference` must be one of the project's angles. With `correctDrift`,
/// every clip with a measured drift is retimed (a `timeMap`, as Final Cut
/// Pro writes a constant speed change) so that it stays in sync to its end;
/// a clip already retimed in the project, or whose retimed times do not fit
/// 64-bit fractions, is left at its own speed. The document's `corrections`
/// say which. Leaves the input document untouched, so two calls give the
/// same bytes.
MulticamDocument buildMulticam(const FCPProject& project, const Angle& reference, bool correctDrift = false);

}  // namespace corvane
