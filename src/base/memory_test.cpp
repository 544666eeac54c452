// The memory a run may take, read from proc and cgroup trees laid out here
// as a container or a service with a memory limit has them.
#include "base/memory.h"

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <stop_token>
#include <thread>
#include <vector>
#include <map>

#include <gtest/gtest.h>

namespace corvane {
namespace {

namespace fs = std::filesystem;

constexpr uint64_t kGiB = uint64_t(1) << 30;

// Each case lays out a fresh proc and cgroup tree in the temporary folder and reads it through the
// two-path availableMemory, so the machine's own memory and limits have no say.
TEST(AvailableMemory, TheSmallerOfTheMachineAndTheControlGroups) {
  // The process id keeps test processes that run at once out of each other's tree.
  const fs::path root = fs::temp_directory_path() / ("corvane-memory-" + std::to_string(::getpid()));
  const struct {
    const char* what;
    const char* groups;                        // /proc/self/cgroup
    std::map<std::string, std::string> files;  // under the cgroup tree
    // In the parent case the service has 8 GiB and no usage file, so 8 GiB left; its parent has 2
    // GiB less 1 GiB, and that 1 GiB is below the machine's 20 GiB.
    std::optional<uint64_t> expected;
  } cases[] = {
      {"no control group", "", {}, 20 * kGiB},
      {"v2, no limit", "0::/user.slice/session.scope\n", {{"user.slice/session.scope/memory.max", "max"}}, 20 * kGiB},
      {"v2, a service's limit less its use",
       "0::/system.slice/render.service\n",
       {{"system.slice/render.service/memory.max", "4294967296"},
        {"system.slice/render.service/memory.current", "1073741824"}},
       3 * kGiB},
      {"v2, a parent's limit is tighter",
       "0::/system.slice/render.service\n",
       {{"system.slice/render.service/memory.max", "8589934592"},
        {"system.slice/memory.max", "2147483648"},
        {"system.slice/memory.current", "1073741824"}},
       1 * kGiB},
      {"v2, a container's own namespace", "0::/\n", {{"memory.max", "6442450944"}, {"memory.current", "0"}}, 6 * kGiB},
      {"v1 memory controller",
       "4:memory:/docker/abc\n3:cpuset:/\n0::/\n",
       {{"memory/docker/abc/memory.limit_in_bytes", "5368709120"},
        {"memory/docker/abc/memory.usage_in_bytes", "1073741824"},
        {"memory/memory.limit_in_bytes", "9223372036854771712"}},  // v1's "no limit"
       4 * kGiB},
      {"v1, use beyond the limit", "5:cpu,memory:/job\n",
       {{"memory/job/memory.limit_in_bytes", "1073741824"}, {"memory/job/memory.usage_in_bytes", "2147483648"}}, 0},
  };
  for (const auto& c : cases) {
    // Files of the case before must go, or a limit or use it wrote could be read as this one's.
    fs::remove_all(root);
    fs::create_directories(root / "proc/self");
    // Writes 20971520 kB, which is multiplied by 1024 back to 20 GiB; the other two figures
    // differ, so reading the wrong line would show.
    std::ofstream(root / "proc/meminfo") << "MemTotal:       25000000 kB\nMemFree:  1 kB\nMemAvailable:   "
                                         << 20 * kGiB / 1024 << " kB\n";
    std::ofstream(root / "proc/self/cgroup") << c.groups;
    for (const auto& [file, text] : c.files) {
      fs::create_directories((root / "cgroup" / file).parent_path());
      std::ofstream(root / "cgroup" / file) << text << "\n";
    }
    EXPECT_EQ(availableMemory(root / "proc", root / "cgroup"), c.expected) << c.what;
  }
  // Without /proc/meminfo, the group's room alone.
  fs::remove(root / "proc/meminfo");
  // The tree is still the last case's, 2 GiB used of 1 GiB, so the answer is zero bytes and not
  // nullopt, which means unknown; a case added at the end may change it.
  EXPECT_EQ(availableMemory(root / "proc", root / "cgroup"), 0u);
  fs::remove_all(root);
}

// Threads that hold bytes while they work never hold more than the limit
// together, but one larger than it runs alone rather than never; a wait
// ends when it is stopped, holding nothing.
TEST(ByteBudget, HoldsWithinItsLimit) {
  ByteBudget budget;
  budget.setLimit(100);
  std::atomic<int> inside = 0;
  std::atomic<int> most = 0;
  std::vector<std::thread> threads;
  for (int i = 0; i < 8; ++i)
    threads.emplace_back([&] {
      for (int k = 0; k < 20; ++k) {
        const ByteBudget::Hold held = budget.hold(40);
        ASSERT_TRUE(held);
        const int now = ++inside;
        for (int seen = most; now > seen && !most.compare_exchange_weak(seen, now);) {
        }
        std::this_thread::sleep_for(std::chrono::microseconds(200));
        --inside;
      }
    });
  for (auto& t : threads) t.join();
  EXPECT_EQ(most, 2);
  EXPECT_EQ(budget.peak(), 80u);

  {
    const ByteBudget::Hold alone = budget.hold(250);  // more than the limit, with nothing held
    ASSERT_TRUE(alone);
    std::stop_source stop;
    std::thread waiting([&] {
      const ByteBudget::Hold held = budget.hold(1, stop.get_token());
      EXPECT_FALSE(held);
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    stop.request_stop();
    waiting.join();
  }
  EXPECT_TRUE(budget.hold(100));  // all of it came back
}

}  // namespace
}  // namespace corvane
