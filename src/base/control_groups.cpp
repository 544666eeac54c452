/*
 * Turns the process's cgroup list into pairs of mount and group path, and walks such a path from
 * leaf to root.
 */
#include "base/control_groups.h"

#include <fstream>

namespace corvane {

namespace fs = std::filesystem;

std::vector<ControlGroup> controlGroupsOf(const fs::path& proc, const fs::path& cgroup,
                                          const std::string& controller) {
  // "0::/path" for the unified hierarchy (v2), "N:cpu,cpuacct:/path" for a
  // v1 hierarchy of those controllers.
  std::ifstream in(proc / "self/cgroup");
  std::vector<ControlGroup> found;
  for (std::string line; std::getline(in, line);) {
    // Only the first two colons split the line, so the path may hold more.
    const size_t first = line.find(':'), second = line.find(':', first + 1);
    if (first == std::string::npos || second == std::string::npos) continue;
    const std::string controllers = line.substr(first + 1, second - first - 1);
    const fs::path group = line.substr(second + 1);
    // The added commas let "cpu" match within "cpu,cpuacct" but not "cpuset".
    if (line.substr(0, first) == "0" && controllers.empty())
      found.push_back({cgroup, group, true});
    else if (("," + controllers + ",").find("," + controller + ",") != std::string::npos)
      found.push_back({cgroup / controller, group, false});
  }
  return found;
}

void forEachLevel(const ControlGroup& group, const std::function<void(const fs::path&)>& visit) {
  for (fs::path g = group.group;; g = g.parent_path()) {
    // Joining an absolute path would discard the mount, hence relative_path().
    visit(group.mount / g.relative_path());
    // The root is its own parent: "/a/b" visits /a/b, /a, then / and stops.
    if (g == g.parent_path() || g.empty()) break;
  }
}

}  // namespace corvane
