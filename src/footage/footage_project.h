// The project an editor would make of a folder of footage before syncing:
// each device on its own lane, its clips one after the other.
#pragma once

#include <memory>

#include "footage/footage_folder.h"
#include "model/fcp_project.h"

namespace corvane {

/// @brief The project of `footage`, made directly in the model: the most
/// common camera rate as its frame and the size most of those cameras have
/// as its picture, an asset for every file with what the file says of itself
/// (its media by absolute file URL), and each device's clips one after the
/// other on its lane from the start, in whole frames of the project, the
/// lane named after the device. Its notes say how the footage was read
/// (footageNotes); what was left out goes with it.
std::unique_ptr<FCPProject> footageProject(Footage footage);

}  // namespace corvane
