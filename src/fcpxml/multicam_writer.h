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

/// The multicam document and what the writer did with each drift.
struct MulticamDocument {
  std::string data;                          ///< the serialised FCPXML bytes
  std::vector<DriftCorrection> corrections;  ///< one for each clip written with a measured drift, lane by lane
};

/// @brief Writes the multicam document of `project`: one angle per lane,
/// every clip the documents hold (isWritten, lane_frames.h) at its current
/// `position`, `reference` supplying the sound. The run has put each clip
/// that overlapped another on a lane of its own (document_layout.h), so no
/// clip moves here. `reference` must be one of the project's angles. Throws
/// SyncError when the document cannot be held whole in memory, rather than
/// returning part of it. With `correctDrift`,
/// every clip with a measured drift is retimed (a `timeMap`, as Final Cut
/// Pro writes a constant speed change) so that it stays in sync to its end;
/// a clip already retimed in the project, or whose retimed times do not fit
/// 64-bit fractions, is left at its own speed. The document's `corrections`
/// say which. Leaves the input document untouched, so two calls give the
/// same bytes.
MulticamDocument buildMulticam(const FCPProject& project, const Angle& reference, bool correctDrift = false);

}  // namespace corvane
