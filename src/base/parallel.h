// Work spread over a few threads, reported in order on the caller's thread.
#pragma once

#include <cstddef>
#include <filesystem>
#include <functional>
#include <type_traits>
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

class InOrderRun;

/// @brief What the work of one item may ask of the others while
/// runInOrder() runs them: to wait until another item's work has returned,
/// or until the caller has taken it (its `finished` returned). So that a
/// wait always ends, an item waits only on items handed out before it, and
/// waits until taken only for one the caller reaches before it.
/// Every wait returns false once the call is being left early (by an
/// exception on the caller's thread): what it waited for may then never
/// come, and the work should return at once.
class ItemWaits {
 public:
  /// @brief Waits until item `i`'s work has returned or thrown.
  bool untilDone(size_t i);
  /// @brief Waits until the caller has taken item `i`.
  bool untilTaken(size_t i);
  /// @brief Whether item `i`'s work has returned, without waiting.
  bool isDone(size_t i);

 private:
  friend void runItemsInOrder(size_t, unsigned, const std::function<void(size_t, ItemWaits&)>&,
                              const std::function<void(size_t)>&, const std::function<void(size_t)>&,
                              const std::vector<size_t>&);
  explicit ItemWaits(InOrderRun& run) : run_(run) {}
  InOrderRun& run_;
};

/// @brief runInOrder() with its calls as functions.
void runItemsInOrder(size_t count, unsigned workers, const std::function<void(size_t, ItemWaits&)>& work,
                     const std::function<void(size_t)>& awaiting, const std::function<void(size_t)>& finished,
                     const std::vector<size_t>& start = {});

/// @brief The pool: runs `work(i)` for every i in [0, count) on up to
/// `workers` threads of its own, taking the items in order, while the
/// calling thread goes through them in order too: `awaiting(i)`, then, once
/// `work(i)` has returned, `finished(i)`. So whatever the number of workers,
/// the caller sees the same calls in the same order, and only `work` runs
/// elsewhere (it must touch nothing that another item's work or the
/// caller's callbacks touch meanwhile: what it reads of another item's, it
/// reads once it has waited for that item).
///
/// `work` is called as `work(i)`, or as `work(i, waits)` when it takes an
/// ItemWaits&: an item that needs another's outcome (a clip that plays what
/// another reads, a clip refined against one refined before it) waits for
/// it there.
///
/// An exception from `work(i)` is rethrown on the calling thread when it
/// reaches i; one from `awaiting` or `finished` leaves at once. Either way,
/// no further item is started, every wait returns false, and the call
/// returns only once every thread has finished the item it was on.
///
/// `start`, when not empty, is the order in which items are handed to the
/// threads (a permutation of [0, count)): the longest first, say, so that
/// no thread is left alone with a long item at the end.
template <class Work, class Awaiting, class Finished>
void runInOrder(size_t count, unsigned workers, Work&& work, Awaiting&& awaiting, Finished&& finished,
                const std::vector<size_t>& start = {}) {
  const std::function<void(size_t, ItemWaits&)> item = [&](size_t i, ItemWaits& waits) {
    if constexpr (std::is_invocable_v<Work&, size_t, ItemWaits&>)
      work(i, waits);
    else
      work(i);
  };
  runItemsInOrder(count, workers, item, awaiting, finished, start);
}

}  // namespace corvane
