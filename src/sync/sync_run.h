// Run: the order of one sync's work, and nothing else. Each step is one
// stage of the run:
//
//   decodeAll    every clip's audio read once, several clips at a time; the
//                first pass's reference (the anchor's audio alone) made once
//                the anchor is read, and each clip matched against it while
//                other clips still decode
//   placeAnchor  the anchor placed; every other readable clip waits
//   placeAll     passes: each lays out the clips placed so far as its
//                reference and places the clips whose match the verifier
//                accepts; when one places none, the clips left are searched
//                with their short parts where no pass tried them, then at
//                every speed a clock can have, and the passes go on while
//                either places any
//   refineAll    every placed clip lined up on its direct sound
//   write        the documents' layout (document_layout.h), the multicam
//                document, and what became of each drift
//
// The passes are in sync_passes.cpp. What decides lives elsewhere: the
// reference layout (reference_layout.h),
// the match verifier (match_verifier.h), when short parts are searched
// (parts_schedule.h), the drift search (drift_search.h), the refinement and
// drift line (clip_refiner.h, drift_line.h).
#pragma once

#include <memory>
#include <optional>
#include <stop_token>
#include <unordered_map>
#include <vector>

#include "audio/correlator.h"
#include "fcpxml/multicam_writer.h"
#include "sync/audio_source.h"
#include "sync/drift_search.h"
#include "sync/grown_search.h"
#include "sync/match_verifier.h"
#include "sync/parts_schedule.h"
#include "sync/reference_transforms.h"
#include "sync/sync_observer.h"

namespace corvane {

/// @brief The anchor, the first reference of a run: the longest clip of
/// the `reference` lane that `usable` accepts (any with media before
/// decoding, any read after). Never matched itself.
template <class Usable>
TimelineClip* anchorOf(const Angle& reference, Usable usable) {
  TimelineClip* anchor = nullptr;
  for (const auto& clip : reference.clips)
    if (usable(*clip) && (!anchor || clip->duration > anchor->duration)) anchor = clip.get();
  return anchor;
}

class Run {
 public:
  /// @brief A run over `project` against `reference` (one of its angles),
  /// analysing at `decim` times below the decoder's rate on `workers`
  /// threads, reading through `audio`. Everything it is given must outlive it.
  Run(FCPProject& project, const Angle& reference, const AudioSource& audio, std::stop_token stop, int decim,
      unsigned workers, SyncObserver& observer);
  ~Run();
  Run(const Run&) = delete;
  Run& operator=(const Run&) = delete;

  void decodeAll();
  void placeAnchor();
  void placeAll();
  void refineAll();
  /// @brief The multicam document; with `fixDrift` the writer retimes each
  /// drifting clip it can. Every measured drift is noted in the project.
  MulticamDocument write(bool fixDrift);

 private:
  struct FirstPass;

  // The order in which to hand clips to the threads: the longest first, so
  // that no thread is left alone with a long one at the end.
  static std::vector<size_t> longestFirst(const std::vector<TimelineClip*>& clips);

  // Ends the run with "Cancelled" once a stop was asked for; between two
  // such checks no step takes more than a fraction of a second.
  void checkStop() const;
  bool stopped() const { return stop_.stop_requested(); }

  template <class Usable>
  TimelineClip* anchorWhere(Usable usable) const {
    return anchorOf(reference_, usable);
  }
  size_t indexOf(const TimelineClip* clip) const { return index_.at(clip); }
  const KeptAudio& samplesOf(const TimelineClip* clip) const { return *samples_[indexOf(clip)]; }
  // The same, as a reference layout asks for it.
  SamplesOf samplesSeam() const {
    return [this](const TimelineClip* c) -> const KeptAudio& { return samplesOf(c); };
  }

  void decode(size_t i, std::optional<std::string>& problem);
  void makeFirstPass(TimelineClip* anchor);
  void showFirstTry(size_t k, const TimelineClip* anchor);
  Stretches anchorStretch(const TimelineClip* anchor) const;
  // A pass over every pending clip, and one over those owed a search of
  // their short parts; each true when it placed a clip.
  bool placePass(int pass);
  bool payOwedParts(int pass);
  bool searchAndPlace(int pass, std::vector<TimelineClip*> clips, bool owed);
  std::vector<char> shortPartsWanted(const std::vector<TimelineClip*>& clips,
                                     const std::vector<std::optional<PastSearch>>& pasts,
                                     const ReferenceLayout& layout, int64_t coveredNow);
  bool placeDrifting(int pass);
  // Tells the observer what `verdict` found for `clip` in pass `pass`, and
  // places the clip when it was accepted; true then.
  bool apply(int pass, TimelineClip& clip, const Verdict& verdict, const std::optional<ClipLine>& line,
             const ReferenceLayout& layout, int64_t coveredNow);
  void place(TimelineClip& clip, const Verdict& verdict, double start, std::optional<double> ppm,
             const ReferenceLayout& layout) const;
  double lineReach(size_t samples) const;
  void noteRefusal(TimelineClip& clip, const Verdict& verdict, const ReferenceLayout& layout) const;
  void conformReference();
  void noteDrift();

  FCPProject& project_;
  const Angle& reference_;
  const AudioSource& audio_;
  std::stop_token stop_;
  unsigned workers_;
  SyncObserver& observer_;
  int decim_;
  double rate_;
  // Every transform length's plans, made once for the run: a few megabytes
  // each, even the longest.
  mutable audio::PlanCache plans_;

  std::vector<TimelineClip*> all_;                         // every clip, lane by lane
  std::unordered_map<const TimelineClip*, size_t> index_;  // its place in all_
  // Each clip's analysed audio, as all_; clips that play the same stretch
  // of one file share it.
  std::vector<std::shared_ptr<const KeptAudio>> samples_;
  std::vector<size_t> sameAs_;  // the first clip, as all_, that plays the same stretch as each
  std::unique_ptr<FirstPass> first_;                       // made while clips decode
  std::vector<std::optional<Verdict>> firstTries_;         // each clip's match against it, as all_

  std::vector<TimelineClip*> placed_;   // the anchor first, then in the order placed
  std::vector<TimelineClip*> pending_;  // still to place, in project order
  size_t pendingAtStart_ = 0;
  PartsSchedule parts_;           // when each clip's short parts are searched
  std::vector<char> nearAnchor_;  // as all_: the first tries search its parts
  // The same for the drift search.
  std::unordered_map<const TimelineClip*, int64_t> driftCovered_;
  // What each waiting clip's searches found so far: a later pass searches
  // it only where the reference grew.
  std::unordered_map<const TimelineClip*, PastSearch> searched_;
  bool conformed_ = false;  // the timeline counts the cameras' time (conformReference)

  // Clips at least this long have their clock measured along them as soon
  // as they are placed (a shorter one drifts too little to matter there).
  static constexpr double kLineSeconds = 60;
};

// The first pass's reference, the anchor's audio alone, made as soon as the
// anchor is read, while other clips still decode.
struct Run::FirstPass {
  const TimelineClip* anchor;
  ReferenceLayout layout;
  std::unique_ptr<ReferenceTransforms> transforms;
};

}  // namespace corvane
