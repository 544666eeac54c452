// The transforms of one pass's reference, made as clips ask for them: one
// for each transform length the clips' own lengths call for, so that a
// minute-long clip is never correlated through the transform that a
// two-hour recorder file beside it needs.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>

#include "audio/correlator.h"
#include "sync/match_verifier.h"
#include "sync/reference_layout.h"

namespace corvane {

class ReferenceTransforms {
 public:
  /// @brief The transforms of the signal `layout` describes at `rate`;
  /// `layout` must outlive them.
  ReferenceTransforms(const ReferenceLayout& layout, double rate, audio::PlanCache* plans, std::stop_token stop);
  ~ReferenceTransforms();
  ReferenceTransforms(const ReferenceTransforms&) = delete;
  ReferenceTransforms& operator=(const ReferenceTransforms&) = delete;

  /// @brief The verifier of a clip of `length` samples against the whole
  /// reference, its transform made on first use. Any thread may ask.
  const MatchVerifier& verifierFor(size_t length) const;

 private:
  struct Entry;

  // The transform for clips of up to `bound` samples, made on first use.
  const Entry& entryFor(size_t bound) const;

  const ReferenceLayout& layout_;
  double rate_;
  audio::PlanCache* plans_;
  std::stop_token stop_;
  mutable std::mutex lock_;
  mutable std::map<size_t, std::unique_ptr<Entry>> entries_;  // by clip bound
};

}  // namespace corvane
