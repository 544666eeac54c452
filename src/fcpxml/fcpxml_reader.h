// The FCPXML reader: the first project of an FCPXML document, read into the
// project model (model/fcp_project.h), lanes of clips.
#pragma once

#include <memory>
#include <optional>
#include <string_view>

#include "model/fcp_project.h"
#include "model/url.h"

namespace corvane {

/// @brief Reads `data` as FCPXML. `baseURL` is the folder that relative
/// media references resolve against (the folder holding the file, or the
/// .fcpxmld bundle itself); none for data dragged from Final Cut Pro.
/// Throws SyncError with a message for the user when the document cannot
/// be aligned at all. Lanes are named from their clips. The project keeps
/// the parsed document, which its clips point into.
std::unique_ptr<FCPProject> readFcpxml(std::string_view data, const std::optional<Url>& baseURL);

}  // namespace corvane
