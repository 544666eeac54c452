// The notes of footage_notes.cpp that the gathering of a footage folder
// also puts in its errors.
#pragma once

#include <string>

#include "footage/footage_folder.h"

namespace corvane {

/// @brief "Left out 2 devices that can't be read: “CAM_A” (Permission
/// denied), …", every one named; "" when there are none.
std::string lostDevicesNote(const Footage& footage);

/// @brief "Left out 2 links: LOOP (leads to “shoot”, which is read
/// already), …", a few named; "" when there are none.
std::string linksNote(const Footage& footage);

}  // namespace corvane
