// How much memory the machine can give a run, so that a run too large for
// it is refused with a clear message instead of being ended by the system.
#pragma once

#include <cstdint>
#include <optional>

namespace corvane {

/// @brief Bytes that can be allocated without swapping (Linux: MemAvailable
/// of /proc/meminfo; macOS: the physical memory); nothing when unknown.
std::optional<uint64_t> availableMemory();

}  // namespace corvane
