/*
 * Works out how much memory the process may use, and shares a byte limit among threads. The
 * estimate takes the smaller of the machine's figure and the tightest control group's room. Two
 * allocator and kernel hints sit beside it. ByteBudget keeps its counters under one mutex: hold()
 * adds to them, the destructor of the returned Hold subtracts through give(), and a budget must
 * therefore outlive its Holds.
 */
#include "base/memory.h"

#include <algorithm>
#include <fstream>
#include <string>

#include "base/control_groups.h"
#include "base/numeric.h"

#if defined(__APPLE__)
#include <sys/sysctl.h>
#include <sys/types.h>
#endif
#if defined(__linux__)
#include <sys/mman.h>
#endif
#if defined(__GLIBC__)
#include <malloc.h>

#include <cstdlib>
#endif

namespace corvane {

namespace fs = std::filesystem;

namespace {

// The number a control file holds; nothing for "max", a missing file, or a
// figure so large it means no limit (cgroup v1 writes 2^63 rounded down to
// a page).
std::optional<uint64_t> limitIn(const fs::path& file) {
  std::ifstream in(file);
  std::string text;
  if (!(in >> text)) return std::nullopt;
  const std::optional<int64_t> value = parseInteger(text);
  if (!value || *value < 0 || *value >= (int64_t(1) << 60)) return std::nullopt;
  return uint64_t(*value);
}

std::optional<uint64_t> memAvailable(const fs::path& meminfo) {
  std::ifstream in(meminfo);
  std::string key, unit;
  uint64_t value = 0;
  while (in >> key >> value) {
    // Drops the rest of the line, unit included, so that the next read starts at a key.
    std::getline(in, unit);
    if (key == "MemAvailable:") return value * 1024;  // in kB
  }
  return std::nullopt;
}

// The room the process's control groups leave it: for each, and each group
// above it, its limit less its use (v2 memory.max and memory.current, v1
// memory.limit_in_bytes and memory.usage_in_bytes).
std::optional<uint64_t> cgroupRoom(const fs::path& proc, const fs::path& cgroup) {
  std::optional<uint64_t> room;
  for (const ControlGroup& group : controlGroupsOf(proc, cgroup, "memory")) {
    const char* limitFile = group.unified ? "memory.max" : "memory.limit_in_bytes";
    const char* usageFile = group.unified ? "memory.current" : "memory.usage_in_bytes";
    forEachLevel(group, [&](const fs::path& folder) {
      if (const std::optional<uint64_t> limit = limitIn(folder / limitFile)) {
        // A usage file that is missing or unreadable counts as no use, leaving the whole limit as
        // room.
        const uint64_t used = limitIn(folder / usageFile).value_or(0);
        // Use can exceed the limit, and the unsigned difference would wrap: a 1 GiB limit with 2
        // GiB used gives 0.
        const uint64_t left = *limit > used ? *limit - used : 0;
        room = room ? std::min(*room, left) : left;
      }
    });
  }
  return room;
}

}  // namespace

std::optional<uint64_t> availableMemory(const fs::path& proc, const fs::path& cgroup) {
  const std::optional<uint64_t> machine = memAvailable(proc / "meminfo"), group = cgroupRoom(proc, cgroup);
  if (machine && group) return std::min(*machine, *group);
  return machine ? machine : group;
}

std::optional<uint64_t> availableMemory() {
#if defined(__APPLE__)
  uint64_t bytes = 0;
  size_t size = sizeof bytes;
  if (::sysctlbyname("hw.memsize", &bytes, &size, nullptr, 0) != 0 || bytes == 0) return std::nullopt;
  return bytes;
#else
  return availableMemory("/proc", "/sys/fs/cgroup");
#endif
}

void adviseHugePages(const void* data, size_t bytes) {
#if defined(__linux__) && defined(MADV_HUGEPAGE)
  constexpr uintptr_t kHuge = uintptr_t(2) << 20;
  // The start rounds up and the end down to 2 MiB: 6 MiB at address 3 MiB advises 4 to 8 MiB,
  // while 1 MiB there gives an empty range and no call.
  const uintptr_t begin = (reinterpret_cast<uintptr_t>(data) + kHuge - 1) & ~(kHuge - 1);
  const uintptr_t end = (reinterpret_cast<uintptr_t>(data) + bytes) & ~(kHuge - 1);
  if (data && end > begin) madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
#else
  (void)data, (void)bytes;
#endif
}

void returnLargeBlocks() {
#if defined(__GLIBC__)
  static const bool once = [] {
    if (!std::getenv("MALLOC_MMAP_THRESHOLD_") && !std::getenv("GLIBC_TUNABLES")) mallopt(M_MMAP_THRESHOLD, 4 << 20);
    return true;
  }();
  (void)once;
#endif
}

ByteBudget::Hold::~Hold() {
  // A moved-from Hold has a null budget, so the bytes are given back once.
  if (budget_) budget_->give(bytes_);
}

void ByteBudget::setLimit(uint64_t bytes) {
  {
    std::lock_guard<std::mutex> hold(lock_);
    limit_ = bytes;
  }
  changed_.notify_all();
}

ByteBudget::Hold ByteBudget::hold(uint64_t bytes, const std::stop_token& stop) {
  std::unique_lock<std::mutex> hold(lock_);
  // Testing held_ against limit_ first keeps the subtraction from wrapping after an oversized hold
  // or a lowered limit. With limit 100 and 80 held, a request for 40 waits, since only 20 is left.
  // A stop fails the wait only if the bytes still do not fit.
  if (!changed_.wait(hold, stop, [&] { return held_ == 0 || (held_ <= limit_ && bytes <= limit_ - held_); }))
    return {};
  held_ += bytes;
  peak_ = std::max(peak_, held_);
  return Hold(this, bytes);
}

uint64_t ByteBudget::peak() const {
  std::lock_guard<std::mutex> hold(lock_);
  return peak_;
}

void ByteBudget::give(uint64_t bytes) {
  {
    std::lock_guard<std::mutex> hold(lock_);
    held_ -= bytes;
  }
  // Waiters ask for different amounts, so all are woken to test their own.
  changed_.notify_all();
}

}  // namespace corvane
