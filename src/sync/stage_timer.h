// StageTimer: tells an observer how long one stage of a run took.
#pragma once

#include <chrono>

#include "sync/sync_observer.h"

namespace corvane {

class StageTimer {
 public:
  /// @brief Starts timing `stage` (of pass `pass`; 0 for the stages that
  /// happen once) for `observer`, which must outlive the timer.
  StageTimer(SyncObserver& observer, SyncStage stage, int pass = 0)
      : observer_(observer), stage_(stage), pass_(pass), start_(std::chrono::steady_clock::now()) {}
  /// @brief Reports the time since the timer started.
  void finish() {
    observer_.stageFinished(stage_, pass_,
                            std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count());
  }

 private:
  SyncObserver& observer_;
  SyncStage stage_;
  int pass_;
  std::chrono::steady_clock::time_point start_;
};

}  // namespace corvane
