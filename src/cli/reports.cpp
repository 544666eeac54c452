#include "cli/reports.h"

#include <cmath>
#include <cstdio>

#include "base/l10n.h"
#include "base/numeric.h"
#include "cli/cli.h"

namespace corvane::cli {

namespace {

// Figures in the JSON report are rounded (seconds to the microsecond, match
// figures to a thousandth), so that a shift reads 3.517 rather than
// 3.5170000000000003 and a float score does not pretend to 16 digits.
double seconds(double value) { return roundedTo(value, 6); }
double figure(float value) { return std::round(double(value) * 1e3) / 1e3; }

}  // namespace

// The report as the README's JSON shape: the same facts as the text report,
// with the figures the text leaves out. Its keys and status words are never
// localised; names, problems and warnings are the user's texts.
nlohmann::ordered_json jsonReport(const SyncResult& result, const nlohmann::ordered_json& written) {
  using nlohmann::ordered_json;
  ordered_json lanes = ordered_json::array();
  // Every status is counted, those no clip has too, so that a script reads
  // summary["not aligned"] without first asking whether it is there.
  ordered_json summary = {{"aligned", 0}, {"not aligned", 0}, {"placed by hand", 0}, {"reference", 0}};
  for (const auto& angle : result.project->angles) {
    ordered_json clips = ordered_json::array();
    for (const auto& clip : angle->clips) {
      const std::string status = statusText(*clip, StatusWords::json);
      ordered_json c = {{"name", clip->name},
                        {"lane", clip->lane},
                        {"originalPosition", seconds(clip->originalPosition)},
                        {"position", seconds(clip->position)},
                        {"shift", seconds(clip->position - clip->originalPosition)},
                        {"status", status},
                        {"confidence", confidenceWord(*clip)},
                        {"confidenceReason", confidenceReasonWords(*clip) ? ordered_json(*confidenceReasonWords(*clip)) : ordered_json()},
                        {"problem", clip->synced || !clip->problem ? ordered_json() : ordered_json(*clip->problem)},
                        {"score", figure(clip->score)},
                        {"ratio", figure(clip->ratio)}};
      c["candidates"] = ordered_json::array();
      if (!clip->synced)
        for (double at : clip->candidates) c["candidates"].push_back(seconds(at));
      c["refusal"] = clip->synced || !clip->refusal ? ordered_json() : ordered_json(*clip->refusal);
      c["inDocuments"] = clip->inDocuments;
      if (clip->drift) {
        c["drift"] = seconds(clip->drift->atEnd(clip->duration));
        c["driftPpm"] = std::round(clip->drift->ppm() * 10) / 10;
        // True where every document made plays it at the speed that keeps
        // it in sync; where they differ, the clip's warning names each.
        c["driftCorrected"] = driftCorrected(*clip, result.documents);
      }
      summary[status] = summary[status].get<int>() + 1;
      clips.push_back(std::move(c));
    }
    lanes.push_back({{"lane", angle->lane},
                     {"name", angle->name},
                     {"angle", angle->id},
                     {"splitFrom", angle->splitFrom ? ordered_json(angle->splitFrom->id) : ordered_json()},
                     {"reference", angle.get() == result.reference},
                     {"clips", std::move(clips)}});
  }
  // "output" is the FCPXML alone, as it was before other formats came.
  ordered_json fcpxml;
  for (const auto& d : written)
    if (d["format"] == "fcpxml") fcpxml = d["path"];
  // What of a folder of footage is not in the project: every file, folder
  // and device that cannot be read, and apart, the rest left out.
  ordered_json unreadable = ordered_json::array(), leftOut = ordered_json::array();
  for (const LeftOut& f : result.project->leftOut) {
    if (f.kind == LeftOut::Kind::unreadable)
      unreadable.push_back({{"path", f.path}, {"device", f.device}, {"reason", f.reason}});
    else
      leftOut.push_back(
          {{"path", f.path}, {"kind", kindWord(f.kind)}, {"reason", f.reason.empty() ? ordered_json() : ordered_json(f.reason)}});
  }
  return {{"version", kJsonVersion},
          {"project", result.project->name},
          {"reference", {{"lane", result.reference->lane}, {"name", result.reference->name}}},
          {"summary", std::move(summary)},
          {"lanes", std::move(lanes)},
          {"warnings", result.warnings},
          {"unreadable", std::move(unreadable)},
          {"leftOut", std::move(leftOut)},
          {"output", fcpxml},
          {"documents", written}};
}

// One document on one stream: a name from the document that is not valid
// UTF-8 comes out with replacement characters rather than no report at all.
void printJson(std::ostream& out, const nlohmann::ordered_json& document) {
  out << document.dump(2, ' ', false, nlohmann::json::error_handler_t::replace) << "\n";
}

// The text report: every lane and its clips, then the remarks about the
// input. Names come from the document: nothing in them may steer the
// terminal.
void printReport(std::ostream& out, const SyncResult& result) {
  out << printable(L("Reference: %@", result.reference->name)) << "\n";
  const Timecode timecode = result.project->timecode;
  for (const auto& angle : result.project->angles) {
    out << printable(L("Angle “%@” (lane %ld)", angle->name, angle->lane)) << "\n";
    for (const auto& clip : angle->clips) {
      // A fixed layout for scripts: never localised, always a full stop.
      char times[96];
      std::snprintf(times, sizeof times, "%.3fs -> %.3fs", roundedTo(clip->originalPosition, 3),
                    roundedTo(clip->position, 3));
      out << "  " << printable(clip->name) << "  " << times << "  " << printable(statusText(*clip));
      // How sure the place is, beside it; a clip left where it was, or placed
      // by hand, has none.
      if (clip->synced && !clip->isReference && !clip->placedByHand) out << "  (" << printable(confidenceText(*clip)) << ")";
      if (const std::optional<std::string> refusal = refusalText(*clip, timecode))
        out << "  (" << printable(*refusal) << ")";
      out << "\n";
    }
  }
  for (const std::string& warning : result.warnings) out << "\u26A0\uFE0E " << printable(warning) << "\n";
}

// Whether the JSON report can hold `text`: the same check its writer makes.
bool isUtf8(std::string_view text) {
  try {
    (void)nlohmann::json(std::string(text)).dump();
    return true;
  } catch (const nlohmann::json::type_error&) {
    return false;
  }
}

}  // namespace corvane::cli
