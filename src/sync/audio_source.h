// Where a run reads audio: the media files themselves, or, in tests and
// benchmarks, signals made for them.
#pragma once

#include <functional>
#include <vector>

#include "model/url.h"

namespace corvane {

/// The samples of `duration` seconds from `start` of a media file,
/// decimated by `decim` from the decoder's rate. Throws SyncError on
/// failure. Called from several threads at once.
using AudioSource = std::function<std::vector<float>(const Url& url, double start, double duration, int decim)>;

}  // namespace corvane
