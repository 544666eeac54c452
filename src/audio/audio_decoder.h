// AudioDecoder: the stretch of a media file that one clip uses, as mono
// 32-bit float samples at a low, fixed rate, ready for the Correlator.
//
// Every audio stream of the file is decoded, mixed down to one channel,
// resampled to baseRate and summed with the others at unit gain. Only local
// files are read; nothing here keeps state between calls, and calls on
// different threads are independent.
#pragma once

#include <vector>

#include "model/url.h"

namespace corvane {
namespace AudioDecoder {

/// @brief The rate, in Hz, at which decode() delivers samples before decimation.
inline constexpr double baseRate = 8000.0;

/// @brief Decodes `duration` seconds of the file at `url` from `start`, then
/// decimates by `decim` (values below 2 mean no decimation).
///
/// `start` is in seconds of the file's own timeline, where 0 is where a
/// player starts it (the container's start time), whatever the timestamps
/// stored in the file; a negative or NaN start reads from 0. Before
/// decimation, sample j stands for file time start + j / baseRate, and the
/// result has at most round(duration × baseRate) samples: the part of the
/// stretch before the file's first audio is silence, the part after its end
/// is missing. Decimation delays the signal by 8 output samples.
///
/// Throws SyncError with a finished message when the URL is not a local
/// file, the file has no readable audio, reading fails, or 4000 samples or
/// fewer remain. Blocks until the stretch has been read.
std::vector<float> decode(const Url& url, double start, double duration, int decim);

/// @brief Lowers the rate of `samples` by `factor` (at least 1) through a
/// 16·factor + 1 tap Hamming-windowed sinc low-pass at 0.45 of the output
/// rate, with unit gain at 0 Hz. Output k is the filter over input samples
/// k·factor … k·factor + 16·factor; an input no longer than the filter gives
/// an empty result.
std::vector<float> decimate(const std::vector<float>& samples, int factor);

}  // namespace AudioDecoder
}  // namespace corvane
