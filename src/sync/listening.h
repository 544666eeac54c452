// Listening to a sync: the reference and one clip played together from a
// moment of the timeline, each at its synced place, so that an editor hears
// whether they are one sound (in sync) or an echo (a clip off by 20 ms
// sounds doubled).
//
// The buffer is made here, apart from any player: the sound of each side is
// decoded at a player's rate and laid into a stereo buffer by the same
// arithmetic the documents use for a clip's place, so that what is heard is
// where the documents put it. A front end plays what it gets.
//
//   timeline      from                               from + frames/rate
//                  |------------- buffer -------------|
//   reference   |----- recorder.wav -------------------------|
//   clip               |--- CAM_A (position p) ---|
//   buffer L           0000 CAM_A ................ 0000          apart
//   buffer R       recorder ..............................
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <vector>

#include "model/timeline.h"
#include "model/url.h"
#include "sync/sync_result.h"

namespace corvane {

/// The rate sound is decoded and played at to be listened to, in Hz.
inline constexpr int kListeningRate = 48000;

/// One stretch of sound on the timeline: mono samples at the buffer's rate,
/// the first heard at `position` (timeline seconds), each next one `slope`
/// timeline seconds per second of its own later (a clip whose clock drifts
/// plays at the speed that keeps it in sync; 1 for one that does not).
struct ListenSource {
  std::vector<float> samples;
  double position = 0;
  double slope = 1;
};

/// How the two sides reach the ears.
enum class Ears {
  apart,        ///< the clip in the left ear, the reference in the right
  alternating,  ///< both ears hear the clip for a second, then the reference for one, and so on
};

/// @brief A stereo buffer (left, right interleaved) of `frames` frames at
/// `rate` Hz, frame k heard at timeline time `from` + k / `rate`: the sum of
/// `clip`'s sources on one side and of `reference`'s on the other, laid out
/// as `ears` says; silence where no source sounds. A source that does not
/// drift lands sample for sample (its first sample at the frame nearest its
/// position, no interpolation); one that does is read between its samples.
/// In alternating mode the seconds are the timeline's own (the clip on even
/// ones), so that buffers made one after another switch where one would.
std::vector<float> listeningBuffer(std::span<const ListenSource> clip, std::span<const ListenSource> reference,
                                   double from, int64_t frames, int rate, Ears ears = Ears::apart);

/// Where listening reads sound: `duration` seconds of the file at `url` from
/// `start` (its own time), mono at `rate` Hz. Throws SyncError.
using ListenDecoder = std::function<std::vector<float>(const Url& url, double start, double duration, int rate)>;

/// @brief The decoder listening uses by default: the engine's own, from the
/// media files (audio::decodeToListen).
ListenDecoder fileDecoder();

/// @brief What is heard of `clip` at its place (its position, at the speed
/// its drift keeps it in sync) between timeline `from` and `from` +
/// `seconds`, decoded at `rate` by `decode`; no samples when the clip does
/// not sound then, or has no media. Its first sample is one of the file's
/// own samples, so that a source laid into a buffer lands sample for sample.
ListenSource listenSource(const TimelineClip& clip, double from, double seconds, int rate,
                          const ListenDecoder& decode);

/// @brief The buffer a player plays to compare `clip` with the reference of
/// `result`: `seconds` from timeline `from`, the clip on one side, every
/// clip of the reference's lane with a place (the anchor and those placed)
/// on the other. Throws SyncError when a file cannot be read.
std::vector<float> listenTo(const SyncResult& result, const TimelineClip& clip, double from, double seconds,
                            int rate, Ears ears, const ListenDecoder& decode = fileDecoder());

}  // namespace corvane
