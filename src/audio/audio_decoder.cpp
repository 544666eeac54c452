#include "audio/audio_decoder.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>
#include <numeric>
#include <optional>

#include "audio/decimate.h"
#include "audio/decoding_steps.h"
#include "audio/media_reader.h"
#include "base/l10n.h"
#include "base/memory.h"
#include "base/sync_error.h"

namespace corvane::audio {
namespace {

// One piece of a stretch read in pieces: it decimates what it is handed
// into its own part of the result, and outlines the samples of its own,
// those before the next piece's first.
struct PieceSink : MixSink {
  PieceSink(int decim, bool enveloped, std::span<float> into, int64_t own)
      : into(into), own(own) {
    if (decim >= 2) filter.emplace(decim, decimationTaps(decim));
    if (enveloped) outline.emplace(kBaseRate);
  }
  void add(std::span<const float> samples) override {
    const size_t mine = own < 0 ? samples.size() : size_t(std::clamp<int64_t>(own - added, 0, int64_t(samples.size())));
    added += int64_t(samples.size());
    if (outline && mine) outline->add(samples.first(mine));
    if (filter) {
      filter->add(samples, scratch);
      put(scratch);
      scratch.clear();
    } else {
      put(samples.first(mine));
    }
  }
  void finish() {
    if (!filter) return;
    filter->flush(scratch);
    put(scratch);
    scratch.clear();
  }
  bool lowBand() const override { return filter.has_value(); }

  void put(std::span<const float> samples) {
    const size_t n = std::min(samples.size(), into.size() - written);
    if (n) std::memcpy(into.data() + written, samples.data(), n * sizeof(float));
    written += n;
  }

  std::optional<DecimatingFilter> filter;
  std::optional<EnvelopeMaker> outline;
  std::vector<float> scratch;
  std::span<float> into;
  int64_t own;  // mix samples of its own; -1: all (the last piece)
  int64_t added = 0;
  size_t written = 0;
};

// Reads `expected` mix samples from `start` in pieces on up to `threads`
// threads, decimated by `decim` when 2 or more, into `out` and the
// envelope into `envelope`; the same, sample for sample, as the read in
// one go. False when the file is to be read in one go instead.
bool decodeInPieces(const std::filesystem::path& path, double start, int64_t expected, int decim,
                    Envelope* envelope, unsigned threads, std::stop_token stop, std::vector<float>& out) {
  const bool decimated = decim >= 2;
  const int64_t factor = decimated ? decim : 1;
  const int64_t filterLength = decimated ? int64_t(decimationTaps(decim).size()) : 0;
  // A piece starts on a decimated sample and on an even envelope bin (two
  // to a byte; sixteen samples each).
  PieceCut cut{threads, std::lcm<int64_t>(factor, 32), decimated ? filterLength - 1 : 0};
  std::vector<std::unique_ptr<PieceSink>> sinks;
  std::vector<int64_t> starts;
  auto make = [&](std::span<const int64_t> first) {
    starts.assign(first.begin(), first.end());
    const size_t room = size_t(expected / factor + 1);
    out.clear();
    out.reserve(room);
    adviseHugePages(out.data(), out.capacity() * sizeof(float));
    out.resize(room);
    std::vector<MixSink*> all;
    for (size_t i = 0; i < starts.size(); ++i) {
      const bool last = i + 1 == starts.size();
      const size_t from = size_t(starts[i] / factor), to = last ? room : size_t(starts[i + 1] / factor);
      sinks.push_back(std::make_unique<PieceSink>(decim, decimated && envelope,
                                                  std::span<float>(out).subspan(from, to - from),
                                                  last ? -1 : starts[i + 1] - starts[i]));
      all.push_back(sinks.back().get());
    }
    return all;
  };
  bool pieced = false;
  readMixedAudioInPieces(path, start, expected, cut, make, pieced, std::move(stop));
  if (!pieced) {
    out = {};
    return false;
  }
  for (auto& sink : sinks) sink->finish();
  // Every piece but the last filled its part.
  for (size_t i = 0; i + 1 < sinks.size(); ++i)
    if (int64_t(sinks[i]->written) != (starts[i + 1] - starts[i]) / factor) {
      out = {};
      return false;
    }
  const int64_t added = starts.back() + sinks.back()->added;
  const AudioStatus status = checkSampleCount(std::min(added, expected));
  if (!status.ok()) throw SyncError(status.message());
  if (decimated && added <= filterLength)
    out.clear();
  else
    out.resize(size_t(starts.back() / factor) + sinks.back()->written);
  // An envelope is made of a stretch that is decimated, as in one read.
  if (decimated && envelope) {
    EnvelopeMaker whole(kBaseRate);
    whole.reserve(size_t(added));
    for (auto& sink : sinks) whole.add(sink->outline->finish());
    *envelope = whole.finish();
  }
  return true;
}

}  // namespace

std::vector<float> decode(const Url& url, double start, double duration, int decim, std::stop_token stop) {
  return decode(url, start, duration, decim, nullptr, std::move(stop));
}

std::vector<float> decode(const Url& url, double start, double duration, int decim, Envelope* envelope,
                          std::stop_token stop, unsigned threads) {
  // A project may point anywhere; only local files are ever opened.
  const std::optional<std::filesystem::path> path = url.isFile() ? url.path() : std::nullopt;
  // A pipe or a device, which may never answer, is refused by the reader.
  if (!path) throw SyncError(L("can't be read (%@)", L("not a local file")));

  const int64_t expected = expectedCount(duration);
  try {
    if (std::vector<float> pieced;
        threads > 1 && decodeInPieces(*path, clampStart(start), expected, decim, envelope, threads, stop, pieced))
      return pieced;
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
