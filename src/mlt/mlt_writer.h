// The MLT writer: the synced shoot as an MLT XML document, laid out as
// Shotcut lays out a project, so that it opens in Shotcut as it renders
// with melt. Kdenlive has a project of its own (kdenlive_writer.h).
#pragma once

#include <string>
#include <vector>

#include "model/drift_correction.h"
#include "model/fcp_project.h"

namespace corvane {

/// @brief Writes the MLT document of `project`: one track per lane, in the
/// project's order (video lanes bottom to top, then audio lanes), above a
/// black background, every clip the documents hold (isWritten,
/// model/lane_frames.h: a local file, by its path; never a network address) at its
/// current `position`. Positions are counted from the earliest clip, which
/// starts at frame 0, and rounded to the nearest frame of the project's rate,
/// as the multicam writer counts them. The tracks are mixed and composited
/// as Shotcut's own projects are (each video track above the lowest one
/// blended onto it, so the upper angle shows); the `reference`'s sound is
/// heard and every other track's is muted, and its track says it is the
/// reference in its name. A clip not aligned is under a marker saying why.
/// `reference` must be one of the project's angles.
/// With `correctDrift`, every clip with a measured drift plays at the speed
/// that cancels it (a time remap from its first frame); a clip already
/// retimed in the project is left at its own speed. Throws SyncError when
/// the document cannot be held whole in memory.
Document buildMlt(const FCPProject& project, const Angle& reference, bool correctDrift = false);

}  // namespace corvane
