#include "base/parallel.h"

#include <algorithm>
#include <cmath>
#include <condition_variable>
#include <exception>
#include <fstream>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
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

// One call of runInOrder(): which items are handed out, done and taken,
// under one lock and one condition for them all.
class InOrderRun {
 public:
  InOrderRun(size_t count, const std::vector<size_t>& start)
      : start_(start), done_(count, 0), taken_(count, 0), errors_(count) {}

  // The next item for a thread; none once every item is handed out or the
  // call is being left.
  std::optional<size_t> handOut() {
    std::lock_guard<std::mutex> hold(lock_);
    if (abandoned_ || next_ == done_.size()) return std::nullopt;
    const size_t i = start_.empty() ? next_ : start_[next_];
    ++next_;
    return i;
  }
  void markDone(size_t i, std::exception_ptr error) {
    {
      std::lock_guard<std::mutex> hold(lock_);
      done_[i] = 1;
      errors_[i] = std::move(error);
    }
    changed_.notify_all();
  }
  void markTaken(size_t i) {
    {
      std::lock_guard<std::mutex> hold(lock_);
      taken_[i] = 1;
    }
    changed_.notify_all();
  }
  // Hands out nothing more, and wakes every wait.
  void abandon() {
    {
      std::lock_guard<std::mutex> hold(lock_);
      abandoned_ = true;
    }
    changed_.notify_all();
  }
  // The caller's wait: until item i is done, even when the call is being
  // left (its thread uses the call's frame); its exception, if any.
  std::exception_ptr awaitDone(size_t i) {
    std::unique_lock<std::mutex> hold(lock_);
    changed_.wait(hold, [&] { return done_[i] != 0; });
    return errors_[i];
  }
  // A thread's wait for a flag of item i; false when the call is left first.
  bool waitFor(const std::vector<char>& flags, size_t i) {
    std::unique_lock<std::mutex> hold(lock_);
    changed_.wait(hold, [&] { return flags[i] != 0 || abandoned_; });
    return flags[i] != 0 && !abandoned_;
  }
  bool isDone(size_t i) {
    std::lock_guard<std::mutex> hold(lock_);
    return done_[i] != 0;
  }

  const std::vector<char>& done() const { return done_; }
  const std::vector<char>& taken() const { return taken_; }

 private:
  std::mutex lock_;
  std::condition_variable changed_;
  const std::vector<size_t>& start_;
  std::vector<char> done_, taken_;
  std::vector<std::exception_ptr> errors_;
  size_t next_ = 0;
  bool abandoned_ = false;
};

bool ItemWaits::untilDone(size_t i) { return run_.waitFor(run_.done(), i); }
bool ItemWaits::untilTaken(size_t i) { return run_.waitFor(run_.taken(), i); }
bool ItemWaits::isDone(size_t i) { return run_.isDone(i); }

void runItemsInOrder(size_t count, unsigned workers, const std::function<void(size_t, ItemWaits&)>& work,
                     const std::function<void(size_t)>& awaiting, const std::function<void(size_t)>& finished,
                     const std::vector<size_t>& start) {
  InOrderRun run(count, start);
  ItemWaits waits(run);
  auto worker = [&] {
    while (const std::optional<size_t> i = run.handOut()) {
      std::exception_ptr error;
      try {
        work(*i, waits);
      } catch (...) {
        error = std::current_exception();
      }
      run.markDone(*i, std::move(error));
    }
  };
  std::vector<std::thread> threads;
  // Leaving early, by an exception, stops the handing out of items, wakes
  // the threads that wait on another, and waits for them all: they use this
  // frame's variables.
  struct Joiner {
    InOrderRun& run;
    std::vector<std::thread>& threads;
    ~Joiner() {
      run.abandon();
      for (std::thread& t : threads) t.join();
    }
  } joiner{run, threads};

  const size_t wanted = std::min<size_t>(std::max(workers, 1u), count);
  for (size_t w = 0; w < wanted; ++w) threads.emplace_back(worker);
  for (size_t i = 0; i < count; ++i) {
    awaiting(i);
    if (const std::exception_ptr error = run.awaitDone(i)) std::rethrow_exception(error);
    finished(i);
    run.markTaken(i);
  }
}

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
