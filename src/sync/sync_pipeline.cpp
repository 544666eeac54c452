#include "sync/sync_pipeline.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <unordered_map>

#include "audio/audio_decoder.h"
#include "audio/correlator.h"
#include "base/l10n.h"
#include "base/memory.h"
#include "base/sync_error.h"
#include "fcpxml/multicam_writer.h"

namespace corvane {

const char* stageName(SyncStage stage) {
  switch (stage) {
    case SyncStage::reading: return "reading";
    case SyncStage::decoding: return "decoding";
    case SyncStage::reference: return "reference";
    case SyncStage::matching: return "matching";
    case SyncStage::writing: return "writing";
  }
  return "?";
}

void SyncObserver::progress(const std::string&, double) {}
void SyncObserver::matchTried(const MatchAttempt&) {}
void SyncObserver::stageFinished(SyncStage, int, double) {}

namespace {

// The longest signal a correlator is asked to hold, in samples at the
// analysis rate; the decimation factor is chosen to stay under it.
constexpr double kMaxAnalysisSamples = 33554432.0;  // 2^25
constexpr int kMaxPasses = 8;

// An observer for runs that nobody watches.
SyncObserver& silent() {
  static SyncObserver nobody;
  return nobody;
}

// Times one stage from construction to finish().
class StageTimer {
 public:
  StageTimer(SyncObserver& observer, SyncStage stage, int pass = 0)
      : observer_(observer), stage_(stage), pass_(pass), start_(std::chrono::steady_clock::now()) {}
  void finish() {
    observer_.stageFinished(stage_, pass_,
                            std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count());
  }

