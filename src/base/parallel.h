// Work spread over a few threads, reported in order on the caller's thread.
#pragma once

#include <algorithm>
#include <condition_variable>
#include <cstddef>
#include <exception>
#include <filesystem>
#include <mutex>
#include <thread>
#include <vector>

namespace corvane {

/// @brief The threads worth running at once: one per processor the process
/// may run on (Linux: those of its affinity mask, as `taskset` sets it), and
/// no more than its control groups' processor quota (a container's
/// `--cpus`, a service's CPUQuota) lets run.
unsigned machineWorkers();

/// @brief The same for a process allowed `processors`, with the `proc` and
/// `cgroup` trees given (tests lay them out): v2 cpu.max, v1
/// cpu.cfs_quota_us over cpu.cfs_period_us, rounded up, for the process's
/// group and every group above it.
unsigned machineWorkers(unsigned processors, const std::filesystem::path& proc, const std::filesystem::path& cgroup);

/// @brief Runs `work(i)` for every i in [0, count) on up to `workers`
/// threads of its own, taking the items in order, while the calling thread
/// goes through them in order too: `awaiting(i)`, then, once `work(i)` has
/// returned, `finished(i)`. So whatever the number of workers, the caller
/// sees the same calls in the same order, and only `work` runs elsewhere
/// (it must touch nothing that another item's work or the caller's
/// callbacks touch).
///
/// An exception from `work(i)` is rethrown on the calling thread when it
/// reaches i; one from `awaiting` or `finished` leaves at once. Either way,
/// no further item is started, and the call returns only once every thread
/// has finished the item it was on.
///
/// `start`, when not empty, is the order in which items are handed to the
/// threads (a permutation of [0, count)): the longest first, say, so that
/// no thread is left alone with a long item at the end.
template <class Work, class Awaiting, class Finished>
void runInOrder(size_t count, unsigned workers, Work&& work, Awaiting&& awaiting, Finished&& finished,
                const std::vector<size_t>& start = {}) {
  std::mutex lock;
  std::condition_variable changed;
  std::vector<char> done(count, 0);
  std::vector<std::exception_ptr> errors(count);
  size_t next = 0;
  bool abandoned = false;

  auto worker = [&] {
    for (;;) {
      size_t i;
      {
        std::lock_guard<std::mutex> hold(lock);
        if (abandoned || next == count) return;
        i = start.empty() ? next : start[next];
        ++next;
      }
      std::exception_ptr error;
      try {
        work(i);
      } catch (...) {
        error = std::current_exception();
      }
      {
        std::lock_guard<std::mutex> hold(lock);
        done[i] = 1;
        errors[i] = error;
      }
      changed.notify_all();
    }
  };

  std::vector<std::thread> threads;
  // Leaving early, by an exception, stops the handing out of items and
  // waits for the threads: they use this frame's variables.
  struct Joiner {
    std::mutex& lock;
    bool& abandoned;
    std::vector<std::thread>& threads;
    ~Joiner() {
      {
        std::lock_guard<std::mutex> hold(lock);
        abandoned = true;
      }
      for (std::thread& t : threads) t.join();
    }
  } joiner{lock, abandoned, threads};

  const size_t wanted = std::min<size_t>(std::max(workers, 1u), count);
  for (size_t w = 0; w < wanted; ++w) threads.emplace_back(worker);
  for (size_t i = 0; i < count; ++i) {
    awaiting(i);
    {
      std::unique_lock<std::mutex> hold(lock);
      changed.wait(hold, [&] { return done[i] != 0; });
    }
    if (errors[i]) std::rethrow_exception(errors[i]);
    finished(i);
  }
}

// Which of `count` items have finished, for items that wait on another:
// one lock and one condition for all of them.
class DoneBoard {
 public:
  explicit DoneBoard(size_t count) : done_(count, 0) {}
  void markDone(size_t i) {
    {
      std::lock_guard<std::mutex> hold(lock_);
      done_[i] = 1;
    }
    changed_.notify_all();
  }
  bool isDone(size_t i) {
    std::lock_guard<std::mutex> hold(lock_);
    return done_[i] != 0;
  }
  void waitFor(size_t i) {
    std::unique_lock<std::mutex> hold(lock_);
    changed_.wait(hold, [&] { return done_[i] != 0; });
  }

 private:
  std::mutex lock_;
  std::condition_variable changed_;
  std::vector<char> done_;
};

}  // namespace corvane
