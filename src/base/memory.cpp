#include "base/memory.h"

#include <algorithm>
#include <fstream>
#include <string>

#include "base/numeric.h"

#if defined(__APPLE__)
#include <sys/sysctl.h>
#include <sys/types.h>
#endif
#if defined(__linux__)
#include <sys/mman.h>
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
    std::getline(in, unit);
    if (key == "MemAvailable:") return value * 1024;  // in kB
  }
  return std::nullopt;
}

// The room left under the limits of the group `group` (a path inside the
// hierarchy mounted at `mount`) and of every group above it.
std::optional<uint64_t> roomUnder(const fs::path& mount, fs::path group, const char* limitFile,
                                  const char* usageFile) {
  std::optional<uint64_t> room;
  for (;; group = group.parent_path()) {
    const fs::path folder = mount / group.relative_path();
    if (const std::optional<uint64_t> limit = limitIn(folder / limitFile)) {
      const uint64_t used = limitIn(folder / usageFile).value_or(0);
      const uint64_t left = *limit > used ? *limit - used : 0;
      room = room ? std::min(*room, left) : left;
    }
    if (group == group.parent_path() || group.empty()) break;
  }
  return room;
}

// The room the process's control groups leave it, from /proc/self/cgroup:
// "0::/path" for the unified hierarchy (v2), "N:…memory…:/path" for v1's
// memory controller.
std::optional<uint64_t> cgroupRoom(const fs::path& proc, const fs::path& cgroup) {
  std::ifstream in(proc / "self/cgroup");
  std::optional<uint64_t> room;
  auto keep = [&](std::optional<uint64_t> r) {
    if (r) room = room ? std::min(*room, *r) : *r;
  };
  for (std::string line; std::getline(in, line);) {
    const size_t first = line.find(':'), second = line.find(':', first + 1);
    if (first == std::string::npos || second == std::string::npos) continue;
    const std::string controllers = line.substr(first + 1, second - first - 1);
    const fs::path group = line.substr(second + 1);
    if (line.substr(0, first) == "0" && controllers.empty())
      keep(roomUnder(cgroup, group, "memory.max", "memory.current"));
    else if (("," + controllers + ",").find(",memory,") != std::string::npos)
      keep(roomUnder(cgroup / "memory", group, "memory.limit_in_bytes", "memory.usage_in_bytes"));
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
  const uintptr_t begin = (reinterpret_cast<uintptr_t>(data) + kHuge - 1) & ~(kHuge - 1);
  const uintptr_t end = (reinterpret_cast<uintptr_t>(data) + bytes) & ~(kHuge - 1);
  if (data && end > begin) madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
#else
  (void)data, (void)bytes;
#endif
}

}  // namespace corvane
