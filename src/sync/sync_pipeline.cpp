#include "sync/sync_pipeline.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <future>
#include <unordered_map>

#include "audio/audio_decoder.h"
#include "audio/correlator.h"
#include "audio/refine.h"
#include "base/l10n.h"
#include "base/memory.h"
#include "base/parallel.h"
#include "base/sync_error.h"
#include "fcpxml/multicam_writer.h"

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
constexpr int kMaxPasses = 8;

// A match that passes the first gate is checked by correlating parts of the
// clip on their own: a genuine match is there all along the clip, so each
// part finds the same lag; a false peak is one chance alignment of the whole
// and does not repeat in its parts. The stretch of the clip that the
// reference covers at the match's lag is cut in thirds when each lasts
// kThirdSeconds; a shorter stretch in up to four parts of about
// kShortPartSeconds (at least two of kPartSeconds), so that one pause in
// the talk, which leaves its part nothing to find, cannot hold back a clip.
constexpr double kPartSeconds = 1.5;
constexpr double kShortPartSeconds = 2.0;
constexpr double kThirdSeconds = 10.0;
constexpr int kMostShortParts = 4;
// Parts that agree needed to confirm a match.
constexpr int kPartsToConfirm = 2;

// A clock that drifts smears a long clip's peak over as many lags as the
// clip slips (10 ppm over an hour is 36 ms), until the whole clip no longer
// passes the first gate. A clip of at least two short parts that fails it
// is matched again as up to kDriftParts short parts spread along it: it is
// placed when parts that pass the first gate on their own line up, their
// starts on one line whose slope is a drift a clock can have, as the parts
// of any match must. A short part holds kDriftPartSamples analysis samples
// whatever the rate (20 s at 4 kHz, 80 s at 1 kHz), so that it slips by as
// few lags (a couple at 30 ppm) and stands as far above the chance peaks of
// a reference that is longer when the rate is lower.
//
// The parts are tried from both ends inwards; when none of the first half
// passes the gate the rest are not tried (a clip that belongs here passes
// with most of its parts). A clip whose short parts found nothing is tried
// in short parts again only once the reference covers more than it did.
constexpr double kDriftPartSamples = 80000;
constexpr int kDriftParts = 6;

// How far a part's lag may stray from the whole's and still agree: the
// whole may lock onto a strong reflection that a part does not (rooms put
// the strongest 10–20 ms after the direct sound, and others up to 60 ms),
// and clocks drift apart by up to 100 ppm between a part's middle and the
// whole's.
constexpr double kAgreeSeconds = 0.06;
constexpr double kAgreeDrift = 1e-4;

// Against a long reference, each part is matched only within
// kPartSearchSeconds of where the whole clip puts it, and only its middle
// kLongestPartSeconds are used: a false peak's parts still land anywhere in
// that span, while the search no longer costs a transform of the whole
// reference per part. A reference shorter than kWindowedReferenceSeconds is
// searched whole.
constexpr double kPartSearchSeconds = 60.0;
constexpr double kLongestPartSeconds = 60.0;
constexpr double kWindowedReferenceSeconds = 600.0;

// Refinement reads stretches of kWindowSeconds of a placed clip at the
// decoder's full rate, up to kWindows spread over its overlap with the clip
// it is lined up against, and searches around the coarse place by the
// coarse error's reach: reflections (tens of milliseconds), a sample at the
// lowest analysis rate, and up to kMostDrift of clock drift over the clip.
constexpr double kWindowSeconds = 6.0;
constexpr double kShortestWindow = 1.0;
constexpr int kWindows = 3;
constexpr double kSearchSeconds = 0.1;
constexpr double kMostDrift = 1.5e-4;
// Windows that disagree with the line through the others by more than this
// are left out of the drift fit.
constexpr double kFitSeconds = 0.003;
// Drift beyond which the windows are measured again, stretched back by it.
constexpr double kRestretchDrift = 5e-6;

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

// The order in which to hand clips to the threads: the longest first, so
// that no thread is left alone with a long one at the end.
std::vector<size_t> longestFirst(const std::vector<TimelineClip*>& clips) {
  std::vector<size_t> order(clips.size());
  for (size_t i = 0; i < order.size(); ++i) order[i] = i;
  std::stable_sort(order.begin(), order.end(),
                   [&](size_t a, size_t b) { return clips[a]->duration > clips[b]->duration; });
  return order;
}

