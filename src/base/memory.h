// How much memory the machine can give a run, so that a run too large for
// it is refused with a clear message instead of being ended by the system.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <vector>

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

/// @brief Asks for huge pages over the part of [data, data + bytes) that
/// whole ones cover, where the kernel makes them only when asked (Linux);
/// does nothing elsewhere, or for less than one.
///
/// The analysis holds its audio and spectra in buffers of tens of megabytes,
/// each written whole as soon as it is made: in 4 KiB pages, a fault for
/// each page, a tenth of a long shoot's processor time in a virtual machine.
void adviseHugePages(const void* data, size_t bytes);

/// @brief `count` zeros, in huge pages where they can be had
/// (adviseHugePages): the buffer is advised before it is first written.
template <class T>
std::vector<T> zeroedBuffer(size_t count) {
  std::vector<T> out;
  out.reserve(count);
  adviseHugePages(out.data(), count * sizeof(T));
  out.resize(count);
  return out;
}

}  // namespace corvane
