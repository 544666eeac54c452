#include "sync/sync_pipeline.h"

#include <algorithm>
#include <cmath>
#include <functional>
#include <set>
#include <string>
#include <tuple>

#include "audio/audio_decoder.h"
#include "audio/correlator.h"
#include "base/l10n.h"
#include "base/memory.h"
#include "base/parallel.h"
#include "base/safe_text.h"
#include "base/sync_error.h"
#include "fcpxml/fcpxml_writer.h"
#include "mlt/kdenlive_writer.h"
#include "mlt/mlt_writer.h"
#include "sync/drift_search.h"
#include "sync/output_files.h"
#include "sync/progress_scale.h"
#include "sync/stage_timer.h"
#include "sync/sync_run.h"

namespace corvane {

const char* stageName(SyncStage stage) {
  switch (stage) {
    case SyncStage::reading: return "reading";
    case SyncStage::decoding: return "decoding";
    case SyncStage::reference: return "reference";
    case SyncStage::matching: return "matching";
    case SyncStage::refining: return "refining";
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
// What a run holds beside the audio: measured at 58 MB with one clip and
// 68 MB with 6,000 (the reading and writing of their project).
constexpr double kProgramBytes = 56e6;
constexpr double kBytesPerClip = 4e3;

// An observer for runs that nobody watches.
SyncObserver& silent() {
  static SyncObserver nobody;
  return nobody;
}

// The lanes as the caller may name them: "-1 (recorder), 1 (CAM_A)".
std::string laneList(const FCPProject& project) {
  std::string lanes;
  for (const auto& angle : project.angles)
    lanes += (lanes.empty() ? "" : ", ") + std::to_string(angle->lane) + " (" + angle->name + ")";
  return lanes;
}

const Angle& chooseReference(FCPProject& project, const SyncPipeline::Options& options, Outcomes& outcomes) {
  const std::optional<int> referenceLane = options.referenceLane;
  const bool required = options.requireReferenceLane;
  if (options.referenceName) {
    // Typed as the folder is named, or as the report shows the name.
    const std::string shown = safeText(*options.referenceName);
    for (const auto& angle : project.angles)
      if (angle->name == *options.referenceName || angle->name == shown) return *angle;
    // The name a lane had by its place, before lanes were named after
    // their cameras and clips, still finds it.
    for (const auto& angle : project.angles)
      if (!angle->placeName.empty() && angle->placeName == *options.referenceName) return *angle;
    throw SyncError(L("There is no lane named “%@” in this project. Its lanes are: %@.", *options.referenceName,
                      laneList(project)));
  }
  if (referenceLane) {
    for (const auto& angle : project.angles)
      if (angle->lane == *referenceLane) return *angle;
    // Lane numbers are what the caller typed; the names say which is which.
    if (required)
      throw SyncError(L("There is no lane %ld in this project. Its lanes are: %@.", *referenceLane, laneList(project)));
  }

  // The longest audio-only lane; without one, the longest lane of all.
  const Angle* best = nullptr;
  for (const auto& angle : project.angles)
    if (!angle->hasVideo() && (!best || angle->totalDuration() > best->totalDuration())) best = angle.get();
  if (best) return *best;
  for (const auto& angle : project.angles)
    if (!best || angle->totalDuration() > best->totalDuration()) best = angle.get();
  outcomes.remark(L("No audio-only lane: “%@” is used as the reference.", best->name));
  return *best;
}

// The seconds of signal a correlator holds at most: the reference, which
// grows to the span of the clips placed, beside the longest clip.
struct AnalysisShape {
  double length = 0;   // seconds
  double longest = 0;  // the longest clip, seconds
  double total = 0;    // every stretch of audio the clips play, added up once each, seconds
};

AnalysisShape analysisShape(const std::vector<const TimelineClip*>& clips, const Angle& reference) {
  AnalysisShape shape;
  double first = 0, last = 0;
  // Clips that play the same stretch of one file share its samples.
  std::set<std::tuple<std::string, double, double>> stretches;
  for (size_t i = 0; i < clips.size(); ++i) {
    const TimelineClip& c = *clips[i];
    first = i == 0 ? c.originalPosition : std::min(first, c.originalPosition);
    last = i == 0 ? c.originalPosition + c.duration : std::max(last, c.originalPosition + c.duration);
    shape.longest = std::max(shape.longest, c.duration);
    if (!c.asset.url || stretches.emplace(c.asset.url->text(), c.fileStart, c.duration).second) shape.total += c.duration;
  }
  // The reference grows only by the audio of placed clips, each placed
  // within its own length of what is already there: it never spans more
  // than all the audio there is, however far a stray clip was dropped.
  const double span = clips.empty() ? 0 : last - first;
  shape.length = shape.longest + std::max(reference.totalDuration(), std::min(span, shape.total));
  return shape;
}

// What a run's analysis is sized by, decided once for the run: the shape
// of its signals and the decimation factor that keeps them within
// kMaxAnalysisSamples where a factor of 8 at most allows, so that the
// analysis rate is 4000, 2000 or 1000 Hz.
struct Analysis {
  AnalysisShape shape;
  int decim = 2;
  double rate() const { return audio::kBaseRate / decim; }
};

Analysis analysisOf(const std::vector<const TimelineClip*>& clips, const Angle& reference) {
  Analysis analysis{analysisShape(clips, reference)};
  while (audio::kBaseRate * analysis.shape.length / analysis.decim > kMaxAnalysisSamples && analysis.decim < 8)
    analysis.decim *= 2;
  return analysis;
}

std::vector<const TimelineClip*> clipsOf(const FCPProject& project) {
  std::vector<const TimelineClip*> all;
  for (const auto& angle : project.angles)
    for (const auto& clip : angle->clips) all.push_back(clip.get());
  return all;
}

}  // namespace

namespace {

// The bytes the buffers of the matches in progress may come to at once,
// whatever the number of threads: more threads than fit wait their turn
// (which changes no result), so a larger machine needs no more memory.
// Enough for three of a long shoot's half-hour cameras matched whole at
// once (its clips' share below holds them to two), or two of a day's
// hour-long ones against twelve hours in segments.
constexpr double kMatchBuffers = 256e6;
// The same for the samples of the clips being searched, as floats: two of
// those cameras at 4 kHz, four hour-long ones at 1 kHz.
constexpr double kSearchedClips = 64e6;

// What a run holds at its peak, in bytes, and the share of it that the
// matches in progress hold (the run's buffer pool's limit).
struct MemoryPlan {
  uint64_t total = 0;
  uint64_t matches = 0;
  uint64_t clips = 0;  // the clips being searched, as floats
};

// What a run of `clips` against `reference`, sized as `analysis` says,
// holds at its peak on `workers` threads (SyncPipeline::estimateMemory).
MemoryPlan memoryFor(const std::vector<const TimelineClip*>& clips, const Angle& reference, const Analysis& analysis,
                     unsigned workers) {
  const AnalysisShape& shape = analysis.shape;
  // No more threads hold working buffers at once than there are clips to
  // read and match beside the anchor.
  workers = unsigned(std::clamp<size_t>(clips.size() > 1 ? clips.size() - 1 : 1, 1, std::max(workers, 1u)));
  const double rate = analysis.rate();
  // While a pass's reference is transformed: the signal laid out once, the
  // correlator's transforms and the working buffers of every thread. The
  // reference is the shape's length without the clip beside it.
  const double length = std::min((shape.length - shape.longest) * rate, 1e15),
               longest = std::min(shape.longest * rate, 1e15);
  // The transform the longest clip matched calls for and, beside it, the
  // largest of those shorter clips call for (a short clip is never
  // correlated through a long one's). The anchor, the reference lane's
  // longest clip, is the first reference and never matched. A pass may
  // make more, but a pass that reaches far enough for them to be large
  // searches most clips only where the reference grew, in windows shared
  // by clips of one length.
  const TimelineClip* anchor = anchorOf(reference);
  std::set<size_t, std::greater<>> bounds;
  double matched = 0;  // the longest clip matched, in samples
  for (const TimelineClip* c : clips)
    if (c != anchor) {
      matched = std::max(matched, std::min(c->duration * rate, longest));
      bounds.insert(audio::Correlator::boundFor(size_t(length), size_t(std::min(c->duration * rate, longest))));
    }
  // Kept for every pass: each clip's samples at the analysis rate, in 16
  // bits (kept_audio.h). Decoding adds little to it: each decode holds its
  // own samples in floats and a short window, as each match does.
  // Each clip's audio as kept, with its waveform's envelope.
  // The clips being searched are held as floats besides, within their
  // share: no more than `workers` of the longest, nor than kSearchedClips
  // unless one alone takes more.
  const double searched = std::min(double(std::max(workers, 1u)) * matched * sizeof(float),
                                   std::max(matched * sizeof(float), kSearchedClips));
  const double kept = shape.total * (rate * sizeof(int16_t) + audio::Envelope::kBinsPerSecond / 2.0) + searched;
  // The correlators' spectra and plans, and beside them the buffers of the
  // matches in progress, from one pool: no more than `workers` of the
  // largest, nor than kMatchBuffers unless one alone takes more.
  double correlating = length * sizeof(float);
  double largestMatch = 0;
  int counted = 0;
  for (auto bound = bounds.begin(); bound != bounds.end() && counted < 2; ++bound, ++counted) {
    correlating += audio::Correlator::memoryFor(size_t(length), *bound, 0) -
                   audio::Correlator::workspaceFor(size_t(length), *bound);
    largestMatch = std::max(largestMatch, audio::Correlator::workspaceFor(size_t(length), *bound));
  }
  // A drift search, when one runs, holds a second transform of the
  // reference beside it, at its own lower rate.
  const double lower = std::max(1.0, std::round(rate / DriftSearch::kSearchRate));
  const size_t driftLength = size_t(length / lower),
               driftClip = size_t(std::min(longest / lower, 2.0 * double(DriftSearch::kPartSamples)));
  correlating += audio::Correlator::memoryFor(driftLength, driftClip, 0, DriftSearch::kSearchTransform) -
                 audio::Correlator::workspaceFor(driftLength, driftClip, DriftSearch::kSearchTransform);
  largestMatch = std::max(largestMatch,
                          audio::Correlator::workspaceFor(driftLength, driftClip, DriftSearch::kSearchTransform));
  const double matches =
      std::min(double(std::max(workers, 1u)) * largestMatch, std::max(largestMatch, kMatchBuffers));
  // The program itself, its libraries and the project it holds: what a
  // run of a few seconds' audio peaks at, and a little for each clip.
  const double program = kProgramBytes + kBytesPerClip * double(clips.size());
  MemoryPlan plan;
  plan.total = uint64_t(std::min(program + kept + correlating + matches, 1.8e19));
  plan.matches = uint64_t(std::min(matches, 1.8e19));
  plan.clips = uint64_t(std::min(searched, 1.8e19));
  return plan;
}

}  // namespace

Document makeDocument(const FCPProject& project, const Angle& reference, DocumentFormat format, bool fixDrift) {
  switch (format) {
    case DocumentFormat::mlt: return buildMlt(project, reference, fixDrift);
    case DocumentFormat::kdenlive: return buildKdenlive(project, reference, fixDrift);
    case DocumentFormat::fcpxml: break;
  }
  return buildMulticam(project, reference, fixDrift);
}

uint64_t SyncPipeline::estimateMemory(const FCPProject& project, const Angle& reference, unsigned workers) {
  const std::vector<const TimelineClip*> clips = clipsOf(project);
  return memoryFor(clips, reference, analysisOf(clips, reference), workers).total;
}

SyncPipeline::SyncPipeline(Options options, SyncObserver* observer)
    : options_(std::move(options)), observer_(observer) {
  if (!options_.audio)
    // A long file is read on as many threads as the run may use; the
    // samples are the same on any number.
    options_.audio = [stop = options_.stop, threads = options_.workers ? options_.workers : machineWorkers()](
                         const Url& url, double start, double duration, int decim) {
      AudioRead read;
      audio::Envelope envelope;
      read.samples = audio::decode(url, start, duration, decim, &envelope, stop, threads);
      if (!envelope.empty()) read.envelope = std::make_shared<const audio::Envelope>(std::move(envelope));
      return read;
    };
}

// Options' member initialisers are not usable in a default argument inside
// the class, so the defaults come from here.
SyncPipeline::SyncPipeline() : SyncPipeline(Options{}) {}

SyncResult SyncPipeline::run(std::string_view data, const std::optional<Url>& baseURL) const {
  return run(loadData(data, baseURL).project);
}

SyncResult SyncPipeline::run(std::shared_ptr<FCPProject> project) const {
  SyncObserver& observer = observer_ ? *observer_ : silent();
  StageTimer reading(observer, SyncStage::reading);
  observer.progress(L("Reading project…"), progressAt(SyncStage::reading, 0));
  checkOutputsAgainst(options_.outputs, *project);
  Outcomes outcomes(*project);
  const Angle& reference = chooseReference(*project, options_, outcomes);
  reading.finish();

  // A run the machine cannot hold is refused now, with a clear message,
  // rather than ended by the system halfway.
  // Threads: one per core, fewer when the memory cannot hold the working
  // buffers of that many.
  const std::vector<const TimelineClip*> clips = clipsOf(*project);
  const Analysis analysis = analysisOf(clips, reference);
  const std::optional<uint64_t> memory =
      options_.availableMemory ? options_.availableMemory() : availableMemory();
  unsigned workers = options_.workers ? options_.workers : machineWorkers();
  while (memory && workers > 1 && memoryFor(clips, reference, analysis, workers).total > *memory) --workers;
  const MemoryPlan plan = memoryFor(clips, reference, analysis, workers);
  if (memory && plan.total > *memory) throw SyncError::outOfMemory();

  Run run(*project, reference, options_.audio, options_.stop, analysis.decim, workers, observer, outcomes);
  run.limitMemory(plan.matches, plan.clips);
  run.decodeAll();
  run.placeAnchor();
  run.placeAll();
  run.refineAll();
  SyncResult result;
  result.project = project;
  result.reference = &reference;
  result.fixDrift = options_.fixDrift;
  {
    // The layout the documents share, then each document of it.
    StageTimer writing(observer, SyncStage::writing);
    run.settleLayout(options_.fixDrift);
    for (DocumentFormat format : options_.documents) {
      try {
        result.documents.push_back(makeDocument(*project, reference, format, options_.fixDrift));
      } catch (const SyncError& e) {
        // The FCPXML is the run's own document: without it the run fails.
        // Another that cannot be made is said beside the others.
        if (format == DocumentFormat::fcpxml) throw;
        result.errors.push_back(e.description());
      }
    }
    outcomes.noteDrift(clips, result.documents);
    writing.finish();
  }
  if (const Document* fcpxml = result.document(DocumentFormat::fcpxml)) result.xml = fcpxml->data;
  observer.progress(L("Done"), progressAt(SyncStage::writing, 1));

  // Each remark once, however many clips or steps raised it.
  std::set<std::string> said;
  for (const std::string& note : project->notes)
    if (said.insert(note).second) result.warnings.push_back(note);
  return result;
}

}  // namespace corvane
