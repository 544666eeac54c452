// Final Cut Pro as the system knows it: the bundle identifiers of its two
// editions and where each installs itself. The window looks it up to send
// results to it; the extension to load its extension framework.
#pragma once

#include <array>

namespace corvane::app::finalcut {

/// The bundle identifiers of Final Cut Pro and of its trial edition, in the
/// order they are looked up.
inline constexpr std::array<const char*, 2> bundleIds = {"com.apple.FinalCut", "com.apple.FinalCutTrial"};

/// Where the two editions install themselves, in the same order.
inline constexpr std::array<const char*, 2> installPaths = {"/Applications/Final Cut Pro.app",
                                                            "/Applications/Final Cut Pro Trial.app"};

}  // namespace corvane::app::finalcut
