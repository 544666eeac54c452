// The control groups (cgroups) the process runs in, as Linux lists them in
// /proc/self/cgroup: what a container or a service manager holds it to.
#pragma once

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace corvane {

/// A group of the process in one hierarchy, and where that hierarchy is
/// mounted.
struct ControlGroup {
  std::filesystem::path mount;
  std::filesystem::path group;  ///< absolute within the hierarchy ("/system.slice/x.service")
  bool unified = false;         ///< the unified hierarchy (v2), else one of v1
};

/// @brief The groups that may limit what `controller` ("memory", "cpu")
/// controls, read from `proc`/self/cgroup: the unified hierarchy's, mounted
/// at `cgroup`, and a v1 hierarchy's of that controller, mounted at
/// `cgroup`/`controller`. Either's limit files are absent where the other
/// holds the controller.
std::vector<ControlGroup> controlGroupsOf(const std::filesystem::path& proc, const std::filesystem::path& cgroup,
                                          const std::string& controller);

/// @brief Calls `visit` with the folder of `group` and of every group above
/// it, up to the hierarchy's root: a limit set on any of them holds.
void forEachLevel(const ControlGroup& group, const std::function<void(const std::filesystem::path&)>& visit);

}  // namespace corvane
