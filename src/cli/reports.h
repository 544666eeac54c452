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
/// clip's "driftPpm" and "driftCorrected").
constexpr int kJsonVersion = 2;

/// @brief The report as the README's JSON shape; `written` is the document
/// written (absolute), or empty.
nlohmann::ordered_json jsonReport(const SyncResult& result, const std::string& written);

/// @brief One JSON document on `out`.
void printJson(std::ostream& out, const nlohmann::ordered_json& document);

/// @brief The text report on `out`.
void printReport(std::ostream& out, const SyncResult& result);

/// @brief Whether the JSON report can hold `text`.
bool isUtf8(std::string_view text);

}  // namespace corvane::cli
