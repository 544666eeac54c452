// How the writers lay a synced lane out in whole frames of the project: the
// same counting, origin and overlap rule for every document written, so that
// the FCPXML and the MLT put each clip on the same frame.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "model/fcp_project.h"

namespace corvane {

/// @brief `frames` as a count held within [0, FCPProject::kMaxFrames] (the
/// reader refuses a longer timeline; positions moved by the sync, or clips
/// pushed along a crowded lane, are held at that bound rather than
/// overflowing).
int64_t toFrames(double frames);

/// @brief a + b for counts within the bound, held at it.
int64_t addFrames(int64_t a, int64_t b);

/// @brief The nearest frame, halves away from zero (2.5 becomes 3).
int64_t roundFrames(double frames);

/// @brief The frames a clip of `seconds` plays at `frameSeconds` a frame:
/// the whole frames it holds, at least one.
int64_t playedFrames(double seconds, double frameSeconds);

/// @brief The frames `played` frames last when played `slope` times as
/// long (a drift corrected), at least one.
int64_t stretchedFrames(int64_t played, double slope);

/// @brief The local file that `asset`'s media is, as a document names it:
/// nothing when the media is not a file URL, or its path is not text an XML
/// document can hold.
std::optional<std::filesystem::path> documentPath(const Asset& asset);

/// @brief Whether the documents hold `clip`: its media is a local file they
/// can name, and the run did not leave it out (TimelineClip::inDocuments).
bool isWritten(const TimelineClip& clip);

/// @brief The earliest position of any clip of `project` the documents
/// hold, which becomes frame 0 of the written timeline.
double timelineOrigin(const FCPProject& project);

/// @brief The frame where `clip` starts.
int64_t startFrame(const TimelineClip& clip, double origin, double frameSeconds);

/// @brief The frame where `clip` starts on a lane whose clips so far end at
/// `cursor`. The run puts a clip that overlaps another on a lane of its own
/// (document_layout.h), so that every clip is written where the report says;
/// for a project laid out otherwise, a clip that would start before the
/// cursor follows the clip before it:
///
///   measured:   |--A--|            cursor after A
///                   |----B----|    B starts 2 frames before the cursor
///   written:    |--A--|----B----|  B follows A directly
int64_t startOnLane(const TimelineClip& clip, double origin, double frameSeconds, int64_t cursor);

/// @brief The text of the mark every document puts on `clip` when the run
/// did not place it ("not aligned: its sound occurs more than once…", in
/// the user's words), for the editor to find it without the report; nothing
/// for a clip placed, or the reference's anchor.
std::optional<std::string> notAlignedMark(const TimelineClip& clip);

/// @brief The text of the mark every document puts on a clip the editor
/// placed by hand ("placed by hand at 01:00:14:12", its start in
/// `timecode`), so that the document says whose place it is; nothing for
/// any other clip.
std::optional<std::string> handPlacedMark(const TimelineClip& clip, const Timecode& timecode);

}  // namespace corvane
