// What a writer did with a clip's measured drift: each writer's own answer,
// returned with its document, so that a report says what the documents
// written did (the FCPXML's retiming and the MLT's time remap have rules of
// their own) and never what a document not written would have done.
#pragma once

#include <string>
#include <vector>

namespace corvane {

class TimelineClip;

/// What a document does with a measured drift.
enum class Correction {
  notAsked,        ///< the clip plays at its own speed: no correction was asked for
  corrected,       ///< the clip is retimed so that it stays in sync to its end
  alreadyRetimed,  ///< not corrected: the clip already has a speed change in the project
  unwritable,      ///< not corrected: its retimed times or speed do not fit the document
};

/// What a writer did with one clip's measured drift.
struct DriftCorrection {
  const TimelineClip* clip;  ///< a clip of the project with a measured drift
  Correction correction;
};

/// The formats of the documents Corvane writes.
enum class DocumentFormat { fcpxml, mlt, kdenlive };

/// @brief The format as the JSON report names it: "fcpxml", "mlt" or
/// "kdenlive"; never localised.
inline const char* formatWord(DocumentFormat format) {
  switch (format) {
    case DocumentFormat::mlt: return "mlt";
    case DocumentFormat::kdenlive: return "kdenlive";
    case DocumentFormat::fcpxml: break;
  }
  return "fcpxml";
}

/// A document made of a project: its bytes and what its writer did.
struct Document {
  DocumentFormat format = DocumentFormat::fcpxml;
  std::string data;                          ///< the serialised bytes
  std::vector<DriftCorrection> corrections;  ///< one for each clip written with a measured drift, lane by lane
};

}  // namespace corvane
