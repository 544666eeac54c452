// The pool, on items that wait on one another, and the threads a run
// takes, read from proc and cgroup trees laid out here as a container or a
// service with a processor quota has them.
#include "base/parallel.h"

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <map>
#include <stdexcept>
#include <string>
#include <thread>

#include <gtest/gtest.h>

namespace corvane {
namespace {

namespace fs = std::filesystem;

// A chain of items handed out in an order of their own (a permutation, as
// a run gives the longest first): each reads what the item it waits on
// made, or what the caller wrote when it took that one. Whatever the number
// of threads, each finds its partner's value, and the caller sees every
// call in the items' order.
TEST(Pool, ItemsWaitOnItemsHandedOutBefore) {
  const std::vector<size_t> start = {0, 3, 1, 4, 2, 5, 6, 7};
  // The item each waits on (handed out before it), or itself for none, and
  // whether it waits until the caller took it (one the caller reaches
  // first) or only until its work is done.
  const std::vector<size_t> partner = {0, 3, 0, 3, 1, 4, 2, 2};
  const std::vector<char> untilTaken = {0, 0, 1, 0, 1, 0, 1, 0};
  for (unsigned workers : {1u, 2u, 3u, 8u}) {
    std::vector<int> made(8, 0), taken(8, 0), seen(8, -1);
    std::vector<std::string> calls;
    runInOrder(
        8, workers,
        [&](size_t i, ItemWaits& waits) {
          std::this_thread::sleep_for(std::chrono::milliseconds(i % 3));  // finish out of order
          made[i] = int(10 * i);
          if (partner[i] == i) return;
          const bool ready = untilTaken[i] ? waits.untilTaken(partner[i]) : waits.untilDone(partner[i]);
          ASSERT_TRUE(ready);
          seen[i] = untilTaken[i] ? taken[partner[i]] : made[partner[i]];
        },
        [&](size_t i) { calls.push_back("awaiting " + std::to_string(i)); },
        [&](size_t i) {
          calls.push_back("finished " + std::to_string(i));
          // Late, so that an item woken by the work alone would read too soon.
          std::this_thread::sleep_for(std::chrono::milliseconds(1));
          taken[i] = int(100 + i);
        },
        start);
    std::vector<std::string> inOrder;
    for (size_t i = 0; i < 8; ++i) inOrder.insert(inOrder.end(), {"awaiting " + std::to_string(i), "finished " + std::to_string(i)});
    EXPECT_EQ(calls, inOrder) << workers << " workers";
    for (size_t i = 0; i < 8; ++i) {
      if (partner[i] == i) continue;
      EXPECT_EQ(seen[i], untilTaken[i] ? int(100 + partner[i]) : int(10 * partner[i])) << i << ", " << workers << " workers";
    }
  }
}

// The caller leaves early while items wait on one it never takes: every
// wait then returns false, the call returns with the caller's exception
// instead of hanging, and no item after is started. An exception from an
// item's work comes out when the caller reaches it.
TEST(Pool, LeavingEarlyEndsEveryWait) {
  std::atomic<int> refused = 0, started = 0;
  EXPECT_THROW(runInOrder(
                   40, 4,
                   [&](size_t i, ItemWaits& waits) {
                     ++started;
                     if (i > 2 && !waits.untilTaken(2)) ++refused;
                   },
                   [](size_t) {},
                   [](size_t i) {
                     if (i == 2) throw std::runtime_error("stop");
                   }),
               std::runtime_error);
  EXPECT_GE(refused.load(), 1);
  EXPECT_LT(started.load(), 40);

  std::vector<size_t> finished;
  try {
    runInOrder(
        6, 3,
        [&](size_t i, ItemWaits& waits) {
          if (i == 1) throw std::runtime_error("item 1");
          // Item 1 is done, if by throwing; the wait ends either way, true or,
          // once the caller has met that throw and is leaving, false.
          if (i == 4) waits.untilDone(1);
        },
        [](size_t) {}, [&](size_t i) { finished.push_back(i); });
    FAIL() << "returned";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "item 1");
  }
  EXPECT_EQ(finished, std::vector<size_t>{0});
}

// An item may look whether another is done without waiting, as the first
// pass's reference asks which clip is read already.
TEST(Pool, AnItemCanLookWithoutWaiting) {
  std::vector<char> looked(3, 0);
  runInOrder(
      3, 1,
      [&](size_t i, ItemWaits& waits) {
        for (size_t j = 0; j < 3; ++j) looked[i] |= char(waits.isDone(j) << j);
      },
      [](size_t) {}, [](size_t) {});
  // One thread takes them in order: each sees those before it done, not itself.
  EXPECT_EQ(looked, (std::vector<char>{0, 1, 3}));
}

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
