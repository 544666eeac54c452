#include "sync/reference_transforms.h"

namespace corvane {

struct ReferenceTransforms::Entry {
  std::once_flag made;
  std::unique_ptr<audio::Correlator> correlator;
  std::optional<MatchVerifier> verifier;
};

ReferenceTransforms::ReferenceTransforms(const ReferenceLayout& layout, double rate, audio::PlanCache* plans,
                                         std::stop_token stop)
    : layout_(layout), rate_(rate), plans_(plans), stop_(std::move(stop)) {}

ReferenceTransforms::~ReferenceTransforms() = default;

const MatchVerifier& ReferenceTransforms::verifierFor(size_t length) const {
  const size_t bound = audio::Correlator::boundFor(size_t(layout_.length), length);
  Entry* entry;
  {
    std::lock_guard<std::mutex> hold(lock_);
    std::unique_ptr<Entry>& slot = entries_[bound];
    if (!slot) slot = std::make_unique<Entry>();
    entry = slot.get();
  }
  // Made outside the lock: a thread that needs another length goes on. The
  // signal is laid out for each transform and let go: a long reference's
  // samples would otherwise be held beside its spectra.
  std::call_once(entry->made, [&] {
    entry->correlator = std::make_unique<audio::Correlator>(lay(layout_, 0, layout_.length), bound, rate_, plans_);
    entry->verifier.emplace(*entry->correlator, layout_, rate_, plans_, stop_);
  });
  return *entry->verifier;
}

}  // namespace corvane
