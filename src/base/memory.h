// How much memory the machine can give a run, so that a run too large for
// it is refused with a clear message instead of being ended by the system.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>

namespace corvane {

/// @brief Bytes that can be allocated without swapping or being killed
/// (Linux: MemAvailable of /proc/meminfo, or less where the process's
/// control group holds it to less; macOS: the physical memory); nothing when
/// unknown.
std::optional<uint64_t> availableMemory();

/// @brief The same, read from a `proc` and a `cgroup` tree other than the
/// system's (tests lay them out): the smaller of MemAvailable and, for the
/// process's control group and each group above it, its limit less its
/// use (cgroup v2 memory.max and memory.current; v1 memory.limit_in_bytes
/// and memory.usage_in_bytes).
std::optional<uint64_t> availableMemory(const std::filesystem::path& proc, const std::filesystem::path& cgroup);

}  // namespace corvane