// The reference signal of one pass, as where each placed clip's audio lies
// in it and at what gain. Sample 0 stands for timeline time `start`.
struct ReferenceLayout {
  struct Piece {
    const std::vector<float>* samples;
    int64_t at;
    float gain;
  };
  double start = 0;
  int64_t length = 0;  // samples
  std::vector<Piece> pieces;
};

// What the check of a match's parts found.
struct PartsCheck {
  int tried = 0;
  int agreeing = 0;
  float score = 0;  // the weaker of the two best agreeing parts
  bool confirms() const { return agreeing >= kPartsToConfirm; }
};

// One clip matched against one pass's reference.
struct Attempt {
  std::optional<audio::Match> match;
  PartsCheck check;
  bool inParts = false;  // the whole did not pass the first gate; `check` is its short parts'
};

// One run of the pipeline: the project, every clip's audio, and which clips
// are placed. Each step below is one stage of the run.
class Run {
 public:
  Run(std::shared_ptr<FCPProject> project, const Angle& reference, const SyncPipeline::Options& options,
      unsigned workers, SyncObserver& observer)
      : project_(std::move(project)), reference_(reference), audio_(options.audio), stop_(options.stop),
        workers_(workers), observer_(observer) {
    for (const auto& angle : project_->angles)
      for (const auto& clip : angle->clips) all_.push_back(clip.get());
    decim_ = chooseDecimation(analysisShape(clipsOf(*project_), reference_));
    rate_ = audio::kBaseRate / decim_;
  }

  // Every clip's audio is decoded once and kept for all passes, several
  // clips at a time. A clip that cannot be read keeps its reason. The first
  // pass's reference is the anchor's audio alone, so once the anchor is
  // read, a thread left without a clip to decode transforms it.
  void decodeAll() {
    StageTimer timer(observer_, SyncStage::decoding);
    struct Decoded {
      std::vector<float> samples;
      std::optional<std::string> problem;
    };
    // Items 0 … clips - 1 decode the clips; when the anchor is known, item
    // `reference` makes the first pass's reference and items after it try
    // each clip's first-pass match, each waiting for what it needs. The
    // anchor is handed out first, the clips longest first, then the rest.
    const size_t clips = all_.size(), reference = clips;
    std::vector<Decoded> decoded(clips);
    std::vector<size_t> order = longestFirst(all_);
    const size_t anchor = size_t(std::find(all_.begin(), all_.end(), likelyAnchor()) - all_.begin());
    if (anchor < clips) {
      order.erase(std::find(order.begin(), order.end(), anchor));
      order.insert(order.begin(), anchor);
      for (size_t i = reference; i <= reference + clips; ++i) order.push_back(i);
    }
    std::vector<std::promise<void>> read(clips);
    std::vector<std::shared_future<void>> readDone;
    for (auto& p : read) readDone.push_back(p.get_future().share());
    std::promise<void> referenceMade;
    std::shared_future<void> referenceReady = referenceMade.get_future().share();
    std::optional<ReferenceLayout> firstLayout;
    std::vector<std::optional<Attempt>> tries(clips);
    auto decode = [&](size_t i) {
      if (stop_.stop_requested()) return;
      const TimelineClip& clip = *all_[i];
      Decoded& out = decoded[i];
      if (!clip.asset.url) {
        out.problem = L("media file not found in the project");
        return;
      }
      const Url& url = *clip.asset.url;
      if (auto path = url.path()) {
        std::error_code ec;
        if (!std::filesystem::exists(*path, ec)) {
          out.problem = L("missing file: %@", url.lastPathComponent());
          return;
        }
      }
      try {
        out.samples = audio_(url, clip.fileStart, clip.duration, decim_);
      } catch (const SyncError& e) {
        out.problem = e.description();
      }
    };
    // Tells those waiting when an item is over, however it ends.
    struct Signal {
      std::promise<void>& done;
      ~Signal() { done.set_value(); }
    };
    runInOrder(
        order.size(), workers_,
        [&](size_t i) {
          if (i < clips) {
            Signal signal{read[i]};
            decode(i);
          } else if (i == reference) {
            Signal signal{referenceMade};
            readDone[anchor].wait();
            if (stop_.stop_requested() || decoded[anchor].problem) return;
            firstLayout = prepareFirstPass(all_[anchor], decoded[anchor].samples);
          } else {
            const size_t k = i - clips - 1;
            referenceReady.wait();
            readDone[k].wait();
            if (stop_.stop_requested() || !prepared_ || k == anchor || decoded[k].problem) return;
            tries[k] = attempt(*prepared_, *firstLayout, decoded[k].samples);
          }
        },
        [&](size_t i) {
          checkStop();
          if (i < clips)
            observer_.progress(L("Reading audio: %@", all_[i]->name), 0.05 + 0.55 * double(i) / double(clips));
          else if (i > reference && prepared_)
            showFirstTry(i - reference - 1, anchor);
        },
        [&](size_t i) {
          checkStop();  // an interrupted read is the stop's doing, not the clip's
          if (i < clips && decoded[i].problem) all_[i]->problem = std::move(decoded[i].problem);
        },
        order);
    for (size_t i = 0; i < clips; ++i) {
      if (all_[i]->problem) continue;
      samples_[all_[i]] = std::move(decoded[i].samples);
      if (tries[i]) firstTries_[all_[i]] = *tries[i];
    }
    timer.finish();
  }

