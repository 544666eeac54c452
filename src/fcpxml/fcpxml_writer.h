// The FCPXML writer: one multicam clip whose angles are the lanes of a
// project, each clip at its synced position, in a new project that plays it.
// It takes the project model, whatever it was read from, and returns the
// document with what it did with each drift.
#pragma once

#include <string>
#include <vector>

#include "model/drift_correction.h"
#include "model/fcp_project.h"

namespace corvane {

/// @brief Writes the multicam document of `project`: one angle per lane,
/// every clip the documents hold (isWritten, model/lane_frames.h) at its current
/// `position`, `reference` supplying the sound. The run has put each clip
/// that overlapped another on a lane of its own (document_layout.h), so no
/// clip moves here. `reference` must be one of the project's angles. Throws
/// SyncError when the document cannot be held whole in memory, rather than
/// returning part of it. With `correctDrift`,
/// every clip with a measured drift is retimed (a `timeMap`, as Final Cut
/// Pro writes a constant speed change) so that it stays in sync to its end;
/// a clip already retimed in the project, or whose retimed times do not fit
/// 64-bit fractions, is left at its own speed. The document's `corrections`
/// say which. A project read from FCPXML is written from its document, which
/// is left untouched, so two calls give the same bytes; one made of media
/// files is described from its values.
Document buildMulticam(const FCPProject& project, const Angle& reference, bool correctDrift = false);

}  // namespace corvane
