// The audio decoder: the stretch of a media file that one clip uses, as mono
// 32-bit float samples at a low, fixed rate, ready for the Correlator.
//
// Every audio stream of the file is decoded, mixed down to one channel,
// resampled to kBaseRate and summed with the others at unit gain. Only local
// files are read; nothing here keeps state between calls, and calls on
// different threads are independent.
#pragma once

#include <stop_token>
#include <vector>

#include "audio/decoding_steps.h"
#include "audio/envelope.h"
#include "model/url.h"

namespace corvane::audio {

/// @brief Decodes `duration` seconds of the file at `url` from `start`, then
/// decimates by `decim` (values below 2 mean no decimation).
///
/// `start` is in seconds of the file's own timeline, where 0 is where a
/// player starts it (the container's start time), whatever the timestamps
/// stored in the file; a negative or NaN start reads from 0. Before
/// decimation, sample j stands for file time start + j / kBaseRate, and the
/// result has at most round(duration × kBaseRate) samples: the part of the
/// stretch before the file's first audio is silence, the part after its end
/// is missing. Decimation delays the signal by 8 output samples.
///
/// Throws SyncError with a finished message when the URL is not a local
/// regular file, the file has no readable audio, reading fails, or 4000
/// samples or fewer remain. Blocks until the stretch has been read, or until
/// `stop` is requested, which ends the read as a failure.
std::vector<float> decode(const Url& url, double start, double duration, int decim, std::stop_token stop = {});

/// @brief The same, and, when it decimates (`decim` 2 or more), the
/// envelope of the stretch at the decoder's rate, before decimation, into
/// `envelope` (when not null): bin k is stretch time [2k, 2k + 2) ms.
///
/// With `threads` above 1, a stretch of minutes may be read in pieces on as
/// many threads at once, when the file's audio gives, so read, the same
/// samples to the bit as read in one go (readMixedAudioInPieces()); the
/// result never depends on `threads`.
std::vector<float> decode(const Url& url, double start, double duration, int decim, Envelope* envelope,
                          std::stop_token stop = {}, unsigned threads = 1);

/// @brief Decodes `duration` seconds of the file at `url` from `start` as
/// decode() does, mixed to one channel, but at `rate` Hz and with no
/// decimation: sample j stands for file time start + j / rate. A stretch
/// past the file's end, or shorter than decode() accepts, gives what there
/// is (none at all past the end): to be listened to, not analysed. Throws
/// SyncError when the URL is not a local regular file, the file has no
/// readable audio or reading fails.
std::vector<float> decodeToListen(const Url& url, double start, double duration, int rate,
                                  std::stop_token stop = {});

}  // namespace corvane::audio