  // Where the progress stands when matching, or refining, has gone `share`
  // of the way: reading takes it to 0.6, matching to 0.9, refining to 0.98.
  static double syncingAt(double share) { return 0.6 + 0.3 * share; }
  static double refiningAt(double share) { return 0.9 + 0.08 * share; }

  // The first pass's match of clip `k` is being waited for while the clips
  // decode: said as the pass would say it, which then says nothing more.
  // Every read is over by then, so the clips to place are known.
  void showFirstTry(size_t k, size_t anchor) {
    if (k == anchor || all_[k]->problem) return;
    size_t before = 0, total = 0;
    for (size_t j = 0; j < all_.size(); ++j)
      if (j != anchor && !all_[j]->problem) before += j < k, ++total;
    observer_.progress(L("Syncing: %@", all_[k]->name), syncingAt(double(before) / double(total)));
  }

  // The clip placeAnchor() will choose if its audio can be read.
  TimelineClip* likelyAnchor() const {
    TimelineClip* anchor = nullptr;
    for (const auto& clip : reference_.clips)
      if (clip->asset.url && (!anchor || clip->duration > anchor->duration)) anchor = clip.get();
    return anchor;
  }

  // The most samples any clip other than `anchor` can give: the correlator
  // is sized by this bound, which is known before any audio is read.
  size_t maxClipBound(const TimelineClip* anchor) const {
    size_t bound = 0;
    for (const TimelineClip* c : all_)
      if (c != anchor) bound = std::max(bound, size_t(audio::expectedCount(c->duration) / decim_ + 1));
    return bound;
  }

