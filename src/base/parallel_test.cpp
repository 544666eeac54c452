// The threads a run takes, read from proc and cgroup trees laid out here as
// a container or a service with a processor quota has them.
#include "base/parallel.h"

#include <unistd.h>

#include <fstream>
#include <map>
#include <string>

#include <gtest/gtest.h>

namespace corvane {
namespace {

namespace fs = std::filesystem;

TEST(MachineWorkers, NoMoreThanTheProcessorsAndTheQuotaAllow) {
  const fs::path root = fs::temp_directory_path() / ("corvane-workers-" + std::to_string(::getpid()));
  const struct {
    const char* what;
    const char* groups;                        // /proc/self/cgroup
    std::map<std::string, std::string> files;  // under the cgroup tree
    unsigned expected;                         // of 8 processors
  } cases[] = {
      {"no control group", "", {}, 8},
      {"v2, no quota", "0::/user.slice/session.scope\n", {{"user.slice/session.scope/cpu.max", "max 100000"}}, 8},
      {"v2, a container's two processors", "0::/\n", {{"cpu.max", "200000 100000"}}, 2},
      {"v2, a quota of one and a half rounds up", "0::/system.slice/render.service\n",
       {{"system.slice/render.service/cpu.max", "150000 100000"}}, 2},
      {"v2, a parent's quota is tighter", "0::/system.slice/render.service\n",
       {{"system.slice/render.service/cpu.max", "400000 100000"}, {"system.slice/cpu.max", "50000 100000"}}, 1},
      {"v2, a quota above the processors", "0::/\n", {{"cpu.max", "1600000 100000"}}, 8},
      {"v1 cpu controller", "4:cpu,cpuacct:/docker/abc\n0::/\n",
       {{"cpu/docker/abc/cpu.cfs_quota_us", "300000"}, {"cpu/docker/abc/cpu.cfs_period_us", "100000"}}, 3},
      {"v1, no quota", "4:cpu,cpuacct:/docker/abc\n",
       {{"cpu/docker/abc/cpu.cfs_quota_us", "-1"}, {"cpu/docker/abc/cpu.cfs_period_us", "100000"}}, 8},
  };
  for (const auto& c : cases) {
    fs::remove_all(root);
    fs::create_directories(root / "proc/self");
    std::ofstream(root / "proc/self/cgroup") << c.groups;
    for (const auto& [file, text] : c.files) {
      fs::create_directories((root / "cgroup" / file).parent_path());
      std::ofstream(root / "cgroup" / file) << text << "\n";
    }
    EXPECT_EQ(machineWorkers(8, root / "proc", root / "cgroup"), c.expected) << c.what;
  }
  fs::remove_all(root);
  EXPECT_GE(machineWorkers(), 1u);
}

}  // namespace
}  // namespace corvane
