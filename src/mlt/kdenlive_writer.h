// The Kdenlive writer: the synced shoot as a project of Kdenlive's own
// (a .kdenlive document, as Kdenlive 22.12 saves one), which Kdenlive opens
// as its project and melt renders.
#pragma once

#include "model/drift_correction.h"
#include "model/fcp_project.h"

namespace corvane {

/// @brief Writes the Kdenlive project of `project`, synced against
/// `reference` (one of its angles). Every media file the documents hold
/// (isWritten, lane_frames.h) is a clip of the project bin; each angle with
/// pictures is a video track named after it (the first at the bottom, V1),
/// and every angle's sound is an audio track of its own, the reference's
/// nearest the video (A1) and the only one heard: the cameras' sound and
/// every other audio angle are muted, there for the editor to unmute. A
/// clip's picture and sound are grouped, as Kdenlive groups them. Each clip
/// is at its current `position`, counted and rounded as the other writers
/// count it. A clip that was not aligned has a guide at its place whose text
/// says why. With `correctDrift`, a drifting clip plays at the speed that
/// cancels its drift, as in buildMlt. Throws SyncError when the document
/// cannot be held whole in memory.
Document buildKdenlive(const FCPProject& project, const Angle& reference, bool correctDrift = false);

}  // namespace corvane