  // The first pass's reference, `anchor`'s audio alone, transformed ahead.
  ReferenceLayout prepareFirstPass(TimelineClip* anchor, const std::vector<float>& samples) {
    ReferenceLayout layout =
        referenceLayout({anchor}, [&](const TimelineClip*) -> const std::vector<float>& { return samples; });
    const std::vector<float> signal = lay(layout, 0, layout.length);
    prepared_ = std::make_unique<audio::Correlator>(signal, maxClipBound(anchor), rate_, &plans_);
    preparedFor_ = anchor;
    return layout;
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

  // Every placed clip, in the order placed, is lined up again at the
  // decoder's full rate against a clip already settled (the anchor first),
  // on its direct sound, and its drift is measured from windows along it.
  void refineAll() {
    StageTimer timer(observer_, SyncStage::refining);
    std::vector<const TimelineClip*> settled = {placed_.front()};
    for (size_t i = 1; i < placed_.size(); ++i) {
      checkStop();
      observer_.progress(L("Refining: %@", placed_[i]->name), refiningAt(double(i - 1) / double(placed_.size() - 1)));
      refine(*placed_[i], settled);
      settled.push_back(placed_[i]);
    }
    timer.finish();
  }

  // A clip that drifts by half a frame or more over its length is worth a
  // remark, lane by lane: the editor sees it go out of sync towards its end
  // unless its speed is corrected.
  void noteDrift(bool corrected) {
    for (const auto& angle : project_->angles)
      for (const auto& clip : angle->clips) {
        if (!clip->driftPpm) continue;
        const double ppm = *clip->driftPpm;
        const long ms = driftAtEndMs(*clip);
        project_->notes.push_back(
            corrected && !clip->element.child("timeMap")
                ? L("“%@” drifts %.0f ppm against the reference (%ld ms by its end): its speed is corrected.",
                    clip->name, ppm, ms)
                : L("“%@” drifts %.0f ppm against the reference (%ld ms by its end).", clip->name, ppm, ms));
      }
  }

  MulticamDocument write(bool fixDrift) {
    checkStop();
    StageTimer timer(observer_, SyncStage::writing);
    observer_.progress(L("Creating the multicam project…"), 0.99);
    MulticamDocument document = buildMulticam(*project_, reference_, fixDrift);
    timer.finish();
    return document;
  }

 private:
  void checkStop() const {
    if (stop_.stop_requested()) throw SyncError(L("Cancelled"));
  }

  // Where each placed clip lies in the pass's reference signal, and at what
  // gain: each clip at one loudness, since a quiet distant camera would
  // otherwise count for little beside a close recorder, and a clip that only
  // it overlaps would be matched against the recorder's chance peaks.
  ReferenceLayout referenceLayout() const {
    return referenceLayout(placed_, [this](const TimelineClip* c) -> const std::vector<float>& { return samples_.at(c); });
  }
  template <class SamplesOf>
  ReferenceLayout referenceLayout(const std::vector<TimelineClip*>& clips, SamplesOf samplesOf) const {
    ReferenceLayout layout;
    double t0 = clips.front()->position, t1 = t0;
    for (const TimelineClip* c : clips) {
      t0 = std::min(t0, c->position);
      t1 = std::max(t1, c->position + double(samplesOf(c).size()) / rate_);
    }
    layout.start = t0;
    layout.length = int64_t(std::ceil((t1 - t0) * rate_)) + 1;
    for (const TimelineClip* c : clips) {
      const std::vector<float>& s = samplesOf(c);
      double energy = 0;
      for (float v : s) energy += double(v) * v;
      const float gain = energy > 0 ? float(1.0 / std::sqrt(energy / double(s.size()))) : 0.0f;
      layout.pieces.push_back({&s, std::max<int64_t>(0, roundHalfAway((c->position - t0) * rate_)), gain});
    }
    return layout;
  }

  // Samples [begin, end) of the signal `layout` describes: every placed
  // clip's audio at its place, summed where clips overlap.
  static std::vector<float> lay(const ReferenceLayout& layout, int64_t begin, int64_t end) {
    end = std::min(end, layout.length);
    std::vector<float> out(size_t(std::max<int64_t>(0, end - begin)), 0.0f);
    for (const ReferenceLayout::Piece& piece : layout.pieces) {
      const std::vector<float>& s = *piece.samples;
      const int64_t from = std::max(begin, piece.at), to = std::min(end, piece.at + int64_t(s.size()));
      for (int64_t i = from; i < to; ++i) out[size_t(i - begin)] += piece.gain * s[size_t(i - piece.at)];
    }
    return out;
  }

  // Timeline time of `clip`'s own time `u` (seconds from its first sample),
  // and back, with its drift.
  static double timelineAt(const TimelineClip& clip, double u) {
    return clip.position + u * (1 - clip.driftPpm.value_or(0) * 1e-6);
  }
  static double clipTimeAt(const TimelineClip& clip, double t) {
    return (t - clip.position) / (1 - clip.driftPpm.value_or(0) * 1e-6);
  }

  void refine(TimelineClip& clip, const std::vector<const TimelineClip*>& settled) {
    // The partner: the settled clip it overlaps most, a clip of the reference
    // lane (the recorder, close to the source) before any camera.
    const double begin = clip.position, end = clip.position + clip.duration;
    const TimelineClip* partner = nullptr;
    double best = 0, from = 0, to = 0;
    for (const TimelineClip* p : settled) {
      if (!p->asset.url) continue;
      const double a = std::max(begin, p->position), b = std::min(end, timelineAt(*p, p->duration));
      const double weight = (b - a) * (p->lane == reference_.lane ? 4 : 1);
      if (b > a && weight > best) best = weight, partner = p, from = a, to = b;
    }
    if (!partner || !clip.asset.url) return;

    const double margin = kSearchSeconds + kMostDrift * clip.duration;
    const double room = to - from - 2 * margin;
    const double window = std::min(kWindowSeconds, room);
    if (window < kShortestWindow) return;
    const int count = room >= kWindows * window ? kWindows : room >= 2 * window ? 2 : 1;
    const double fullRate = audio::kBaseRate;
    audio::RefineOptions options;
    options.preferDirect = partner->lane == reference_.lane;

    // (clip time, timeline time) pairs: where each window lines up. The
    // clip's windows are read once and kept: a drifting clock stretches a
    // window against the partner's (0.6 ms over 6 s at 100 ppm, enough to
    // split its peak), so a second round stretches them back by the drift
    // the first round measured.
    const size_t windows = size_t(count);
    std::vector<std::vector<float>> mine(windows), theirs(windows);
    std::vector<double> clipTimes(windows), partnerTimes(windows);
    for (int k = 0; k < count; ++k) {
      const double t = from + margin + (count == 1 ? 0 : (room - window) * k / (count - 1));
      clipTimes[size_t(k)] = t - clip.position;
      partnerTimes[size_t(k)] = clipTimeAt(*partner, t - margin);
      try {
        // A little more of the clip than the window, for the stretch.
        mine[size_t(k)] = audio_(*clip.asset.url, clip.fileStart + clipTimes[size_t(k)],
                                 window * (1 + kMostDrift) + 0.01, 1);
        theirs[size_t(k)] = audio_(*partner->asset.url, partner->fileStart + partnerTimes[size_t(k)],
                                   window + 2 * margin, 1);
      } catch (const SyncError&) {
        // A window that cannot be read leaves the others.
        mine[size_t(k)].clear();
      }
    }
    const size_t windowSamples = size_t(window * fullRate);
    auto measure = [&](double drift) {
      std::vector<std::pair<double, double>> points;
      for (size_t k = 0; k < size_t(count); ++k) {
        if (mine[k].size() < windowSamples || theirs[k].empty()) continue;
        // Sample j of the stretched window is the clip at its sample
        // j / (1 - drift): where partner time j / fullRate falls.
        std::vector<float> stretched(windowSamples);
        for (size_t j = 0; j < windowSamples; ++j) {
          const double at = double(j) / (1 - drift);
          const size_t i = size_t(at);
          const double f = at - double(i);
          stretched[j] = i + 1 < mine[k].size() ? float((1 - f) * mine[k][i] + f * mine[k][i + 1]) : 0.0f;
        }
        const std::optional<audio::Refinement> r = audio::refineLag(
            theirs[k], stretched, fullRate, 0, int64_t(std::ceil(2 * margin * fullRate)), options);
        if (r) points.emplace_back(clipTimes[k], timelineAt(*partner, partnerTimes[k] + r->lag / fullRate));
      }
      return points;
    };
    std::vector<std::pair<double, double>> points = measure(0);
    if (points.empty()) return;

    // The line through the points: its slope is 1 - drift. A point far off
    // the line through the others (it locked onto another path) is left out.
    auto fit = [](const std::vector<std::pair<double, double>>& p) {
      double su = 0, st = 0;
      for (auto [u, t] : p) su += u, st += t;
      const double mu = su / double(p.size()), mt = st / double(p.size());
      double suu = 0, sut = 0;
      for (auto [u, t] : p) suu += (u - mu) * (u - mu), sut += (u - mu) * (t - mt);
      const double slope = suu > 0 ? sut / suu : 1.0;
      return std::pair{slope, mt - slope * mu};
    };
    auto line = [&](std::vector<std::pair<double, double>>& p) {
      auto [slope, intercept] = fit(p);
      while (p.size() > 2) {
        size_t worst = 0;
        double worstResidual = 0;
        for (size_t i = 0; i < p.size(); ++i) {
          const double residual = std::fabs(p[i].second - (intercept + slope * p[i].first));
          if (residual > worstResidual) worstResidual = residual, worst = i;
        }
        if (worstResidual <= kFitSeconds) break;
        p.erase(p.begin() + int64_t(worst));
        std::tie(slope, intercept) = fit(p);
      }
      return std::pair{slope, intercept};
    };
    auto [slope, intercept] = line(points);
    if (points.size() >= 2 && std::fabs(1 - slope) > kRestretchDrift) {
      std::vector<std::pair<double, double>> again = measure(1 - slope);
      if (again.size() >= 2) {
        points = std::move(again);
        std::tie(slope, intercept) = line(points);
      }
    }
    const double drift = points.size() >= 2 ? 1 - slope : 0;
    const double halfFrame = 0.5 * double(project_->frameDuration.num) / double(project_->frameDuration.den);
    // The start is where the line puts it, whether or not the drift is
    // worth reporting: a drift below half a frame over the clip still moves
    // the middle of the clip away from its start. A single window, or a
    // slope no clock has, gives the windows' middle place instead.
    double position = intercept;
    if (points.size() < 2 || std::fabs(drift) > kMostDrift) {
      std::vector<double> starts;
      for (auto [u, t] : points) starts.push_back(t - u);
      std::nth_element(starts.begin(), starts.begin() + int64_t(starts.size() / 2), starts.end());
      position = starts[starts.size() / 2];
    } else if (std::fabs(drift) * clip.duration >= halfFrame) {
      clip.driftPpm = drift * 1e6;
    }
    // The refined place stays within the coarse one's reach.
    if (std::fabs(position - clip.position) <= margin + 1.0 / rate_) clip.position = position;
  }

  // The stretches of the reference signal that placed clips cover, in its
  // samples, sorted and merged; the rest is silence laid between them.
  static std::vector<std::pair<int64_t, int64_t>> coverage(const ReferenceLayout& layout) {
    std::vector<std::pair<int64_t, int64_t>> spans;
    for (const ReferenceLayout::Piece& piece : layout.pieces)
      spans.emplace_back(piece.at, piece.at + int64_t(piece.samples->size()));
    std::sort(spans.begin(), spans.end());
    std::vector<std::pair<int64_t, int64_t>> merged;
    for (auto span : spans)
      if (!merged.empty() && span.first <= merged.back().second)
        merged.back().second = std::max(merged.back().second, span.second);
      else
        merged.push_back(span);
    return merged;
  }

  // Correlates parts of `clip` on their own against the pass's reference and
  // counts those whose best lag agrees with `lag`, the whole clip's. Parts
  // are cut from the stretch of the clip that lies on covered reference at
  // that lag; a clip whose covered stretch is too short to give two parts
  // cannot be confirmed. Safe to call from several threads at once.
  PartsCheck checkParts(const audio::Correlator& correlator, const ReferenceLayout& layout,
                        const std::vector<float>& clip, int64_t lag) const {
    const int64_t m = int64_t(clip.size());
    int64_t first = m, last = 0;  // the covered stretch, in clip samples
    for (auto [b, e] : coverage(layout)) {
      const int64_t from = std::max<int64_t>(0, b - lag), to = std::min<int64_t>(m, e - lag);
      if (from >= to) continue;
      first = std::min(first, from);
      last = std::max(last, to);
    }
    PartsCheck check;
    const int64_t length = last - first;
    if (double(length) < 2 * kPartSeconds * rate_) return check;
    const int parts = double(length) >= 3 * kThirdSeconds * rate_
                          ? 3
                          : std::clamp(int(double(length) / (kShortPartSeconds * rate_)), 2, kMostShortParts);
    const double tolerance = kAgreeSeconds * rate_ + kAgreeDrift * double(m);
    const bool windowed = double(layout.length) > kWindowedReferenceSeconds * rate_;
    const int64_t longest = int64_t(kLongestPartSeconds * rate_), reach = int64_t(kPartSearchSeconds * rate_);
    std::vector<float> scores;
    for (int k = 0; k < parts; ++k) {
      int64_t from = first + length * k / parts, to = first + length * (k + 1) / parts;
      ++check.tried;
      std::optional<audio::Match> p;
      int64_t origin = 0;  // the reference sample where the searched signal starts
      if (!windowed) {
        p = correlator.match(std::span<const float>(clip).subspan(size_t(from), size_t(to - from)));
      } else {
        if (to - from > longest) from = (from + to - longest) / 2, to = from + longest;
        origin = std::max<int64_t>(0, lag + from - reach);
        const std::vector<float> window = lay(layout, origin, lag + to + reach);
        if (!window.empty()) {
          const audio::Correlator local(window, size_t(to - from), rate_, &plans_);
          p = local.match(std::span<const float>(clip).subspan(size_t(from), size_t(to - from)));
        }
      }
      if (p && std::fabs(double(p->lag + origin - (lag + from))) <= tolerance) scores.push_back(p->score);
      if (stop_.stop_requested()) break;  // the run ends at its next report
    }
    check.agreeing = int(scores.size());
    std::sort(scores.rbegin(), scores.rend());
    if (scores.size() >= 2) check.score = scores[1];
    return check;
  }

  // Matches one clip's audio against a pass's reference, and when the
  // match passes the first gate, checks its parts; when it does not, a clip
  // long enough is matched in short parts. Safe to call from several
  // threads at once.
  Attempt attempt(const audio::Correlator& correlator, const ReferenceLayout& layout,
                  const std::vector<float>& samples, bool inParts = true) const {
    Attempt a;
    a.match = correlator.match(samples, audio::Correlator::kMinOverlapSeconds, stop_);
    const std::optional<audio::Match>& m = a.match;
    if (m && passesFirstGate(*m))
      a.check = checkParts(correlator, layout, samples, m->lag);
    else if (m && inParts && double(samples.size()) >= 2 * kDriftPartSamples && !stop_.stop_requested())
      matchInParts(correlator, samples, a);
    return a;
  }

  // How much of a pass's reference signal placed clips cover, in samples.
  static int64_t covered(const ReferenceLayout& layout) {
    int64_t total = 0;
    for (auto [b, e] : coverage(layout)) total += e - b;
    return total;
  }

  static bool passesFirstGate(const audio::Match& m) {
    return m.score >= SyncPipeline::minScore && m.ratio >= SyncPipeline::minRatio;
  }

  // A clip whose whole did not pass the first gate, matched as short parts
  // spread along it, into `a`. The line through the most parts that pass
  // the gate and agree (within kAgreeSeconds of it, its slope a drift no
  // larger than kMostDrift) gives the clip's start. When at least
  // kPartsToConfirm parts lie on it, the match becomes that start with the
  // best of those parts' score and ratio; `a.check` tells the parts either way.
  void matchInParts(const audio::Correlator& correlator, const std::vector<float>& clip, Attempt& a) const {
    const double m = double(clip.size()), part = kDriftPartSamples;
    const int parts = std::min(kDriftParts, int(m / part));
    struct Found {
      double at;     // the part's first sample in the clip
      double start;  // the reference sample the clip's first lines up with, by this part
      audio::Match match;
    };
    std::vector<Found> found;
    for (int tried = 0; tried < parts; ++tried) {
      if (tried == (parts + 1) / 2 && found.empty()) break;
      const int k = tried % 2 == 0 ? tried / 2 : parts - 1 - tried / 2;  // 0, last, 1, last - 1, …
      const double at = std::floor((m - part) * k / (parts - 1));
      const std::optional<audio::Match> p = correlator.match(
          std::span<const float>(clip).subspan(size_t(at), size_t(part)), audio::Correlator::kMinOverlapSeconds, stop_);
      if (p && passesFirstGate(*p)) found.push_back({at, double(p->lag) - at, *p});
      if (stop_.stop_requested()) return;  // the run ends at its next report
    }
    // Every pair of parts proposes a line (parts lie at least a part apart).
    const double tolerance = kAgreeSeconds * rate_;
    std::vector<const Found*> best;
    double bestIntercept = 0;
    for (size_t i = 0; i < found.size(); ++i)
      for (size_t j = i + 1; j < found.size(); ++j) {
        const double slope = (found[j].start - found[i].start) / (found[j].at - found[i].at);
        if (std::fabs(slope) > kMostDrift) continue;
        const double intercept = found[i].start - slope * found[i].at;
        std::vector<const Found*> on;
        for (const Found& f : found)
          if (std::fabs(f.start - (intercept + slope * f.at)) <= tolerance) on.push_back(&f);
        if (on.size() > best.size()) best = std::move(on), bestIntercept = intercept;
      }
    a.inParts = true;
    a.check = PartsCheck{};
    a.check.tried = parts;
    a.check.agreeing = int(best.size());
    if (int(best.size()) < kPartsToConfirm) return;
    std::sort(best.begin(), best.end(), [](const Found* x, const Found* y) { return x->match.score > y->match.score; });
    a.match = best.front()->match;
    a.match->lag = int64_t(std::llround(bestIntercept));
    a.check.score = best[1]->match.score;
  }

  // Matches every pending clip against the clips placed so far; true when it
  // placed at least one.
  bool placePass(int pass) {
    checkStop();
    StageTimer referenceTimer(observer_, SyncStage::reference, pass);
    const ReferenceLayout layout = referenceLayout();
    const double start = layout.start;
    std::unique_ptr<audio::Correlator> correlator;
    if (pass == 1 && prepared_ && placed_.size() == 1 && placed_.front() == preparedFor_) {
      correlator = std::move(prepared_);
    } else {
      prepared_.reset();
      const std::vector<float> signal = lay(layout, 0, layout.length);  // the correlator keeps its spectrum
      correlator = std::make_unique<audio::Correlator>(signal, maxClipBound(placed_.front()), rate_, &plans_);
    }
    referenceTimer.finish();

    // Clips are matched several at a time against the one reference; what
    // each match decides is applied in the clips' order.
    StageTimer matchingTimer(observer_, SyncStage::matching, pass);
    const size_t placedBefore = placed_.size() - 1;  // clips placed in earlier passes
    const double total = double(std::max<size_t>(1, pendingAtStart_));
    // The first pass's matches were tried while the clips decoded.
    std::vector<Attempt> attempts(pending_.size());
    const bool tried = pass == 1 && !firstTries_.empty() &&
                       std::all_of(pending_.begin(), pending_.end(), [&](auto* c) { return firstTries_.contains(c); });
    if (tried)
      for (size_t k = 0; k < pending_.size(); ++k) attempts[k] = firstTries_.at(pending_[k]);
    firstTries_.clear();
    const int64_t coveredNow = covered(layout);
    std::vector<char> inParts(pending_.size());
    for (size_t k = 0; k < pending_.size(); ++k) {
      const auto last = inPartsCovered_.find(pending_[k]);
      inParts[k] = last == inPartsCovered_.end() || double(coveredNow - last->second) >= kDriftPartSamples;
    }
    std::vector<TimelineClip*> newlyPlaced, stillPending;
    runInOrder(
        pending_.size(), workers_,
        [&](size_t k) {
          if (tried || stop_.stop_requested()) return;
          attempts[k] = attempt(*correlator, layout, samples_.at(pending_[k]), inParts[k] != 0);
        },
        [&](size_t k) {
          checkStop();
          if (!tried)  // the decoding said these
            observer_.progress(L("Syncing: %@", pending_[k]->name), syncingAt(double(placedBefore + k) / total));
        },
        [&](size_t k) {
          checkStop();
          TimelineClip& clip = *pending_[k];
          const std::optional<audio::Match>& m = attempts[k].match;
          if (!m) {
            stillPending.push_back(&clip);
            return;
          }
          const PartsCheck& check = attempts[k].check;
          clip.score = m->score;
          clip.ratio = m->ratio;
          const bool accepted = check.confirms();
          MatchAttempt attempt{pass, &clip, double(m->lag) / rate_, m->score, m->ratio, accepted};
          attempt.partsTried = check.tried;
          attempt.partsAgreeing = check.agreeing;
          attempt.partScore = check.score;
          attempt.inParts = attempts[k].inParts;
          if (attempts[k].inParts) inPartsCovered_[&clip] = coveredNow;
          observer_.matchTried(attempt);
          if (accepted) {
            clip.position = double(m->lag) / rate_ + start;
            clip.synced = true;
            newlyPlaced.push_back(&clip);
          } else {
            stillPending.push_back(&clip);
          }
        },
        longestFirst(pending_));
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
  unsigned workers_;
  SyncObserver& observer_;
  mutable audio::PlanCache plans_;  // every transform length's plans, made once for the run
  std::unique_ptr<audio::Correlator> prepared_;  // the first pass's, made while clips decode
  const TimelineClip* preparedFor_ = nullptr;
  // What each clip's first-pass match found, tried while clips decoded;
  // empty when the first pass must try them itself.
  std::unordered_map<const TimelineClip*, Attempt> firstTries_;
  std::vector<TimelineClip*> all_;
  int decim_ = 2;
  double rate_ = audio::kBaseRate / 2;
  std::unordered_map<const TimelineClip*, std::vector<float>> samples_;
  std::vector<TimelineClip*> placed_;   // the anchor first, then in the order placed
  std::vector<TimelineClip*> pending_;  // still to place, in project order
  // How much reference each clip's short parts were last matched against.
  std::unordered_map<const TimelineClip*, int64_t> inPartsCovered_;
  size_t pendingAtStart_ = 0;
};

}  // namespace

uint64_t SyncPipeline::estimateMemory(const FCPProject& project, const Angle& reference, unsigned workers) {
  const AnalysisShape shape = analysisShape(clipsOf(project), reference);
  const double rate = audio::kBaseRate / chooseDecimation(shape);
  // Kept for every pass: each clip's samples at the analysis rate. Decoding
  // adds little to it: each decode holds its own samples and a short window.
  const double kept = shape.total * rate * sizeof(float);
  // While a pass's reference is transformed: the signal laid out once, the
  // correlator's transforms and the working buffers of every thread.
  const double length = std::min(shape.length * rate, 1e15), longest = std::min(shape.longest * rate, 1e15);
  const double correlating =
      length * sizeof(float) + audio::Correlator::memoryFor(size_t(length), size_t(longest), workers);
  return uint64_t(std::min(kept + correlating, 1.8e19));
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
  // Threads: one per core, fewer when the memory cannot hold the working
  // buffers of that many.
  const std::optional<uint64_t> memory =
      options_.availableMemory ? options_.availableMemory() : availableMemory();
  unsigned workers = options_.workers ? options_.workers : machineWorkers();
  while (memory && workers > 1 && estimateMemory(*project, reference, workers) > *memory) --workers;
  if (memory && estimateMemory(*project, reference, workers) > *memory) throw SyncError::outOfMemory();

  Run run(project, reference, options_, workers, observer);
  run.decodeAll();
  run.placeAnchor();
  run.placeAll();
  run.refineAll();
  run.noteDrift(options_.fixDrift);
  MulticamDocument document = run.write(options_.fixDrift);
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