 private:
  SyncObserver& observer_;
  SyncStage stage_;
  int pass_;
  std::chrono::steady_clock::time_point start_;
};

const Angle& chooseReference(FCPProject& project, std::optional<int> referenceLane, bool required) {
  if (referenceLane) {
    for (const auto& angle : project.angles)
      if (angle->lane == *referenceLane) return *angle;
    if (required) {
      // Lane numbers are what the caller typed; the names say which is which.
      std::string lanes;
      for (const auto& angle : project.angles)
        lanes += (lanes.empty() ? "" : ", ") + std::to_string(angle->lane) + " (" + angle->name + ")";
      throw SyncError(L("There is no lane %ld in this project. Its lanes are: %@.", *referenceLane, lanes));
    }
  }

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

// The seconds of signal a correlator holds at most: the reference, which
// grows to the span of the clips placed, beside the longest clip.
struct AnalysisShape {
  double length = 0;   // seconds
  double longest = 0;  // the longest clip, seconds
  double total = 0;    // every clip's duration added up, seconds
};

AnalysisShape analysisShape(const std::vector<const TimelineClip*>& clips, const Angle& reference) {
  AnalysisShape shape;
  double first = 0, last = 0;
  for (size_t i = 0; i < clips.size(); ++i) {
    const TimelineClip& c = *clips[i];
    first = i == 0 ? c.originalPosition : std::min(first, c.originalPosition);
    last = i == 0 ? c.originalPosition + c.duration : std::max(last, c.originalPosition + c.duration);
    shape.longest = std::max(shape.longest, c.duration);
    shape.total += c.duration;
  }
  const double span = clips.empty() ? 0 : last - first;
  shape.length = shape.longest + std::max(reference.totalDuration(), span);
  return shape;
}

int chooseDecimation(const AnalysisShape& shape) {
  int decim = 2;
  while (audio::kBaseRate * shape.length / decim > kMaxAnalysisSamples && decim < 8) decim *= 2;
  return decim;
}

std::vector<const TimelineClip*> clipsOf(const FCPProject& project) {
  std::vector<const TimelineClip*> all;
  for (const auto& angle : project.angles)
    for (const auto& clip : angle->clips) all.push_back(clip.get());
  return all;
}

int64_t roundHalfAway(double v) { return int64_t(std::round(v)); }

// The reference signal of one pass: every placed clip's audio at its place,
// summed where clips overlap. Sample 0 stands for timeline time `start`.
struct ReferenceSignal {
  std::vector<float> samples;
  double start = 0;
};

// One run of the pipeline: the project, every clip's audio, and which clips
// are placed. Each step below is one stage of the run.
class Run {
 public:
  Run(std::shared_ptr<FCPProject> project, const Angle& reference, const SyncPipeline::Options& options,
      SyncObserver& observer)
      : project_(std::move(project)), reference_(reference), audio_(options.audio), stop_(options.stop),
        observer_(observer) {
    for (const auto& angle : project_->angles)
      for (const auto& clip : angle->clips) all_.push_back(clip.get());
    decim_ = chooseDecimation(analysisShape(clipsOf(*project_), reference_));
    rate_ = audio::kBaseRate / decim_;
  }

  // Every clip's audio is decoded once and kept for all passes. A clip that
  // cannot be read keeps its reason.
  void decodeAll() {
    StageTimer timer(observer_, SyncStage::decoding);
    for (size_t i = 0; i < all_.size(); ++i) {
      checkStop();
      TimelineClip& clip = *all_[i];
      observer_.progress(L("Reading audio: %@", clip.name), 0.05 + 0.55 * double(i) / double(all_.size()));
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
        samples_[&clip] = audio_(url, clip.fileStart, clip.duration, decim_);
      } catch (const SyncError& e) {
        checkStop();  // an interrupted read is the stop's doing, not the clip's
        clip.problem = e.description();
      }
    }
    timer.finish();
  }

  // The anchor: the longest clip of the reference lane whose audio was read.
  // Every other clip with audio waits to be placed.
  void placeAnchor() {
    TimelineClip* anchor = nullptr;
    for (const auto& clip : reference_.clips)
      if (samples_.contains(clip.get()) && (!anchor || clip->duration > anchor->duration)) anchor = clip.get();
    if (!anchor) {
      std::string why = L("unknown reason");
      if (!reference_.clips.empty() && reference_.clips.front()->problem) why = *reference_.clips.front()->problem;
      throw SyncError(L("The audio of the reference lane “%@” can't be read: %@.", reference_.name, why));
    }
    anchor->synced = true;
    anchor->isReference = true;
    placed_.push_back(anchor);
    for (TimelineClip* clip : all_)
      if (!clip->synced && samples_.contains(clip)) pending_.push_back(clip);
    pendingAtStart_ = pending_.size();
  }

  // Passes go on while some clip waits and the last pass placed something:
  // each placed clip adds its audio to the reference of the next pass.
  void placeAll() {
    for (int pass = 1; !pending_.empty() && pass <= kMaxPasses; ++pass)
      if (!placePass(pass)) break;
    for (TimelineClip* clip : pending_)
      if (!clip->problem) clip->problem = L("no reliable audio match");
  }

  MulticamDocument write() {
    checkStop();
    StageTimer timer(observer_, SyncStage::writing);
    observer_.progress(L("Creating the multicam project…"), 0.99);
    MulticamDocument document = buildMulticam(*project_, reference_);
    timer.finish();
    return document;
  }

 private:
  void checkStop() const {
    if (stop_.stop_requested()) throw SyncError(L("Cancelled"));
  }

  ReferenceSignal referenceSignal() const {
    ReferenceSignal signal;
    double t0 = placed_.front()->position, t1 = t0;
    for (const TimelineClip* c : placed_) {
      t0 = std::min(t0, c->position);
      t1 = std::max(t1, c->position + double(samples_.at(c).size()) / rate_);
    }
    signal.start = t0;
    signal.samples.assign(size_t(std::ceil((t1 - t0) * rate_)) + 1, 0.0f);
    for (const TimelineClip* c : placed_) {
      const std::vector<float>& s = samples_.at(c);
      const size_t at = size_t(std::max<int64_t>(0, roundHalfAway((c->position - t0) * rate_)));
      for (size_t j = 0; j < s.size() && at + j < signal.samples.size(); ++j) signal.samples[at + j] += s[j];
    }
    return signal;
  }

  // Matches every pending clip against the clips placed so far; true when it
  // placed at least one.
  bool placePass(int pass) {
    checkStop();
    StageTimer referenceTimer(observer_, SyncStage::reference, pass);
    size_t maxClip = 0;
    for (const TimelineClip* c : pending_) maxClip = std::max(maxClip, samples_.at(c).size());
    double start;
    std::optional<audio::Correlator> correlator;
    {
      ReferenceSignal signal = referenceSignal();  // the correlator keeps its spectrum; the samples go
      start = signal.start;
      correlator.emplace(signal.samples, maxClip, rate_);
    }
    referenceTimer.finish();

    StageTimer matchingTimer(observer_, SyncStage::matching, pass);
    const size_t placedBefore = placed_.size() - 1;  // clips placed in earlier passes
    const double total = double(std::max<size_t>(1, pendingAtStart_));
    std::vector<TimelineClip*> newlyPlaced, stillPending;
    for (size_t k = 0; k < pending_.size(); ++k) {
      checkStop();
      TimelineClip& clip = *pending_[k];
      observer_.progress(L("Syncing: %@", clip.name), 0.6 + 0.38 * double(placedBefore + k) / total);
      const std::optional<audio::Match> m = correlator->match(samples_.at(&clip));
      if (!m) {
        stillPending.push_back(&clip);
        continue;
      }
      clip.score = m->score;
      clip.ratio = m->ratio;
      const bool accepted = m->score >= SyncPipeline::minScore && m->ratio >= SyncPipeline::minRatio;
      observer_.matchTried({pass, &clip, double(m->lag) / rate_, m->score, m->ratio, accepted});
      if (accepted) {
        clip.position = double(m->lag) / rate_ + start;
        clip.synced = true;
        newlyPlaced.push_back(&clip);
      } else {
        stillPending.push_back(&clip);
      }
    }
    matchingTimer.finish();
    if (newlyPlaced.empty()) return false;
    placed_.insert(placed_.end(), newlyPlaced.begin(), newlyPlaced.end());
    pending_ = std::move(stillPending);
    return true;
  }

  std::shared_ptr<FCPProject> project_;
  const Angle& reference_;
  const SyncPipeline::AudioSource& audio_;
  std::stop_token stop_;
  SyncObserver& observer_;
  std::vector<TimelineClip*> all_;
  int decim_ = 2;
  double rate_ = audio::kBaseRate / 2;
  std::unordered_map<const TimelineClip*, std::vector<float>> samples_;
  std::vector<TimelineClip*> placed_;   // the anchor first, then in the order placed
  std::vector<TimelineClip*> pending_;  // still to place, in project order
  size_t pendingAtStart_ = 0;
};

}  // namespace

uint64_t SyncPipeline::estimateMemory(const FCPProject& project, const Angle& reference) {
  const AnalysisShape shape = analysisShape(clipsOf(project), reference);
  const double rate = audio::kBaseRate / chooseDecimation(shape);
  // Kept for every pass: each clip's samples at the analysis rate.
  const double kept = shape.total * rate * sizeof(float);
  // While one clip decodes: its samples at the decoder's rate, which a
  // growing vector may hold twice over.
  const double decoding = 2 * shape.longest * audio::kBaseRate * sizeof(float);
  // The correlator: a power-of-two transform holding reference and clip,
  // its two buffers, FFTW's own tables, and the reference laid out once.
  double n = 1024;
  while (n < shape.length * rate) n *= 2;
  const double correlating = 4 * n * sizeof(float);
  return uint64_t(std::min(kept + std::max(decoding, correlating), 1.8e19));
}

SyncPipeline::SyncPipeline(Options options, SyncObserver* observer)
    : options_(std::move(options)), observer_(observer) {
  if (!options_.audio)
    options_.audio = [stop = options_.stop](const Url& url, double start, double duration, int decim) {
      return audio::decode(url, start, duration, decim, stop);
    };
}

// Options' member initialisers are not usable in a default argument inside
// the class, so the defaults come from here.
SyncPipeline::SyncPipeline() : SyncPipeline(Options{}) {}

SyncResult SyncPipeline::run(std::string_view data, const std::optional<Url>& baseURL) const {
  SyncObserver& observer = observer_ ? *observer_ : silent();
  StageTimer reading(observer, SyncStage::reading);
  observer.progress(L("Reading project…"), 0.0);
  auto project = std::make_shared<FCPProject>(data, baseURL);
  const Angle& reference = chooseReference(*project, options_.referenceLane, options_.requireReferenceLane);
  reading.finish();

  // A run the machine cannot hold is refused now, with a clear message,
  // rather than ended by the system halfway.
  const std::optional<uint64_t> memory =
      options_.availableMemory ? options_.availableMemory() : availableMemory();
  if (memory && estimateMemory(*project, reference) > *memory) throw SyncError::outOfMemory();

  Run run(project, reference, options_, observer);
  run.decodeAll();
  run.placeAnchor();
  run.placeAll();
  MulticamDocument document = run.write();
  observer.progress(L("Done"), 1.0);

  SyncResult result;
  result.project = project;
  result.reference = &reference;
  result.xml = std::move(document.data);
  result.warnings = project->notes;
  result.warnings.insert(result.warnings.end(), document.warnings.begin(), document.warnings.end());
  return result;
}

}  // namespace corvane
