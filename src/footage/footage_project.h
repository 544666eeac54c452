// The FCPXML project an editor would make of a folder of footage before
// syncing: each device on its own lane, its clips one after the other.
#pragma once

#include <map>
#include <string>

#include "footage/footage_folder.h"

namespace corvane {

/// @brief An FCPXML 1.10 document, complete on its own: a format for the
/// project (the most common camera rate, the size most of those cameras
/// have) and one for each camera's own picture, an asset for every file
/// with what the file says of itself, and a project named after the
/// footage in which each device's clips lie one after the other on its
/// lane, from the start. Media are named by absolute file URLs.
std::string footageProject(const Footage& footage);

/// @brief Each device's name by its lane.
std::map<int, std::string> laneNames(const Footage& footage);

}  // namespace corvane
