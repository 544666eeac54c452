#include "audio/audio_decoder.h"

#include <algorithm>
#include <new>

#include "audio/decoding_steps.h"
#include "audio/media_reader.h"
#include "sync/l10n.h"
#include "sync/sync_error.h"

namespace corvane {
namespace AudioDecoder {

std::vector<float> decode(const Url& url, double start, double duration, int decim) {
  // A project may point anywhere; only local files are ever opened.
  const std::optional<std::filesystem::path> path = url.isFile() ? url.path() : std::nullopt;
  if (!path) throw SyncError(L("can't be read (%@)", L("not a local file")));

  const int64_t expected = audio::expectedCount(duration);
  std::vector<float> samples;
  try {
    audio::AudioStatus status = audio::readMixedAudio(*path, audio::clampStart(start), expected, samples);
    if (status.ok()) status = audio::finishSamples(samples, expected);
    if (!status.ok()) throw SyncError(status.message());
    if (decim < 2) return samples;
    return decimate(samples, decim);
  } catch (const std::bad_alloc&) {
    throw SyncError(L("not enough memory for the analysis"));
  }
}

std::vector<float> decimate(const std::vector<float>& samples, int factor) {
  const size_t d = size_t(std::max(factor, 1));
  const std::vector<float> taps = audio::decimationTaps(int(d));
  const size_t k = taps.size();
  if (k >= samples.size()) return {};
  const size_t count = (samples.size() - k) / d + 1;

  // Only the output points are computed. The loops run tap by tap over a
  // block of outputs, so each output is still summed in tap order while the
  // inner loop has no dependency between iterations and the compiler can
  // vectorise it; the block keeps the outputs in cache across the taps.
  std::vector<float> out(count, 0.0f);
  constexpr size_t kBlock = 1024;
  for (size_t first = 0; first < count; first += kBlock) {
    const size_t last = std::min(count, first + kBlock);
    for (size_t p = 0; p < k; ++p) {
      const float tap = taps[p];
      const float* in = samples.data() + p;
      for (size_t i = first; i < last; ++i) out[i] += in[i * d] * tap;
    }
  }
  return out;
}

}  // namespace AudioDecoder
}  // namespace corvane
