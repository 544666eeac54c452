// The reference signal of one pass, described rather than built: where each
// placed clip's audio lies in it and at what gain. The signal itself is laid
// out only where a correlator needs it (whole for a pass, a window of it
// for a part's check against a long reference).
#pragma once

#include <cstdint>
#include <functional>
#include <utility>
#include <vector>

#include "sync/kept_audio.h"

namespace corvane {

class TimelineClip;

struct ReferenceLayout {
  struct Piece {
    const KeptAudio* samples;  ///< the clip's analysed audio; not owned
    int64_t at;                         ///< where its first sample lies in the signal
    float gain;                         ///< what brings it to the loudness of every other piece
  };
  double start = 0;    ///< the timeline time of sample 0, seconds
  int64_t length = 0;  ///< samples
  std::vector<Piece> pieces;
};

/// Stretches of a pass's signal, [first, last) in samples, and of the
/// timeline, [begin, end) in seconds: a stretch outlives the pass whose
/// signal it was measured on.
using Spans = std::vector<std::pair<int64_t, int64_t>>;
using Stretches = std::vector<std::pair<double, double>>;

/// The analysed audio of a placed clip, kept by whoever runs the passes.
using SamplesOf = std::function<const KeptAudio&(const TimelineClip*)>;

/// @brief The layout of `clips` (at least one) at their current positions,
/// at `rate` samples a second. Each clip is brought to one loudness: a quiet
/// distant camera would otherwise count for little beside a close recorder,
/// and a clip that only it overlaps would be matched against the recorder's
/// chance peaks. The samples must outlive the layout.
ReferenceLayout layOut(const std::vector<TimelineClip*>& clips, const SamplesOf& samplesOf, double rate);

/// @brief Samples [begin, end) of the signal `layout` describes: every
/// piece at its place, summed where pieces overlap, silence elsewhere.
std::vector<float> lay(const ReferenceLayout& layout, int64_t begin, int64_t end);

/// @brief The stretches [first, last) of the signal that pieces cover,
/// sorted and merged.
Spans coverage(const ReferenceLayout& layout);

/// @brief `spans`, sorted, those that touch or overlap merged.
Spans merged(Spans spans);

/// @brief Timeline `stretches` as spans of the signal `layout` describes at
/// `rate` (samples rounded to the nearest), and spans as stretches.
Spans spansOf(const Stretches& stretches, const ReferenceLayout& layout, double rate);
Stretches stretchesOf(const Spans& spans, const ReferenceLayout& layout, double rate);

/// @brief How many samples of the signal pieces cover.
int64_t covered(const ReferenceLayout& layout);

}  // namespace corvane
