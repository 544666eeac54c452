#include "sync/sync_run.h"

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <functional>
#include <future>
#include <map>
#include <mutex>
#include <optional>
#include <tuple>
#include <unordered_set>

#include "audio/audio_decoder.h"
#include "base/l10n.h"
#include "base/parallel.h"
#include "base/sync_error.h"
#include "fcpxml/timecode.h"
#include "sync/clip_refiner.h"
#include "sync/drift_search.h"
#include "sync/grown_search.h"
#include "sync/odd_clock.h"
#include "sync/reference_transforms.h"
#include "sync/progress_scale.h"
#include "sync/stage_timer.h"
#include "sync/sync_result.h"

namespace corvane {

namespace {

// The order in which to hand clips to the threads: the longest first, so
// that no thread is left alone with a long one at the end.
std::vector<size_t> longestFirst(const std::vector<TimelineClip*>& clips) {
  std::vector<size_t> order(clips.size());
  for (size_t i = 0; i < order.size(); ++i) order[i] = i;
  std::stable_sort(order.begin(), order.end(),
                   [&](size_t a, size_t b) { return clips[a]->duration > clips[b]->duration; });
  return order;
}

// Clear of the gate by a margin chance peaks never reach, in every part:
// high, unless the refinement's windows disagree later.
Confidence confidenceOf(const Verdict& verdict) {
  const audio::Match& m = *verdict.match;
  const bool clear = !verdict.inParts && m.score >= 2 * MatchVerifier::kMinScore && m.ratio >= 1.5f &&
                     verdict.check.tried >= 2 && verdict.check.agreeing == verdict.check.tried;
  return clear ? Confidence::high : Confidence::medium;
}

// What a verdict on `clip` tells the observer, its lag in seconds.
MatchAttempt attemptOf(int pass, const TimelineClip& clip, const Verdict& verdict, double lag) {
  const audio::Match& m = *verdict.match;
  MatchAttempt attempt{pass, &clip, lag, m.score, m.ratio, verdict.accepted()};
  attempt.partsTried = verdict.check.tried;
  attempt.partsAgreeing = verdict.check.agreeing;
  attempt.partScore = verdict.check.score;
  attempt.inParts = verdict.inParts;
  return attempt;
}

}  // namespace

// The first pass's reference, the anchor's audio alone, made as soon as the
// anchor is read, while other clips still decode.
struct Run::FirstPass {
  const TimelineClip* anchor;
  ReferenceLayout layout;
  std::unique_ptr<ReferenceTransforms> transforms;
};

Run::Run(FCPProject& project, const Angle& reference, const AudioSource& audio, std::stop_token stop, int decim,
         unsigned workers, SyncObserver& observer)
    : project_(project), reference_(reference), audio_(audio), stop_(std::move(stop)), workers_(workers),
      observer_(observer), decim_(decim), rate_(audio::kBaseRate / decim) {
  for (const auto& angle : project_.angles)
    for (const auto& clip : angle->clips) {
      index_[clip.get()] = all_.size();
      all_.push_back(clip.get());
    }
  samples_.assign(all_.size(), std::make_shared<const KeptAudio>());
  sameAs_.resize(all_.size());
}

Run::~Run() = default;

void Run::checkStop() const {
  if (stopped()) throw SyncError(L("Cancelled"));
}

// Reads clip `i`'s audio into its slot, or says why it cannot be read.
void Run::decode(size_t i, std::optional<std::string>& problem) {
  const TimelineClip& clip = *all_[i];
  if (!clip.asset.url) {
    problem = L("media file not found in the project");
    return;
  }
  const Url& url = *clip.asset.url;
  if (auto path = url.path()) {
    std::error_code ec;
    if (!std::filesystem::exists(*path, ec)) {
      problem = L("missing file: %@", url.lastPathComponent());
      return;
    }
  }
  try {
    samples_[i] = std::make_shared<const KeptAudio>(audio_(url, clip.fileStart, clip.duration, decim_));
  } catch (const SyncError& e) {
    problem = e.description();
  }
}

void Run::makeFirstPass(TimelineClip* anchor) {
  auto first = std::make_unique<FirstPass>();
  first->anchor = anchor;
  first->layout = layOut({anchor}, samplesSeam(), rate_);
  first->transforms = std::make_unique<ReferenceTransforms>(first->layout, rate_, &plans_, stop_);
  first_ = std::move(first);
}

// Every clip's audio is decoded once and kept for all passes, several clips
// at a time; a clip that cannot be read keeps its reason. The items, in the
// order they are handed out:
//
//   decode   one per clip: the anchor first, then the longest clips first;
//            the thread that reads the anchor goes on to make the first
//            pass's reference, the anchor's audio alone, and its transform
//   try      one per clip: its match against that reference, once both it
//            and the clip are ready
//
// so that the reference's transform is made while the other thread still
// decodes, and the tries find it made.
void Run::decodeAll() {
  StageTimer timer(observer_, SyncStage::decoding);
  const size_t clips = all_.size(), firstTry = clips;
  TimelineClip* anchor = anchorWhere([](const TimelineClip& c) { return c.asset.url.has_value(); });
  std::vector<size_t> order = longestFirst(all_);
  if (anchor) {
    const auto at = std::find(order.begin(), order.end(), indexOf(anchor));
    std::rotate(order.begin(), at, at + 1);
    for (size_t i = firstTry; i < firstTry + clips; ++i) order.push_back(i);
  }
  // A stretch of a file that several clips play is read once, by the clip
  // first in the order, and shared with the others once it is read; it is
  // matched once too, its verdict theirs: a project may cut one file into
  // thousands of clips.
  std::vector<size_t>& readBy = sameAs_;
  {
    std::map<std::tuple<std::string, double, double>, size_t> first;
    for (size_t i : order) {
      if (i >= clips) continue;
      const TimelineClip& c = *all_[i];
      readBy[i] = c.asset.url ? first.try_emplace({c.asset.url->text(), c.fileStart, c.duration}, i).first->second : i;
    }
  }
  // Decided now, as later passes decide it (parts_schedule.h): only the
  // anchor is placed, where it was dropped.
  nearAnchor_.assign(clips, 0);
  if (anchor)
    for (size_t k = 0; k < clips; ++k) nearAnchor_[k] = RoughPlaces().near(*all_[k], anchorStretch(anchor));
  std::vector<std::optional<std::string>> problems(clips);
  DoneBoard board(clips);
  std::promise<void> firstMade;
  const std::shared_future<void> firstReady = firstMade.get_future().share();
  firstTries_.assign(clips, std::nullopt);
  // Marks an item's outcome however the item ends, so that none waits forever.
  struct Done {
    std::function<void()> mark;
    ~Done() { mark(); }
  };
  // The clip, first in the order, whose try would make the transform its
  // length calls for: one already read, so that its length is known.
  auto firstReadTry = [&]() -> std::optional<size_t> {
    for (size_t k : order)
      if (k < clips && all_[k] != anchor && readBy[k] == k && board.isDone(k) && !problems[k]) return k;
    return std::nullopt;
  };
  runInOrder(
      order.size(), workers_,
      [&](size_t i) {
        if (i < clips) {
          Done done{[&] { board.markDone(i); }};
          if (readBy[i] != i) {
            // Earlier in the order, so already taken by a thread: waiting
            // for it cannot hold up what it waits on.
            board.waitFor(readBy[i]);
            samples_[i] = samples_[readBy[i]];
            problems[i] = problems[readBy[i]];
          } else if (all_[i] == anchor) {
            Done made{[&] { firstMade.set_value(); }};
            if (!stopped()) decode(i, problems[i]);
            if (stopped() || problems[i]) return;
            makeFirstPass(anchor);
            if (const auto k = firstReadTry()) first_->transforms->verifierFor(samples_[*k]->size());
          } else if (!stopped()) {
            decode(i, problems[i]);
          }
        } else {
          const size_t k = i - firstTry;
          firstReady.wait();
          board.waitFor(k);
          if (!stopped() && first_ && all_[k] != anchor && !problems[k] && readBy[k] == k)
            firstTries_[k] = first_->transforms->verifierFor(samples_[k]->size())
                                 .verify(samples_[k]->floats(), nearAnchor_[k] != 0);
        }
      },
      [&](size_t i) {
        checkStop();
        if (i < clips)
          observer_.progress(L("Reading audio: %@", all_[i]->name),
                             progressAt(SyncStage::decoding, double(i) / double(clips)));
        else if (first_)
          showFirstTry(i - firstTry, anchor);
      },
      [&](size_t i) {
        checkStop();  // an interrupted read is the stop's doing, not the clip's
        if (i < clips && problems[i]) all_[i]->problem = std::move(problems[i]);
      },
      order);
  for (size_t k = 0; k < clips; ++k)
    if (readBy[k] != k && all_[readBy[k]] != anchor) firstTries_[k] = firstTries_[readBy[k]];
  timer.finish();
}

// Where the anchor lies on the timeline, by its own length.
Stretches Run::anchorStretch(const TimelineClip* anchor) const {
  return {{anchor->position, anchor->position + anchor->duration}};
}

// The first pass's match of clip `k` was tried while the clips decoded:
// said as the pass would say it, which then says nothing more.
void Run::showFirstTry(size_t k, const TimelineClip* anchor) {
  if (all_[k] == anchor || all_[k]->problem) return;
  size_t before = 0, total = 0;
  for (size_t j = 0; j < all_.size(); ++j)
    if (all_[j] != anchor && !all_[j]->problem) before += j < k, ++total;
  observer_.progress(L("Syncing: %@", all_[k]->name), progressAt(SyncStage::matching, double(before) / double(total)));
}

// The anchor: the longest clip of the reference lane whose audio was read.
// Every other clip with audio waits to be placed.
void Run::placeAnchor() {
  TimelineClip* anchor = anchorWhere([](const TimelineClip& c) { return c.asset.url && !c.problem; });
  if (!anchor) {
    std::string why = L("unknown reason");
    if (!reference_.clips.empty() && reference_.clips.front()->problem) why = *reference_.clips.front()->problem;
    throw SyncError(L("The audio of the reference lane “%@” can't be read: %@.", reference_.name, why));
  }
  anchor->synced = true;
  anchor->confidence = Confidence::high;  // where every other clip is measured from
  anchor->isReference = true;
  placed_.push_back(anchor);
  for (TimelineClip* clip : all_)
    if (!clip->synced && !clip->problem) pending_.push_back(clip);
  pendingAtStart_ = pending_.size();
}

// Passes go on while some clip waits and the last pass placed something:
// each placed clip adds its audio to the reference of the next pass. No
// fixed number of passes bounds them, since a clip may be reachable only
// through a chain of others; each pass places one clip at least, so there
// are never more passes than clips.
//
// When a pass places nothing, the clips left are first searched with their
// short parts where the passes did not try them (parts_schedule.h), then
// once more at every speed a clock can have (DriftSearch): that costs far
// more than a pass, and only a clip whose clock runs well off the
// reference's needs it. What either places lets the passes go on.
void Run::placeAll() {
  for (int pass = 1; !pending_.empty(); ++pass) {
    if (placePass(pass)) continue;
    if (parts_.owing() && payOwedParts(++pass)) continue;
    if (pending_.empty() || !placeDrifting(++pass)) break;
  }
  for (TimelineClip* clip : pending_)
    if (!clip->problem) clip->problem = L("no reliable audio match");
}

// Matches every pending clip against the clips placed so far. True when the
// pass placed at least one clip.
bool Run::placePass(int pass) { return searchAndPlace(pass, pending_, false); }

// Searches each pending clip owed a search of its short parts where it was
// owed one, with its parts. True when that placed at least one clip.
bool Run::payOwedParts(int pass) {
  std::vector<TimelineClip*> owing;
  for (TimelineClip* clip : pending_)
    if (!parts_.owed(*clip).empty()) owing.push_back(clip);
  return !owing.empty() && searchAndPlace(pass, owing, true);
}

// Matches `clips` (pending, in project order) against the clips placed so
// far, several at a time against the one reference; what each verdict
// decides is applied in the clips' order. A clip searched in an earlier
// pass is searched only where the reference grew since (grown_search.h):
// the reference's whole transform is made only when some clip needs it.
// With `owed`, each is searched where it was owed a search of its short
// parts, as though the reference had grown there. True when at least one
// clip was placed.
bool Run::searchAndPlace(int pass, std::vector<TimelineClip*> clips, bool owed) {
  checkStop();
  StageTimer referenceTimer(observer_, SyncStage::reference, pass);
  const ReferenceLayout layout = layOut(placed_, samplesSeam(), rate_);
  // The first pass's transforms were made while clips decoded, when they
  // hold this reference.
  std::unique_ptr<FirstPass> first = std::move(first_);
  if (!(pass == 1 && first && placed_.size() == 1 && placed_.front() == first->anchor)) first.reset();
  std::optional<ReferenceTransforms> own;
  const ReferenceTransforms& transforms = first ? *first->transforms : own.emplace(layout, rate_, &plans_, stop_);
  const GrownSearch search(
      layout, rate_, [&](size_t length) -> const MatchVerifier& { return transforms.verifierFor(length); }, &plans_,
      stop_);
  referenceTimer.finish();

  StageTimer matchingTimer(observer_, SyncStage::matching, pass);
  // Each clip's search, its verdict among it.
  std::vector<PastSearch> searches(clips.size());
  const bool tried = pass == 1 && !firstTries_.empty() &&
                     std::all_of(clips.begin(), clips.end(), [&](auto* c) { return firstTries_[indexOf(c)]; });
  const int64_t coveredNow = covered(layout);
  if (tried) {
    const Spans covered = coverage(layout);
    for (size_t k = 0; k < clips.size(); ++k) {
      const size_t i = indexOf(clips[k]);
      searches[k] = PastSearch::of(layout, covered, rate_, *firstTries_[i]);
      if (!nearAnchor_[i]) parts_.owe(*clips[k], samples_[i]->size(), anchorStretch(placed_.front()));
    }
  }
  firstTries_.clear();
  // What each clip was searched against so far; for a clip owed a search,
  // less what it is owed.
  std::vector<std::optional<PastSearch>> pasts(clips.size());
  for (size_t k = 0; k < clips.size(); ++k)
    if (const auto past = searched_.find(clips[k]); past != searched_.end()) {
      pasts[k] = past->second;
      if (owed) {
        const Spans covered = spansOf(past->second.covered, layout, rate_);
        pasts[k]->covered =
            stretchesOf(grownSince(covered, merged(spansOf(parts_.owed(*clips[k]), layout, rate_))), layout, rate_);
      }
    }
  const std::vector<char> inParts =
      owed ? std::vector<char>(clips.size(), 1) : shortPartsWanted(clips, pasts, layout, coveredNow);
  const size_t placedBefore = placed_.size() - 1;  // clips placed in earlier passes
  const double total = double(std::max<size_t>(1, pendingAtStart_));
  std::vector<TimelineClip*> newlyPlaced;
  std::vector<std::optional<ClipLine>> lines(clips.size());
  // A clip that plays what an earlier one plays takes its verdict.
  std::vector<size_t> sharing(clips.size());
  {
    std::unordered_map<size_t, size_t> first;
    for (size_t k = 0; k < clips.size(); ++k) sharing[k] = first.try_emplace(sameAs_[indexOf(clips[k])], k).first->second;
  }
  runInOrder(
      clips.size(), workers_,
      [&](size_t k) {
        if (stopped() || sharing[k] != k) return;
        const std::vector<float> samples = samplesOf(clips[k]).floats();
        if (!tried) searches[k] = search.search(samples, pasts[k] ? &*pasts[k] : nullptr, inParts[k] != 0);
        // A long clip's clock is measured now, along it: its whole's lag is
        // where a drifting clip's smeared peak stands, not its start, and
        // the refinement searches far less around a measured clock.
        const Verdict& v = searches[k].verdict;
        if (v.accepted() && clips[k]->duration >= kLineSeconds)
          lines[k] = lineAlong(samples, layout, rate_, double(v.match->lag), 0, lineReach(samples.size()));
      },
      [&](size_t k) {
        checkStop();
        if (!tried)  // the decoding said these
          observer_.progress(L("Syncing: %@", clips[k]->name),
                             progressAt(SyncStage::matching, double(placedBefore + k) / total));
      },
      [&](size_t k) {
        checkStop();
        if (const size_t j = sharing[k]; j != k) searches[k] = searches[j], lines[k] = lines[j];
        if (owed) parts_.settle(*clips[k]);
        if (apply(pass, *clips[k], searches[k].verdict, lines[k], layout, coveredNow)) newlyPlaced.push_back(clips[k]);
      },
      longestFirst(clips));
  matchingTimer.finish();
  // Kept only now: the threads read the past searches while the pass ran.
  for (size_t k = 0; k < clips.size(); ++k) searched_[clips[k]] = std::move(searches[k]);
  if (newlyPlaced.empty()) return false;
  const std::unordered_set<const TimelineClip*> placedNow(newlyPlaced.begin(), newlyPlaced.end());
  std::erase_if(pending_, [&](const TimelineClip* clip) { return placedNow.count(clip) != 0; });
  for (TimelineClip* clip : newlyPlaced) searched_.erase(clip), parts_.settle(*clip);
  placed_.insert(placed_.end(), newlyPlaced.begin(), newlyPlaced.end());
  return true;
}

// Which of `clips` a pass tries the short parts of if their whole misses
// the gate (parts_schedule.h), given what each was searched against
// (`pasts`): where the reference grew since, as the search itself
// (grown_search.h) finds it.
std::vector<char> Run::shortPartsWanted(const std::vector<TimelineClip*>& clips,
                                        const std::vector<std::optional<PastSearch>>& pasts,
                                        const ReferenceLayout& layout, int64_t coveredNow) {
  const RoughPlaces rough(placed_);
  const Spans now = coverage(layout);
  std::vector<char> wanted(clips.size());
  for (size_t k = 0; k < clips.size(); ++k) {
    const Spans grown = pasts[k] ? grownSince(now, spansOf(pasts[k]->covered, layout, rate_)) : now;
    wanted[k] = parts_.wanted(*clips[k], samplesOf(clips[k]).size(), rough, stretchesOf(grown, layout, rate_), coveredNow);
  }
  return wanted;
}

// The drift search over every pending clip not yet searched against this
// much reference. True when it placed at least one.
bool Run::placeDrifting(int pass) {
  checkStop();
  StageTimer timer(observer_, SyncStage::matching, pass);
  const ReferenceLayout layout = layOut(placed_, samplesSeam(), rate_);
  const int64_t coveredNow = covered(layout);
  std::vector<TimelineClip*> searched;
  size_t longest = 0;
  for (TimelineClip* clip : pending_) {
    const auto last = driftCovered_.find(clip);
    if (last != driftCovered_.end() && last->second >= coveredNow) continue;
    if (clip->candidates.size() >= 2) continue;  // its sound repeats: no speed makes it one place
    searched.push_back(clip);
    longest = std::max(longest, samplesOf(clip).size());
  }
  if (searched.empty()) return false;
  const DriftSearch search(layout, rate_, longest, &plans_, stop_);
  const double total = double(std::max<size_t>(1, pendingAtStart_));
  std::vector<std::optional<DriftFind>> found(searched.size());
  std::vector<TimelineClip*> newlyPlaced;
  runInOrder(
      searched.size(), workers_,
      [&](size_t k) {
        if (!stopped())
          found[k] = search.find(samplesOf(searched[k]).floats(), (searched[k]->position - layout.start) * rate_);
      },
      [&](size_t k) {
        checkStop();
        observer_.progress(L("Syncing, allowing for clock drift: %@", searched[k]->name),
                           progressAt(SyncStage::matching, double(placed_.size() - 1 + k) / total));
      },
      [&](size_t k) {
        checkStop();
        TimelineClip& clip = *searched[k];
        driftCovered_[&clip] = coveredNow;
        if (!found[k]) return;
        const DriftFind& f = *found[k];
        MatchAttempt attempt = attemptOf(pass, clip, f.verdict, f.line.start / rate_);
        attempt.driftSearched = true;
        observer_.matchTried(attempt);
        place(clip, f.verdict, f.line.start, f.line.ppm, layout);
        newlyPlaced.push_back(&clip);
      },
      longestFirst(searched));
  timer.finish();
  if (newlyPlaced.empty()) return false;
  // Laid out at the reference's clock from now on, so that later passes
  // find the clips that overlap its end where they are.
  for (TimelineClip* clip : newlyPlaced) {
    std::shared_ptr<const KeptAudio>& samples = samples_[indexOf(clip)];
    const double slope = 1 - clip->clockPpm * 1e-6;
    samples = std::make_shared<const KeptAudio>(
        atReferenceClock(samples->floats(), 0, size_t(double(samples->size()) * slope), slope));
    pending_.erase(std::find(pending_.begin(), pending_.end(), clip));
    searched_.erase(clip);
  }
  placed_.insert(placed_.end(), newlyPlaced.begin(), newlyPlaced.end());
  return true;
}

bool Run::apply(int pass, TimelineClip& clip, const Verdict& verdict, const std::optional<ClipLine>& line,
                const ReferenceLayout& layout, int64_t coveredNow) {
  if (!verdict.match) return false;
  const audio::Match& m = *verdict.match;
  clip.score = m.score;
  clip.ratio = m.ratio;
  if (verdict.inParts) parts_.tried(clip, coveredNow);
  observer_.matchTried(attemptOf(pass, clip, verdict, double(m.lag) / rate_));
  if (!verdict.accepted()) {
    noteRefusal(clip, verdict, layout);
    return false;
  }
  // The line along the clip, when it agrees, puts its start where the
  // whole's smeared peak cannot.
  if (line && std::fabs(line->start - double(m.lag)) <= lineReach(samplesOf(&clip).size()))
    place(clip, verdict, line->start, line->ppm, layout);
  else
    place(clip, verdict, double(m.lag), std::nullopt, layout);
  return true;
}

// Places `clip` with its first sample at reference sample `start` of
// `layout`, its clock `ppm` off the reference's when measured.
void Run::place(TimelineClip& clip, const Verdict& verdict, double start, std::optional<double> ppm,
                const ReferenceLayout& layout) const {
  clip.score = verdict.match->score;
  clip.ratio = verdict.match->ratio;
  clip.position = start / rate_ + layout.start;
  if (ppm) clip.clockPpm = *ppm;
  clip.synced = true;
  clip.confidence = confidenceOf(verdict);
  clip.problem.reset();
  clip.candidates.clear();
  clip.refusal.reset();
}

// How far a clip's windows may lie from where its whole's lag puts them:
// the room's paths, and the most a clock can drift over the clip.
double Run::lineReach(size_t samples) const {
  return ClipRefiner::kSearchSeconds * rate_ + ClipRefiner::kMostDrift * double(samples);
}

// What the editor is told of a clip `verdict` did not place: every place
// its sound occurs, when more than one; else its best place and why it was
// not taken. The pass's last word on it stands.
void Run::noteRefusal(TimelineClip& clip, const Verdict& verdict, const ReferenceLayout& layout) const {
  const audio::Match& m = *verdict.match;
  auto at = [&](int64_t lag) { return double(lag) / rate_ + layout.start; };
  clip.candidates.clear();
  clip.problem.reset();
  clip.refusal.reset();
  if (verdict.repeats.size() >= 2) {
    const Timecode tc = timecodeOf(project_);
    for (int64_t lag : verdict.repeats) clip.candidates.push_back(at(lag));
    clip.problem = L("its sound occurs more than once in the reference: at %@ and %@",
                     timecodeText(clip.candidates[0], tc), timecodeText(clip.candidates[1], tc));
    return;
  }
  clip.candidates.push_back(at(m.lag));
  if (m.score < MatchVerifier::kMinScore)
    clip.refusal = L("its match is too weak (score %.1f, below %.0f)", double(m.score),
                     double(MatchVerifier::kMinScore));
  else if (m.ratio < MatchVerifier::kMinRatio)
    clip.refusal = L("another place matches almost as well (ratio %.2f, below %.1f)", double(m.ratio),
                     double(MatchVerifier::kMinRatio));
  else
    clip.refusal = L("%ld of its %ld parts found it there", long(verdict.check.agreeing), long(verdict.check.tried));
}

// Every placed clip, in the order placed, is lined up again at the
// decoder's full rate against a clip already settled (the anchor first),
// on its direct sound, and its drift is measured from windows along it.
void Run::refineAll() {
  StageTimer timer(observer_, SyncStage::refining);
  const ClipRefiner refiner(audio_, reference_.lane, project_.frameDuration.seconds(), rate_);
  refineInOrder(
      refiner, placed_, [this](const TimelineClip* clip) { return sameAs_[indexOf(clip)]; }, workers_,
      [&](size_t i) {
        checkStop();
        observer_.progress(L("Refining: %@", placed_[i]->name),
                           progressAt(SyncStage::refining, double(i - 1) / double(placed_.size() - 1)));
      },
      stop_);
  timer.finish();
}

MulticamDocument Run::write(bool fixDrift) {
  checkStop();
  StageTimer timer(observer_, SyncStage::writing);
  observer_.progress(L("Creating the multicam project…"), progressAt(SyncStage::writing, 0));
  if (fixDrift) conformReference();
  MulticamDocument document = buildMulticam(project_, reference_, fixDrift);
  for (const DriftCorrection& c : document.corrections) all_[indexOf(c.clip)]->drift->correction = c.correction;
  noteDrift();
  timer.finish();
  return document;
}

// The reference as the odd clock (odd_clock.h): the timeline is counted in
// the cameras' time, and a remark says why the reference is retimed.
void Run::conformReference() {
  const std::optional<double> common = oddReferenceClock(placed_, reference_.lane);
  if (!common) return;
  countInCamerasTime(placed_, *common, driftWorthSeconds(project_.frameDuration.seconds()));
  conformed_ = true;
  project_.notes.push_back(L("Every camera's clock runs %.0f ppm off the reference's: the reference's clips are "
                             "conformed to the cameras, and the pictures keep their speed.",
                             *common));
}

// A clip that drifts by half a frame or more over its length is worth a
// remark, lane by lane: the editor sees it go out of sync towards its end
// unless its speed is corrected. A smaller drift is corrected when asked,
// without a word.
void Run::noteDrift() {
  const double halfFrame = project_.frameDuration.seconds() / 2;
  for (const TimelineClip* clip : all_)
    if (clip->drift && std::fabs(clip->drift->atEnd(clip->duration)) >= halfFrame &&
        !(conformed_ && clip->lane == reference_.lane))  // the note above says it for them all
      project_.notes.push_back(driftNote(*clip));
}

}  // namespace corvane
