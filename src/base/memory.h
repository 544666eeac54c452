// How much memory the machine can give a run, so that a run too large for
// it is refused with a clear message instead of being ended by the system.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <stop_token>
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

/// @brief Has every allocation of 4 MB or more mapped from the system and
/// given back to it when freed (glibc's mmap threshold, fixed), unless the
/// user set MALLOC_MMAP_THRESHOLD_ or a glibc tunable. By default glibc
/// raises the threshold to the largest block freed so far, up to 32 MB, and
/// from then on serves such blocks from the heap of the thread that asks:
/// a heap keeps what its thread freed for that thread alone, so the memory
/// a run keeps grows with its threads whatever its buffers are bounded to
/// (a wedding of 405 files on fifteen threads: 1,671 MB against 1,222 MB
/// fixed). Sharing fewer heaps bounds it too, at the cost of the threads
/// queueing on them (the same wedding 1.9 times as long on four). Nothing
/// elsewhere. A setting of the whole process: its programs call it first
/// thing in main(), before any thread starts.
void returnLargeBlocks();

// Bytes that several threads share within a limit, for what each holds
// only while it works on one item (a clip's samples as floats while it is
// searched): a thread waits while what the others hold and what it asks for
// would pass the limit, except that one is let through when none holds
// anything, so an item larger than the limit is worked on alone. Waiting
// changes no result, only when it comes. Safe to use from several threads.
class ByteBudget {
 public:
  // What one thread holds, given back when it ends.
  class Hold {
   public:
    Hold() = default;
    Hold(Hold&& other) noexcept : budget_(other.budget_), bytes_(other.bytes_) { other.budget_ = nullptr; }
    Hold& operator=(Hold&&) = delete;
    ~Hold();
    /// @brief False when the wait was stopped: nothing is held.
    explicit operator bool() const noexcept { return budget_ != nullptr; }

   private:
    friend class ByteBudget;
    Hold(ByteBudget* budget, uint64_t bytes) : budget_(budget), bytes_(bytes) {}
    ByteBudget* budget_ = nullptr;
    uint64_t bytes_ = 0;
  };

  /// @brief No limit until setLimit().
  ByteBudget() = default;
  void setLimit(uint64_t bytes);
  /// @brief Holds `bytes`, once they fit; an empty Hold when `stop` is
  /// requested first.
  Hold hold(uint64_t bytes, const std::stop_token& stop = {});
  /// @brief The most held at once.
  uint64_t peak() const;

 private:
  void give(uint64_t bytes);

  mutable std::mutex lock_;
  std::condition_variable_any changed_;
  uint64_t limit_ = UINT64_MAX, held_ = 0, peak_ = 0;
};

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
