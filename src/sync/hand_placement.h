// Placing by hand a clip the run left where it was: the editor has heard or
// seen where it belongs (at one of the places its sound matched, or
// anywhere), and the result, its documents and its reports take that place
// as the editor's. Undo puts the clip back as the run left it.
//
// A clip placed by hand says so everywhere: its status ("placed by hand"),
// a mark in every document at its start ("placed by hand at 01:00:14:12"),
// where the mark saying it was not aligned was. Its confidence stays low:
// the place is the editor's, and no match the run accepted vouches for it.
//
// A clip placed over another of its lane goes to a lane of its device's
// where it fits, or to a new one ("CAM_A 2"), as the run does with clips
// that overlap once synced, so that every document holds it at the place
// chosen; undo takes it back to its own lane and removes a lane made for it.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "model/fcp_project.h"
#include "sync/sync_result.h"

namespace corvane {

/// What placing a clip by hand changed, for undoing it.
struct HandPlacement {
  TimelineClip* clip = nullptr;
  double position = 0;        ///< where it was before
  bool synced = false;        ///< its state before
  bool placedByHand = false;
  Angle* lane = nullptr;      ///< the lane it was on
  size_t index = 0;           ///< its place in that lane's clips
  Angle* madeLane = nullptr;  ///< a lane made for it, else null
};

/// The furthest a clip may be placed from where the project had it: a
/// day. A place further off is a typing error, not an edit.
inline constexpr double kFurthestPlacement = 86400.0;

/// @brief Why `clip` of `result` cannot be placed by hand at `position`, in
/// the user's words; nothing when it can. Only a clip the run left where it
/// was (or one placed by hand before) can, when the documents hold it; the
/// place must be a number within kFurthestPlacement of where it was.
std::optional<std::string> whyNotPlaceable(const SyncResult& result, const TimelineClip& clip, double position);

/// @brief Places `clip` of `result` by hand at `position` (timeline
/// seconds) and makes every document the result holds again, so that
/// writeDocuments() writes them with it. Throws SyncError when it cannot be
/// placed there (whyNotPlaceable), or a document cannot be made, the
/// result then as it was.
HandPlacement placeByHand(SyncResult& result, TimelineClip& clip, double position);

/// @brief Puts back what `placement` changed and makes the documents again.
/// Placements are undone in the reverse order they were made.
void undoPlacement(SyncResult& result, const HandPlacement& placement);

/// @brief The clips of `project` named `name`, each with its lane, in the
/// report's order. A clip is named as the report prints it ("CAM_C"), or
/// with its lane's name before it ("CAM_A/CAM_C"), which tells apart clips
/// of one name on several lanes.
std::vector<std::pair<const Angle*, TimelineClip*>> clipsNamed(const FCPProject& project, const std::string& name);

/// @brief The clips of `result` named `name`, as above.
std::vector<TimelineClip*> clipsNamed(const SyncResult& result, const std::string& name);

}  // namespace corvane
