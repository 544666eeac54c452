// How far along the progress bar each stage of a run takes it, in one table.
#pragma once

#include "sync/sync_observer.h"

namespace corvane {

/// @brief Where the progress stands when `stage` has gone `share` (0 to 1)
/// of its way: reading the project takes it to 0.05, decoding to 0.6,
/// matching (every pass) to 0.9, refining to 0.98, writing to 1.
inline double progressAt(SyncStage stage, double share) {
  struct Span {
    SyncStage stage;
    double from, length;
  };
  static constexpr Span kScale[] = {
      {SyncStage::reading, 0.0, 0.05},  {SyncStage::decoding, 0.05, 0.55}, {SyncStage::reference, 0.6, 0.0},
      {SyncStage::matching, 0.6, 0.3},  {SyncStage::refining, 0.9, 0.08},  {SyncStage::writing, 0.99, 0.01},
  };
  for (const Span& s : kScale)
    if (s.stage == stage) return s.from + s.length * share;
  return 0;
}

}  // namespace corvane
