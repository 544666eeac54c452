/*
 * Describes a set of placed clips as scaled pieces on one sample axis, then renders or measures
 * that axis. layOut fixes the origin and length that the other functions read, so spans from two
 * layouts compare only after a trip through timeline seconds.
 */
#include "sync/reference_layout.h"

#include <algorithm>
#include <cmath>

#include "base/memory.h"
#include "model/timeline.h"

namespace corvane {

ReferenceLayout layOut(const std::vector<TimelineClip*>& clips, const SamplesOf& samplesOf, double rate) {
  ReferenceLayout layout;
  double t0 = clips.front()->position, t1 = t0;
  for (const TimelineClip* c : clips) {
    t0 = std::min(t0, c->position);
    t1 = std::max(t1, c->position + double(samplesOf(c).size()) / rate);
  }
  layout.start = t0;
  // At least 1, even when every clip is empty.
  layout.length = int64_t(std::ceil((t1 - t0) * rate)) + 1;
  for (const TimelineClip* c : clips) {
    const KeptAudio& s = samplesOf(c);
    const double energy = s.energy();
    // The inverse of the RMS level: a clip at 0.5 throughout gets gain 2. Silence gets 0 instead
    // of a division by zero.
    const float gain = energy > 0 ? float(1.0 / std::sqrt(energy / double(s.size()))) : 0.0f;
    const int64_t at = std::max<int64_t>(0, int64_t(std::round((c->position - t0) * rate)));
    layout.pieces.push_back({&s, at, gain});
  }
  return layout;
}

std::vector<float> lay(const ReferenceLayout& layout, int64_t begin, int64_t end) {
  end = std::min(end, layout.length);
  std::vector<float> out = zeroedBuffer<float>(size_t(std::max<int64_t>(0, end - begin)));
  for (const ReferenceLayout::Piece& piece : layout.pieces) {
    const KeptAudio& s = *piece.samples;
    // For window [28, 56) and a 10-sample piece at 20, this gives 28 to 30: samples 8 and 9 of the
    // piece go to out[0] and out[1].
    const int64_t from = std::max(begin, piece.at), to = std::min(end, piece.at + int64_t(s.size()));
    if (from < to) s.addTo(size_t(from - piece.at), size_t(to - from), piece.gain, out.data() + (from - begin));
  }
  return out;
}

Spans coverage(const ReferenceLayout& layout) {
  Spans spans;
  for (const ReferenceLayout::Piece& piece : layout.pieces)
    spans.emplace_back(piece.at, piece.at + int64_t(piece.samples->size()));
  return merged(std::move(spans));
}

Spans merged(Spans spans) {
  // Sorting by start means only the last merged span can meet the next one. The max below keeps
  // {0, 40} whole when {10, 15} follows.
  std::sort(spans.begin(), spans.end());
  Spans out;
  for (auto span : spans)
    if (!out.empty() && span.first <= out.back().second)
      out.back().second = std::max(out.back().second, span.second);
    else
      out.push_back(span);
  return out;
}

// Nothing is clipped or merged: with the start at 100 s and rate 10, 99.5 s becomes sample -5.
Spans spansOf(const Stretches& stretches, const ReferenceLayout& layout, double rate) {
  Spans out;
  for (auto [b, e] : stretches)
    out.emplace_back(std::llround((b - layout.start) * rate), std::llround((e - layout.start) * rate));
  return out;
}

Stretches stretchesOf(const Spans& spans, const ReferenceLayout& layout, double rate) {
  Stretches out;
  for (auto [b, e] : spans) out.emplace_back(layout.start + double(b) / rate, layout.start + double(e) / rate);
  return out;
}

// Overlaps count once, as coverage has merged them: {0, 10} and {5, 15} give 15, not 20.
int64_t covered(const ReferenceLayout& layout) {
  int64_t total = 0;
  for (auto [b, e] : coverage(layout)) total += e - b;
  return total;
}

}  // namespace corvane
