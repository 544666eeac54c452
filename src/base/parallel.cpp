#include "base/parallel.h"

#include <cmath>
#include <fstream>
#include <optional>
#include <string>
#include <utility>

#include "base/control_groups.h"
#include "base/numeric.h"

#if defined(__linux__)
#include <sched.h>
#endif

namespace corvane {

namespace fs = std::filesystem;

namespace {

// The processors a quota of `quota` microseconds every `period` lets run at
// once, rounded up; nothing for "max", -1 or an unreadable figure.
std::optional<unsigned> processorsIn(const std::string& quota, const std::string& period) {
  const std::optional<int64_t> q = parseInteger(quota), p = parseInteger(period);
  if (!q || !p || *q <= 0 || *p <= 0) return std::nullopt;
  return unsigned(std::max<int64_t>(1, (*q + *p - 1) / *p));
}

// The first two words of a control file; empty where it has fewer.
std::pair<std::string, std::string> wordsOf(const fs::path& file) {
  std::ifstream in(file);
  std::pair<std::string, std::string> words;
  in >> words.first >> words.second;
  return words;
}

}  // namespace

unsigned machineWorkers(unsigned processors, const fs::path& proc, const fs::path& cgroup) {
  unsigned workers = std::max(1u, processors);
  for (const ControlGroup& group : controlGroupsOf(proc, cgroup, "cpu"))
    forEachLevel(group, [&](const fs::path& folder) {
      // v2: "quota period" or "max period"; v1: the two in files of their own.
      const auto [quota, period] =
          group.unified ? wordsOf(folder / "cpu.max")
                        : std::pair{wordsOf(folder / "cpu.cfs_quota_us").first, wordsOf(folder / "cpu.cfs_period_us").first};
      if (const std::optional<unsigned> allowed = processorsIn(quota, period)) workers = std::min(workers, *allowed);
    });
  return workers;
}

unsigned machineWorkers() {
  static const unsigned workers = [] {
    unsigned processors = std::max(1u, std::thread::hardware_concurrency());
#if defined(__linux__)
    cpu_set_t set;
    if (sched_getaffinity(0, sizeof set, &set) == 0) processors = unsigned(std::max(1, CPU_COUNT(&set)));
    return machineWorkers(processors, "/proc", "/sys/fs/cgroup");
#else
    return processors;
#endif
  }();
  return workers;
}

}  // namespace corvane
