#include "sync/listening.h"

#include <algorithm>
#include <cmath>

#include "audio/audio_decoder.h"

namespace corvane {

namespace {

int64_t floorDiv(int64_t a, int64_t b) { return a / b - ((a % b != 0) && ((a < 0) != (b < 0))); }

// Adds `source` into one channel of `out` (stride 2, starting at `channel`),
// frame k at timeline time from + k / rate; `keep(k)` says whether frame k
// of this channel sounds.
template <typename Keep>
void addSource(const ListenSource& source, double from, int rate, std::vector<float>& out, size_t channel,
               Keep keep) {
  const int64_t frames = int64_t(out.size() / 2);
  const int64_t count = int64_t(source.samples.size());
  if (count == 0) return;
  if (source.slope == 1) {
    // Sample j is frame j - offset: whole samples, as the documents place
    // a clip by whole frames.
    const double at = std::round((from - source.position) * rate);
    if (!(std::fabs(at) < 9e15)) return;
    const int64_t offset = int64_t(at);
    const int64_t first = std::max<int64_t>(0, -offset), last = std::min(frames, count - offset);
    for (int64_t k = first; k < last; ++k)
      if (keep(k)) out[size_t(2 * k) + channel] += source.samples[size_t(k + offset)];
    return;
  }
  for (int64_t k = 0; k < frames; ++k) {
    if (!keep(k)) continue;
    const double j = ((from - source.position) * rate + double(k)) / source.slope;
    if (!(j >= 0) || j > double(count - 1)) continue;
    const int64_t i = int64_t(j);
    const double f = j - double(i);
    const float next = i + 1 < count ? source.samples[size_t(i + 1)] : 0.0f;
    out[size_t(2 * k) + channel] += float((1 - f) * source.samples[size_t(i)] + f * next);
  }
}

}  // namespace

std::vector<float> listeningBuffer(std::span<const ListenSource> clip, std::span<const ListenSource> reference,
                                   double from, int64_t frames, int rate, Ears ears) {
  std::vector<float> out(size_t(std::max<int64_t>(frames, 0)) * 2, 0.0f);
  if (rate <= 0 || out.empty()) return out;
  if (ears == Ears::apart) {
    auto always = [](int64_t) { return true; };
    for (const ListenSource& s : clip) addSource(s, from, rate, out, 0, always);
    for (const ListenSource& s : reference) addSource(s, from, rate, out, 1, always);
    return out;
  }
  // The timeline's second each frame falls in, counted in whole frames
  // from the timeline's 0 so that one buffer goes on where the last ended.
  const int64_t base = int64_t(std::floor(from * rate + 0.5));
  auto clipSecond = [&](int64_t k) { return floorDiv(base + k, rate) % 2 == 0; };
  auto referenceSecond = [&](int64_t k) { return !clipSecond(k); };
  for (size_t channel = 0; channel < 2; ++channel) {
    for (const ListenSource& s : clip) addSource(s, from, rate, out, channel, clipSecond);
    for (const ListenSource& s : reference) addSource(s, from, rate, out, channel, referenceSecond);
  }
  return out;
}

ListenDecoder fileDecoder() {
  return [](const Url& url, double start, double duration, int rate) {
    return audio::decodeToListen(url, start, duration, rate);
  };
}

ListenSource listenSource(const TimelineClip& clip, double from, double seconds, int rate,
                          const ListenDecoder& decode) {
  ListenSource source;
  source.slope = clip.drift ? clip.drift->slope() : 1.0;
  source.position = clip.position;
  if (!clip.asset.url || rate <= 0 || !(seconds > 0)) return source;
  // The clip's own time at the window's ends, on its sample grid, kept
  // within the clip.
  const double length = std::floor(clip.duration * rate);
  const double first = std::clamp(std::floor((from - clip.position) / source.slope * rate), 0.0, length);
  const double last = std::clamp(std::ceil((from + seconds - clip.position) / source.slope * rate) + 1, 0.0, length);
  if (!(last > first)) return source;
  source.samples = decode(*clip.asset.url, clip.fileStart + first / rate, (last - first) / rate, rate);
  source.position = clip.position + first / rate * source.slope;
  return source;
}

std::vector<float> listenTo(const SyncResult& result, const TimelineClip& clip, double from, double seconds,
                            int rate, Ears ears, const ListenDecoder& decode) {
  std::vector<ListenSource> mine{listenSource(clip, from, seconds, rate, decode)}, theirs;
  // The reference's lane, and any lane of its own its overlapping
  // recordings were given.
  if (result.reference && result.project)
    for (const auto& angle : result.project->angles) {
      if (angle.get() != result.reference && angle->splitFrom != result.reference) continue;
      for (const auto& c : angle->clips)
        if (c.get() != &clip && (c->synced || c->isReference))
          theirs.push_back(listenSource(*c, from, seconds, rate, decode));
    }
  return listeningBuffer(mine, theirs, from, int64_t(std::llround(seconds * rate)), rate, ears);
}

}  // namespace corvane
