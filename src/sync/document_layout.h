// The layout every written document shares, settled once the run knows where
// each clip belongs and before any document is written, so that the text
// report, the JSON report and every document say the same of every clip:
//
//   - a clip whose media is not a local file an editor can open (a network
//     address, inline data, a pipe, a device, a folder) is left out of the
//     documents and said so once; it stays in the report, where it was;
//   - a clip whose place overlaps another's on its lane goes to a lane of
//     its own beside its device's ("CAM_A 2", then "CAM_A 3", …): nothing
//     moves in time, and the anchor keeps the reference lane.
//
//   synced:     CAM_A  |---A---|  |---B---|
//                            |---C---|          C overlaps A and B
//   written:    CAM_A  |---A---|  |---B---|
//               CAM_A 2      |---C---|
//
// Overlap is counted in the frames the writers write (lane_frames.h), so a
// clip that merely touches another stays on its lane.
#pragma once

#include "model/fcp_project.h"

namespace corvane {

/// @brief Settles the documents' layout of `project`, synced against
/// `reference` (one of its angles): leaves out clips whose media the
/// documents cannot name (TimelineClip::inDocuments) and moves each clip
/// that overlaps another on its lane to a new angle of its device, inserted
/// after it; the angles' ids are numbered again in their new order. With
/// `correctDrift`, a drifting clip is counted as long as its corrected
/// length when that is longer. Each remark is appended to `project.notes`
/// once. Clips keep their address: pointers to them stay valid.
void layOutDocuments(FCPProject& project, const Angle& reference, bool correctDrift);

/// @brief Why the documents cannot name the media of `asset`, in the user's
/// words ("its media “http://…” is not a file on this computer"); nothing
/// when it is a local regular file, or a local file that is missing
/// (offline media, which an editor relinks).
std::optional<std::string> whyNotWritable(const Asset& asset);

}  // namespace corvane
