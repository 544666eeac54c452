#include "sync/sync_run.h"

#include <algorithm>
#include <cmath>
#include <optional>

#include "audio/audio_decoder.h"
#include "base/l10n.h"
#include "base/parallel.h"
#include "base/sync_error.h"
#include "sync/clip_refiner.h"
#include "sync/document_layout.h"
#include "sync/odd_clock.h"
#include "sync/progress_scale.h"
#include "sync/stage_timer.h"

namespace corvane {

namespace {

// The mean power below which audio is silence: -120 dBFS, under the noise
// of any microphone and of 24-bit dither.
constexpr double kSilentPower = 1e-12;

std::vector<TimelineClip*> clipsOf(FCPProject& project) {
  std::vector<TimelineClip*> all;
  for (const auto& angle : project.angles)
    for (const auto& clip : angle->clips) all.push_back(clip.get());
  return all;
}

}  // namespace

std::vector<size_t> Run::longestFirst(const std::vector<TimelineClip*>& clips) {
  std::vector<size_t> order(clips.size());
  for (size_t i = 0; i < order.size(); ++i) order[i] = i;
  std::stable_sort(order.begin(), order.end(),
                   [&](size_t a, size_t b) { return clips[a]->duration > clips[b]->duration; });
  return order;
}

Run::Run(FCPProject& project, const Angle& reference, const AudioSource& audio, std::stop_token stop, int decim,
         unsigned workers, SyncObserver& observer, Outcomes& outcomes)
    : project_(project), reference_(reference), source_(audio), stop_(std::move(stop)), workers_(workers),
      observer_(observer), outcomes_(outcomes), rate_(audio::kBaseRate / decim),
      audio_(clipsOf(project), audio, decim) {}

Run::~Run() = default;

void Run::checkStop() const {
  if (stopped()) throw SyncError(L("Cancelled"));
}

// How the clips are read: the items of decodeAll, and what they found.
struct Run::Decoding {
  TimelineClip* anchor = nullptr;  // the clip expected to anchor the run
  std::vector<size_t> order;       // the items, in the order handed out
  std::vector<std::optional<std::string>> problems;  // as the clips: why one cannot be read
  // As the clips: the place of each among those the first pass matches,
  // and how many it matches; counted once every clip is read.
  std::vector<size_t> rank;
  size_t matched = 0;
};

// The anchor first, so that the first pass's reference is made while the
// other clips still decode, then the longest clips first.
Run::Decoding Run::readingPlan() const {
  Decoding d;
  d.anchor = anchorOf(reference_);
  d.order = longestFirst(audio_.clips());
  if (d.anchor) {
    const auto at = std::find(d.order.begin(), d.order.end(), audio_.indexOf(d.anchor));
    std::rotate(d.order.begin(), at, at + 1);
  }
  d.problems.resize(audio_.clips().size());
  return d;
}

// Every clip's audio is decoded once and kept for all passes, several clips
// at a time; a clip that cannot be read keeps its reason. The items, in the
// order they are handed out:
//
//   decode   one per clip: the anchor first, then the longest clips first;
//            the thread that reads the anchor goes on to make the first
//            pass's reference, the anchor's audio alone, and its transform
//   search   one per clip: the first pass's search of it against that
//            reference, once both it and the clip are read
//
// so that the reference's transform is made while the other threads still
// decode, and the searches find it made.
void Run::decodeAll() {
  StageTimer timer(observer_, SyncStage::decoding);
  const size_t clips = audio_.clips().size();
  Decoding d = readingPlan();
  audio_.chooseReaders(d.order);
  if (d.anchor)
    for (size_t k = 0; k < clips; ++k) d.order.push_back(clips + k);
  aheadSearches_.assign(clips, std::nullopt);
  runInOrder(
      d.order.size(), workers_,
      [&](size_t i, ItemWaits& waits) { i < clips ? decodeItem(d, i, waits) : searchAhead(d, i - clips, waits); },
      [&](size_t i) {
        checkStop();
        if (i < clips)
          observer_.progress(L("Reading audio: %@", clip(i).name),
                             progressAt(SyncStage::decoding, double(i) / double(clips)));
        else if (ahead_)
          announceAhead(d, i - clips);
      },
      [&](size_t i) {
        checkStop();  // an interrupted read is the stop's doing, not the clip's
        if (i < clips && d.problems[i]) outcomes_.unreadable(clip(i), *d.problems[i]);
      },
      d.order);
  // A clip that plays what another reads takes its search too.
  for (size_t k = 0; k < clips; ++k)
    if (const size_t r = audio_.readerOf(k); r != k && &clip(r) != d.anchor) aheadSearches_[k] = aheadSearches_[r];
  timer.finish();
}

// Reads clip `i`, or takes what the clip that reads its stretch read. The
// anchor's thread then makes the first pass's reference, and the transform
// that the first clip already read calls for.
void Run::decodeItem(Decoding& d, size_t i, ItemWaits& waits) {
  if (const size_t reader = audio_.readerOf(i); reader != i) {
    // Earlier in the order, so already handed out: waiting for it cannot
    // hold up what it waits on.
    if (!waits.untilDone(reader)) return;
    audio_.share(i);
    d.problems[i] = d.problems[reader];
    return;
  }
  if (stopped()) return;
  d.problems[i] = audio_.read(i);
  if (&clip(i) != d.anchor || stopped() || d.problems[i]) return;
  ahead_ = std::make_unique<PassReference>(std::vector<TimelineClip*>{d.anchor}, audio_.seam(), rate_, &plans_, stop_);
  for (size_t k : d.order)
    if (k < d.problems.size() && &clip(k) != d.anchor && audio_.readerOf(k) == k && waits.isDone(k) &&
        !d.problems[k]) {
      ahead_->transforms.verifierFor(audio_.of(k).size());
      break;
    }
}

// The first pass's search of clip `k`, once the anchor and the clip are read.
void Run::searchAhead(Decoding& d, size_t k, ItemWaits& waits) {
  if (!waits.untilDone(audio_.indexOf(d.anchor)) || !waits.untilDone(k)) return;
  if (stopped() || !ahead_ || &clip(k) == d.anchor || d.problems[k] || audio_.readerOf(k) != k) return;
  const ByteBudget::Hold held = searching_.hold(audio_.of(k).size() * sizeof(float), stop_);
  if (!held) return;
  aheadSearches_[k] = ahead_->search.search(audio_.of(k).floats(), nullptr, partsNearAnchor(clip(k), *d.anchor));
}

// The first pass's search of clip `k` was made while the clips decoded:
// said as the pass would say it, which then says nothing more.
void Run::announceAhead(Decoding& d, size_t k) const {
  if (d.rank.empty()) {
    d.rank.resize(audio_.clips().size());
    for (size_t j = 0; j < d.rank.size(); ++j) {
      d.rank[j] = d.matched;
      d.matched += &clip(j) != d.anchor && !clip(j).problem;
    }
  }
  if (&clip(k) == d.anchor || clip(k).problem) return;
  observer_.progress(L("Syncing: %@", clip(k).name),
                     progressAt(SyncStage::matching, double(d.rank[k]) / double(d.matched)));
}

// The anchor: the longest clip of the reference lane whose audio was read.
// Every other clip with audio waits to be placed; the first pass takes the
// searches made of them while they decoded, when it is the anchor they
// were made against.
void Run::placeAnchor() {
  TimelineClip* anchor = anchorOf(reference_);
  if (!anchor) {
    std::string why = L("unknown reason");
    if (!reference_.clips.empty() && reference_.clips.front()->problem) why = *reference_.clips.front()->problem;
    throw SyncError(L("The audio of the reference lane “%@” can't be read: %@.", reference_.name, why));
  }
  outcomes_.anchored(*anchor);
  // Digital silence (a recorder that recorded nothing) matches nothing: every
  // clip will be refused, and the reason is the reference's.
  const KeptAudio& sound = audio_.of(anchor);
  if (sound.energy() <= kSilentPower * double(sound.size()))
    outcomes_.remark(L("The reference “%@” is silent: no clip can be matched against it.", anchor->name));
  plan_.start(anchor, audio_.clips());
  if (ahead_ && ahead_->laidOut == plan_.placed())
    for (TimelineClip* clip : plan_.waiting())
      if (std::optional<PastSearch>& search = aheadSearches_[audio_.indexOf(clip)])
        plan_.searchedAhead(*clip, std::move(*search), audio_.of(clip).size());
  aheadSearches_.clear();
}

// Every placed clip, in the order placed, is lined up again at the
// decoder's full rate against a clip already settled (the anchor first),
// on its direct sound, and its drift is measured from windows along it.
void Run::refineAll() {
  StageTimer timer(observer_, SyncStage::refining);
  const ClipRefiner refiner(source_, reference_.lane, project_.frameDuration.seconds(), rate_);
  const std::vector<TimelineClip*>& placed = plan_.placed();
  refineInOrder(
      refiner, placed, [this](const TimelineClip* clip) { return audio_.readerOf(clip); }, workers_,
      [&](size_t i) {
        checkStop();
        observer_.progress(L("Refining: %@", placed[i]->name),
                           progressAt(SyncStage::refining, double(i - 1) / double(placed.size() - 1)));
      },
      [this](TimelineClip& clip, const RefinedPlace& place) { outcomes_.refined(clip, place); }, stop_);
  timer.finish();
}

// With `fixDrift`, the reference may be the odd clock (odd_clock.h): the
// timeline is then counted in the cameras' time.
void Run::settleLayout(bool fixDrift) {
  checkStop();
  observer_.progress(L("Creating the multicam project…"), progressAt(SyncStage::writing, 0));
  if (fixDrift)
    if (const std::optional<ClockDrift> common = oddReferenceClock(plan_.placed(), reference_.lane))
      outcomes_.conformReference(plan_.placed(), *common, reference_.lane);
  layOutDocuments(project_, reference_, fixDrift);
}

}  // namespace corvane
