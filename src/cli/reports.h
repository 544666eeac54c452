// What a sync prints: the text report and the JSON report, as the README
// documents them.
#pragma once

#include <ostream>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "sync/sync_result.h"

namespace corvane::cli {

/// The JSON report's shape: raised whenever a member is added (2: a drifting
/// clip's "driftPpm" and "driftCorrected"; 3: "documents"; 4: "unreadable"
/// and "leftOut"; 5: a lane's "angle" and "splitFrom", a clip's
/// "inDocuments"; 6: "summary"; 7: the status "placed by hand"; 8: a clip's
/// "confidenceReason").
constexpr int kJsonVersion = 8;

/// @brief The report as the README's JSON shape; `written` lists the
/// documents written, each {"format", "path" (absolute)}, the FCPXML
/// (format "fcpxml") first when there is one.
nlohmann::ordered_json jsonReport(const SyncResult& result, const nlohmann::ordered_json& written);

/// @brief One JSON document on `out`.
void printJson(std::ostream& out, const nlohmann::ordered_json& document);

/// @brief The text report on `out`.
void printReport(std::ostream& out, const SyncResult& result);

/// @brief Whether the JSON report can hold `text`.
bool isUtf8(std::string_view text);

}  // namespace corvane::cli
