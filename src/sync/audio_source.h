// Where a run reads audio: the media files themselves, or, in tests and
// benchmarks, signals made for them.
#pragma once

#include <functional>
#include <memory>
#include <utility>
#include <vector>

#include "audio/envelope.h"
#include "model/url.h"

namespace corvane {

/// What a read gives: the samples, and the envelope of the sound they were
/// made from when the source made one on the way (the decoder does, of its
/// own rate, when it decimates). A source of samples alone gives none.
struct AudioRead {
  AudioRead() = default;
  AudioRead(std::vector<float> samples) : samples(std::move(samples)) {}  // NOLINT: a source may give samples alone
  std::vector<float> samples;
  std::shared_ptr<const audio::Envelope> envelope;
};

/// The samples of `duration` seconds from `start` of a media file,
/// decimated by `decim` from the decoder's rate. Throws SyncError on
/// failure. Called from several threads at once.
using AudioSource = std::function<AudioRead(const Url& url, double start, double duration, int decim)>;

}  // namespace corvane
