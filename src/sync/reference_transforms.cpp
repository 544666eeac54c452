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
  return *entryFor(audio::Correlator::boundFor(size_t(layout_.length), length)).verifier;
}

const ReferenceTransforms::Entry& ReferenceTransforms::entryFor(size_t bound) const {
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
    // A long clip's short parts, when it needs them, go through the
    // transform made for clips of their length.
    const size_t parts =
        audio::Correlator::boundFor(size_t(layout_.length), size_t(MatchVerifier::kDriftPartSamples));
    MatchVerifier::PartsCorrelator partsCorrelator;
    if (parts < bound) partsCorrelator = [this, parts]() -> const audio::Correlator& { return *entryFor(parts).correlator; };
    entry->verifier.emplace(*entry->correlator, layout_, rate_, plans_, stop_, 0, std::move(partsCorrelator));
  });
  return *entry;
}

}  // namespace corvane
