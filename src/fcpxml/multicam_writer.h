// The multicam writer: one multicam clip whose angles are the lanes of a
// project, each clip at its synced position, in a new project that plays it.
#pragma once

#include <string>
#include <vector>

#include "fcpxml/fcp_project.h"

namespace corvane {

/// The multicam document and what the writer noticed while laying it out.
struct MulticamDocument {
  std::string data;                   ///< the serialised FCPXML bytes
  std::vector<std::string> warnings;  ///< overlap warnings, in the order raised
};

/// @brief Writes the multicam document of `project`: one angle per lane,
/// every clip at its current `position`, `reference` supplying the sound.
/// `reference` must be one of the project's angles. With `correctDrift`,
/// every clip with a measured drift is retimed (a `timeMap`, as Final Cut
/// Pro writes a constant speed change) so that it stays in sync to its end;
/// a clip already retimed in the project is left as it is. Leaves the input
/// document untouched, so two calls give the same bytes.
MulticamDocument buildMulticam(const FCPProject& project, const Angle& reference, bool correctDrift = false);

}  // namespace corvane
