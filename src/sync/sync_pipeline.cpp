#include "sync/sync_pipeline.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <unordered_map>

#include "audio/audio_decoder.h"
#include "audio/correlator.h"
#include "sync/l10n.h"
#include "sync/sync_error.h"

namespace corvane {

int SyncResult::syncedCount() const {
  int count = 0;
  for (const auto& angle : project->angles)
    for (const auto& clip : angle->clips)
      if (clip->synced && !clip->isReference) ++count;
  return count;
}

std::vector<const TimelineClip*> SyncResult::failed() const {
  std::vector<const TimelineClip*> out;
  for (const auto& angle : project->angles)
    for (const auto& clip : angle->clips)
      if (!clip->synced) out.push_back(clip.get());
  return out;
}

namespace SyncPipeline {
namespace {

// The longest signal a correlator is asked to hold, in samples at the
// analysis rate; the decimation factor is chosen to stay under it.
constexpr double kMaxAnalysisSamples = 33554432.0;  // 2^25
constexpr int kMaxPasses = 8;

const Angle& chooseReference(FCPProject& project, std::optional<int> referenceLane) {
  if (referenceLane)
    for (const auto& angle : project.angles)
      if (angle->lane == *referenceLane) return *angle;

  // The longest audio-only lane; without one, the longest lane of all.
  const Angle* best = nullptr;
  for (const auto& angle : project.angles)
    if (!angle->hasVideo() && (!best || angle->totalDuration() > best->totalDuration())) best = angle.get();
  if (best) return *best;
  for (const auto& angle : project.angles)
    if (!best || angle->totalDuration() > best->totalDuration()) best = angle.get();
  project.notes.push_back(L("No audio-only lane: “%@” is used as the reference.", best->name));
  return *best;
}

int chooseDecimation(const std::vector<TimelineClip*>& clips, const Angle& reference) {
  double first = 0, last = 0, longest = 0;
  for (size_t i = 0; i < clips.size(); ++i) {
    const TimelineClip& c = *clips[i];
    first = i == 0 ? c.originalPosition : std::min(first, c.originalPosition);
    last = i == 0 ? c.originalPosition + c.duration : std::max(last, c.originalPosition + c.duration);
    longest = std::max(longest, c.duration);
  }
  const double span = clips.empty() ? 0 : last - first;
  const double length = longest + std::max(reference.totalDuration(), span);
  int decim = 2;
  while (AudioDecoder::baseRate * length / decim > kMaxAnalysisSamples && decim < 8) decim *= 2;
  return decim;
}

int64_t roundHalfAway(double v) { return int64_t(std::round(v)); }

}  // namespace

SyncResult run(std::string_view data, const std::optional<Url>& baseURL, std::optional<int> referenceLane,
               bool verbose, const Progress& progress) {
  return run(data, baseURL, referenceLane, verbose, progress, AudioDecoder::decode);
}

SyncResult run(std::string_view data, const std::optional<Url>& baseURL, std::optional<int> referenceLane,
               bool verbose, const Progress& progress, const AudioSource& audio) {
  auto report = [&](const std::string& message, double fraction) {
    if (progress) progress(message, fraction);
  };
  report(L("Reading project…"), 0.0);
  auto project = std::make_shared<FCPProject>(data, baseURL);

  std::vector<TimelineClip*> all;
  for (const auto& angle : project->angles)
    for (const auto& clip : angle->clips) all.push_back(clip.get());

  const Angle& reference = chooseReference(*project, referenceLane);
  const int decim = chooseDecimation(all, reference);
  const double rate = AudioDecoder::baseRate / decim;

  // Every clip's audio is decoded once and kept for all passes.
  std::unordered_map<const TimelineClip*, std::vector<float>> samples;
  for (size_t i = 0; i < all.size(); ++i) {
    TimelineClip& clip = *all[i];
    report(L("Reading audio: %@", clip.name), 0.05 + 0.55 * double(i) / double(all.size()));
    if (!clip.asset.url) {
      clip.problem = L("media file not found in the project");
      continue;
    }
    const Url& url = *clip.asset.url;
    if (auto path = url.path()) {
      std::error_code ec;
      if (!std::filesystem::exists(*path, ec)) {
        clip.problem = L("missing file: %@", url.lastPathComponent());
        continue;
      }
    }
    try {
      samples[&clip] = audio(url, clip.fileStart, clip.duration, decim);
    } catch (const SyncError& e) {
      clip.problem = e.description();
    }
  }

  // The anchor: the longest clip of the reference lane whose audio was read.
  TimelineClip* anchor = nullptr;
  for (const auto& clip : reference.clips)
    if (samples.contains(clip.get()) && (!anchor || clip->duration > anchor->duration)) anchor = clip.get();
  if (!anchor) {
    std::string why = L("unknown reason");
    if (!reference.clips.empty() && reference.clips.front()->problem) why = *reference.clips.front()->problem;
    throw SyncError(L("The audio of the reference lane “%@” can't be read: %@.", reference.name, why));
  }
  anchor->synced = true;
  anchor->isReference = true;
  std::vector<TimelineClip*> placed{anchor};

  std::vector<TimelineClip*> pending;
  for (TimelineClip* clip : all)
    if (!clip->synced && samples.contains(clip)) pending.push_back(clip);
  const double total = double(std::max<size_t>(1, pending.size()));

  for (int pass = 1; !pending.empty() && pass <= kMaxPasses; ++pass) {
    // The reference signal: every placed clip's audio at its place, summed
    // where clips overlap.
    double t0 = placed.front()->position, t1 = t0;
    for (const TimelineClip* c : placed) {
      t0 = std::min(t0, c->position);
      t1 = std::max(t1, c->position + double(samples[c].size()) / rate);
    }
    std::vector<float> signal(size_t(std::ceil((t1 - t0) * rate)) + 1, 0.0f);
    for (const TimelineClip* c : placed) {
      const std::vector<float>& s = samples[c];
      const size_t at = size_t(std::max<int64_t>(0, roundHalfAway((c->position - t0) * rate)));
      for (size_t j = 0; j < s.size() && at + j < signal.size(); ++j) signal[at + j] += s[j];
    }

    size_t maxClip = 0;
    for (const TimelineClip* c : pending) maxClip = std::max(maxClip, samples[c].size());
    Correlator correlator(signal, maxClip, rate);
    signal = {};  // the correlator keeps its spectrum; the samples can go

    const size_t placedBefore = placed.size() - 1;  // clips placed in earlier passes
    std::vector<TimelineClip*> newlyPlaced, stillPending;
    for (size_t k = 0; k < pending.size(); ++k) {
      TimelineClip& clip = *pending[k];
      report(L("Syncing: %@", clip.name), 0.6 + 0.38 * double(placedBefore + k) / total);
      std::optional<Match> m = correlator.match(samples[&clip]);
      if (m && verbose)
        std::printf("  pass %d  %s  lag=%.3fs  score=%.1f  ratio=%.2f\n", pass, clip.name.c_str(),
                    double(m->lag) / rate, double(m->score), double(m->ratio));
      if (!m) {
        stillPending.push_back(&clip);
        continue;
      }
      clip.score = m->score;
      clip.ratio = m->ratio;
      if (m->score >= minScore && m->ratio >= minRatio) {
        clip.position = double(m->lag) / rate + t0;
        clip.synced = true;
        newlyPlaced.push_back(&clip);
      } else {
        stillPending.push_back(&clip);
      }
    }
    if (verbose) std::fflush(stdout);
    if (newlyPlaced.empty()) break;
    placed.insert(placed.end(), newlyPlaced.begin(), newlyPlaced.end());
    pending = std::move(stillPending);
  }

  for (TimelineClip* clip : pending)
    if (!clip->problem) clip->problem = L("no reliable audio match");

  report(L("Creating the multicam project…"), 0.99);
  MulticamDocument document = project->buildMulticam(reference);
  report(L("Done"), 1.0);

  SyncResult result;
  result.project = project;
  result.reference = &reference;
  result.xml = std::move(document.data);
  result.warnings = project->notes;
  result.warnings.insert(result.warnings.end(), document.warnings.begin(), document.warnings.end());
  return result;
}

}  // namespace SyncPipeline
}  // namespace corvane
