// The MLT writer: the synced shoot as an MLT XML document, laid out as
// Shotcut lays out a project, so that it opens in Shotcut, is read by
// Kdenlive and renders with melt.
#pragma once

#include <string>
#include <vector>

#include "fcpxml/fcp_project.h"
#include "fcpxml/multicam_writer.h"

namespace corvane {

/// The MLT document and what the writer noticed while laying it out.
struct MltDocument {
  std::string data;                          ///< the serialised MLT XML bytes
  std::vector<std::string> warnings;         ///< overlaps and clips left out, in the order raised
  std::vector<DriftCorrection> corrections;  ///< one for each clip with a measured drift, lane by lane
};

/// @brief Writes the MLT document of `project`: one track per lane, in the
/// project's order (video lanes bottom to top, then audio lanes), above a
/// black background, every clip at its current `position`. Positions are
/// counted from the earliest clip, which starts at frame 0, and rounded to
/// the nearest frame of the project's rate; a clip that would start inside
/// the one before it on its lane follows it instead (with a warning from 3
/// frames on), as the multicam writer does. Every track's sound is mixed and
/// every video track composited as Shotcut does; the `reference`'s track
/// says it is the reference in its name. `reference` must be one of the
/// project's angles.
/// With `correctDrift`, every clip with a measured drift plays at the speed
/// that cancels it (a time remap from its first frame); a clip already
/// retimed in the project is left at its own speed. A clip whose media is
/// not a file or URL the document can name is left out, with a warning.
MltDocument buildMlt(const FCPProject& project, const Angle& reference, bool correctDrift = false);

}  // namespace corvane
