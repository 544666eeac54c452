// PassReference: what one pass matches its clips against. The clips placed
// so far laid out as one signal (reference_layout.h), its transforms, made
// as clips of each length ask for them (reference_transforms.h), and the
// search of each waiting clip where the signal grew since it was last
// searched (grown_search.h). Only read once made: one serves every thread
// of the pass.
#pragma once

#include <cstdint>
#include <stop_token>
#include <vector>

#include "sync/grown_search.h"
#include "sync/reference_layout.h"
#include "sync/reference_transforms.h"

namespace corvane {

struct PassReference {
  /// @brief The reference of `placed`, whose audio `samples` gives, at
  /// `rate`; the audio must outlive it.
  PassReference(const std::vector<TimelineClip*>& placed, const SamplesOf& samples, double rate,
                audio::PlanCache* plans, std::stop_token stop)
      : laidOut(placed), layout(layOut(placed, samples, rate)), covered(corvane::covered(layout)),
        transforms(layout, rate, plans, stop),
        search(
            layout, rate, [this](size_t length) -> const MatchVerifier& { return transforms.verifierFor(length); },
            plans, stop) {}
  PassReference(const PassReference&) = delete;
  PassReference& operator=(const PassReference&) = delete;

  const std::vector<TimelineClip*> laidOut;  ///< the clips it holds, in the order placed
  const ReferenceLayout layout;
  const int64_t covered;  ///< samples of the signal the clips cover
  const ReferenceTransforms transforms;
  const GrownSearch search;
};

}  // namespace corvane
