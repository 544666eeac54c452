/*
 * Keeps a slot of samples for each clip, with clips that play the same stretch pointing at one
 * shared buffer. chooseReaders() settles who reads, read() then fills the reader's slot, and
 * share() hands the result on. Envelopes are stored in the clips themselves, not here.
 */
#include "sync/audio_table.h"

#include <filesystem>
#include <map>
#include <tuple>

#include "audio/decoding_steps.h"
#include "base/l10n.h"
#include "base/sync_error.h"
#include "model/timeline.h"
#include "sync/drift_line.h"

namespace corvane {

std::vector<size_t> firstOfEach(const std::vector<size_t>& stretch) {
  std::unordered_map<size_t, size_t> first;
  std::vector<size_t> out(stretch.size());
  // try_emplace leaves an existing entry alone, so {7, 3, 7} gives {0, 1, 0}.
  for (size_t k = 0; k < stretch.size(); ++k) out[k] = first.try_emplace(stretch[k], k).first->second;
  return out;
}

AudioTable::AudioTable(std::vector<TimelineClip*> clips, const AudioSource& audio, int decim)
    : clips_(std::move(clips)), audio_(audio), decim_(decim),
      samples_(clips_.size(), std::make_shared<const KeptAudio>()), readBy_(clips_.size()) {
  for (size_t i = 0; i < clips_.size(); ++i) index_[clips_[i]] = i, readBy_[i] = i;
}

void AudioTable::chooseReaders(const std::vector<size_t>& order) {
  std::map<std::tuple<std::string, double, double>, size_t> first;
  for (size_t i : order) {
    const TimelineClip& c = *clips_[i];
    // Times are compared exactly, so clips differing by any fraction are read separately. A clip
    // without media stays its own reader.
    readBy_[i] = c.asset.url ? first.try_emplace({c.asset.url->text(), c.fileStart, c.duration}, i).first->second : i;
  }
}

std::optional<std::string> AudioTable::read(size_t i) {
  const TimelineClip& clip = *clips_[i];
  if (!clip.asset.url) return L("media file not found in the project");
  const Url& url = *clip.asset.url;
  if (auto path = url.path()) {
    // With an error code, exists() returns false instead of throwing, so a failed check also
    // counts as missing.
    std::error_code ec;
    if (!std::filesystem::exists(*path, ec)) return L("missing file: %@", url.lastPathComponent());
  }
  try {
    AudioRead read = audio_(url, clip.fileStart, clip.duration, decim_);
    // A source that gives samples alone gets the envelope of those.
    if (!read.envelope) {
      audio::EnvelopeMaker maker(audio::kBaseRate / decim_);
      maker.add(read.samples);
      read.envelope = std::make_shared<const audio::Envelope>(maker.finish());
    }
    clips_[i]->envelope = std::move(read.envelope);
    samples_[i] = std::make_shared<const KeptAudio>(read.samples);
  } catch (const SyncError& e) {
    return e.description();
  }
  return std::nullopt;
}

void AudioTable::share(size_t i) {
  // Copies the pointer only, so the reader's read() must have finished first.
  samples_[i] = samples_[readBy_[i]];
  clips_[i]->envelope = clips_[readBy_[i]]->envelope;
}

SamplesOf AudioTable::seam() const {
  return [this](const TimelineClip* c) -> const KeptAudio& { return of(c); };
}

void AudioTable::toReferenceClock(const TimelineClip* clip, const ClockDrift& clock) {
  std::shared_ptr<const KeptAudio>& samples = samples_[indexOf(clip)];
  const double slope = clock.slope();
  // Puts a new buffer in this slot alone; clips sharing the old one keep it unstretched. At slope
  // 1.0001, 1,000,000 samples become about 1,000,100.
  samples = std::make_shared<const KeptAudio>(
      atReferenceClock(samples->floats(), 0, size_t(double(samples->size()) * slope), slope));
}

}  // namespace corvane
