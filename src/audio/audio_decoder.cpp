#include "audio/audio_decoder.h"

#include <algorithm>
#include <new>
#include <optional>

#include "audio/decimate.h"
#include "audio/decoding_steps.h"
#include "audio/media_reader.h"
#include "base/l10n.h"
#include "base/sync_error.h"

namespace corvane::audio {

std::vector<float> decode(const Url& url, double start, double duration, int decim, std::stop_token stop) {
  return decode(url, start, duration, decim, nullptr, std::move(stop));
}

std::vector<float> decode(const Url& url, double start, double duration, int decim, Envelope* envelope,
                          std::stop_token stop) {
  // A project may point anywhere; only local files are ever opened.
  const std::optional<std::filesystem::path> path = url.isFile() ? url.path() : std::nullopt;
  // A pipe or a device, which may never answer, is refused by the reader.
  if (!path) throw SyncError(L("can't be read (%@)", L("not a local file")));

  const int64_t expected = expectedCount(duration);
  try {
    if (decim < 2) {
      std::vector<float> samples;
      AudioStatus status = readMixedAudio(*path, clampStart(start), expected, samples, nullptr, std::move(stop));
      if (status.ok()) status = finishSamples(samples, expected);
      if (!status.ok()) throw SyncError(status.message());
      return samples;
    }
    // Decimated as it is read: hours of audio are never held at the
    // decoder's rate. The envelope takes each piece on its way.
    struct Decimating : MixSink {
      Decimating(int factor, bool enveloped) : decimator(factor) {
        if (enveloped) outline.emplace(kBaseRate);
      }
      void expect(int64_t count) override {
        decimator.reserve(size_t(std::max<int64_t>(count, 0)));
        if (outline) outline->reserve(size_t(std::max<int64_t>(count, 0)));
      }
      void add(std::span<const float> samples) override {
        decimator.add(samples);
        if (outline) outline->add(samples);
      }
      bool lowBand() const override { return true; }
      Decimator decimator;
      std::optional<EnvelopeMaker> outline;
    } sink(decim, envelope != nullptr);
    AudioStatus status = readMixedAudio(*path, clampStart(start), expected, sink, nullptr, std::move(stop));
    if (status.ok()) status = checkSampleCount(int64_t(sink.decimator.added()));
    if (!status.ok()) throw SyncError(status.message());
    if (envelope) *envelope = sink.outline->finish();
    return sink.decimator.finish();
  } catch (const std::bad_alloc&) {
    throw SyncError::outOfMemory();
  }
}

std::vector<float> decodeToListen(const Url& url, double start, double duration, int rate, std::stop_token stop) {
  const std::optional<std::filesystem::path> path = url.isFile() ? url.path() : std::nullopt;
  if (!path) throw SyncError(L("can't be read (%@)", L("not a local file")));
  struct Gather : MixSink {
    explicit Gather(double hz) : hz(hz) {}
    void expect(int64_t count) override { samples.reserve(size_t(std::max<int64_t>(count, 0))); }
    void add(std::span<const float> more) override { samples.insert(samples.end(), more.begin(), more.end()); }
    double rate() const override { return hz; }
    double hz;
    std::vector<float> samples;
  } sink(rate);
  const int64_t expected = expectedCount(duration, rate);
  try {
    const AudioStatus status = readMixedAudio(*path, clampStart(start), expected, sink, nullptr, std::move(stop));
    if (!status.ok()) throw SyncError(status.message());
    if (int64_t(sink.samples.size()) > expected) sink.samples.resize(size_t(expected));
    return std::move(sink.samples);
  } catch (const std::bad_alloc&) {
    throw SyncError::outOfMemory();
  }
}

}  // namespace corvane::audio
