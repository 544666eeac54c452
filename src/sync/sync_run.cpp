#include "sync/sync_run.h"

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <functional>
#include <future>
#include <map>
#include <optional>
#include <tuple>

#include "audio/audio_decoder.h"
#include "base/l10n.h"
#include "base/parallel.h"
#include "base/sync_error.h"
#include "sync/clip_refiner.h"
#include "sync/document_layout.h"
#include "sync/odd_clock.h"
#include "sync/progress_scale.h"
#include "sync/stage_timer.h"
#include "sync/sync_result.h"

namespace corvane {

namespace {

// The mean power below which audio is silence: -120 dBFS, under the noise
// of any microphone and of 24-bit dither.
constexpr double kSilentPower = 1e-12;

}  // namespace

std::vector<size_t> Run::longestFirst(const std::vector<TimelineClip*>& clips) {
  std::vector<size_t> order(clips.size());
  for (size_t i = 0; i < order.size(); ++i) order[i] = i;
  std::stable_sort(order.begin(), order.end(),
                   [&](size_t a, size_t b) { return clips[a]->duration > clips[b]->duration; });
  return order;
}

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
  // Digital silence (a recorder that recorded nothing) matches nothing: every
  // clip will be refused, and the reason is the reference's.
  const KeptAudio& sound = samplesOf(anchor);
  if (sound.energy() <= kSilentPower * double(sound.size()))
    project_.notes.push_back(L("The reference “%@” is silent: no clip can be matched against it.", anchor->name));
  placed_.push_back(anchor);
  for (TimelineClip* clip : all_)
    if (!clip->synced && !clip->problem) pending_.push_back(clip);
  pendingAtStart_ = pending_.size();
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
  layOutDocuments(project_, reference_, fixDrift);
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
