// SyncResult: what a run hands back, and how each clip's outcome is told.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "model/drift_correction.h"
#include "model/fcp_project.h"
#include "model/timecode.h"

namespace corvane {

/// What a sync run hands back. Owns the project; `reference` and the clips
/// seen through `project->angles` live as long as it.
struct SyncResult {
  std::shared_ptr<FCPProject> project;  ///< the project with every clip's outcome
  const Angle* reference = nullptr;     ///< the lane chosen as sound reference
  std::string xml;                      ///< the multicam FCPXML document, when one was made
  /// The documents made, in the order asked for, each with what its writer
  /// did with every drift.
  std::vector<Document> documents;
  bool fixDrift = false;                ///< the run was asked to correct drifts (and laid the documents out so)
  std::vector<std::string> warnings;    ///< the project's notes, each once
  /// Why a document asked for could not be made or written, in the order
  /// they were; the others are made and written all the same.
  std::vector<std::string> errors;
  /// The documents written, in order: each one's format and absolute path.
  struct Written {
    DocumentFormat format;
    std::string path;
  };
  std::vector<Written> written;

  /// @brief The document made in `format`; null when none was.
  const Document* document(DocumentFormat format) const;

  /// @brief Clips placed by the run (the anchor clip is not counted, nor a
  /// clip placed by hand).
  int syncedCount() const;
  /// @brief Clips the editor placed by hand.
  int placedByHandCount() const;
  /// @brief Every clip not placed, lane by lane, in each lane's order.
  std::vector<const TimelineClip*> failed() const;
};

/// @brief Why `clip` was not placed, in the user's words ("no reliable audio
/// match"); "not aligned" when no reason was recorded.
std::string whyNotAligned(const TimelineClip& clip);

/// @brief Seconds by which the clip's end is off once its start is in sync
/// (positive when late), where the run measured a drift worth reporting.
std::optional<double> driftAtEnd(const TimelineClip& clip);

/// @brief How far the clip's drift carries its end, in whole milliseconds
/// (0 without a measured drift).
long driftAtEndMs(const TimelineClip& clip);

/// @brief Why a document in `format` did not correct a measured drift, in
/// the user's words; nothing when it did, or when no correction was asked
/// for.
std::optional<std::string> whyDriftNotCorrected(Correction correction, DocumentFormat format);

/// @brief What each of `documents` did with `clip`'s measured drift, in
/// their order: none for a clip they do not hold, or without documents.
std::vector<std::pair<DocumentFormat, Correction>> correctionsOf(const TimelineClip& clip,
                                                                 const std::vector<Document>& documents);

/// @brief True when `documents` hold `clip` and every one of them corrects
/// its drift.
bool driftCorrected(const TimelineClip& clip, const std::vector<Document>& documents);

/// @brief The remark on a drifting clip: its rate, how far its end is off,
/// and what the documents made do with it ("“A” drifts 40 ppm against the
/// reference (24 ms by its end): its speed is corrected."), each document
/// named where they differ.
std::string driftNote(const TimelineClip& clip, const std::vector<Document>& documents);

/// @brief The clip's confidence as the JSON report names it: "high",
/// "medium" or "low"; never localised.
const char* confidenceWord(const TimelineClip& clip);

/// @brief The clip's confidence in the user's words ("high confidence"),
/// with why when it is medium ("medium confidence: a short clip, matched
/// whole only"); the word alone without `withReason`.
std::string confidenceText(const TimelineClip& clip, bool withReason = true);

/// @brief Why a placed clip is of medium confidence, in English, as the
/// JSON report gives it ("a short clip, matched whole only"); nothing when
/// it is high, not placed, or no reason was recorded.
std::optional<std::string> confidenceReasonWords(const TimelineClip& clip);

/// @brief The same in the user's words.
std::optional<std::string> confidenceReasonText(const TimelineClip& clip);

/// @brief A clip's shift as the window shows it, rounded to hundredths and
/// never "-0.00": "+3.52 s" under a minute, then minutes and seconds
/// ("+20:00.00", "-1:05.50") and hours when needed ("+1:02:03.50"), the
/// decimals written with the locale's separator.
std::string shiftText(double seconds);

/// The ways a report words a clip's status.
enum class StatusWords {
  json,    ///< "reference", "aligned", "placed by hand" or "not aligned"; never localised
  report,  ///< the text report's: "aligned, drifts -40 ppm (24 ms by its end)", "NOT ALIGNED (reason)"
  list,    ///< the window's list: "shifted by +3.52 s" (shiftText), with its drift and whether it was corrected, or the reason
  card,    ///< a clip's card on the timeline: "shifted by +3.52 s", or "not aligned: reason"
};

/// @brief The clip's status (the reference, aligned, placed by hand or not
/// aligned) in the
/// words `words` asks for, localised but for the JSON's: "reference",
/// "aligned", "aligned, drifts -40 ppm (24 ms by its end)", "NOT ALIGNED
/// (reason)" in the text report. The list says "corrected" of a drift that
/// every one of `documents` corrects.
std::string statusText(const TimelineClip& clip, StatusWords words = StatusWords::report,
                       const std::vector<Document>& documents = {});

/// @brief For a clip left where it was: its best place in the project's
/// timecode and why it was not taken ("best place 00:01:02:10: its match is
/// too weak (score 9.1, below 12)"); nothing when none was found, or when
/// its sound occurs at several places (its reason names them).
std::optional<std::string> refusalText(const TimelineClip& clip, const Timecode& timecode);

}  // namespace corvane
