// Run: the order of one sync's stages, and what each asks of the rooms that
// decide and run it:
//
//   decodeAll    every clip's audio read once into the audio table, several
//                clips at a time; the first pass's reference (the anchor's
//                audio alone) made once the anchor is read, and the first
//                pass's search of each clip made against it while other
//                clips still decode
//   placeAnchor  the anchor placed; every other readable clip waits
//   placeAll     passes: each lays out the clips placed so far as its
//                reference and places the clips whose match the verifier
//                accepts; when one places none, the clips left are searched
//                with their short parts where no pass tried them, then at
//                every speed a clock can have, and the passes go on while
//                either places any
//   refineAll    every placed clip lined up on its direct sound
//   settleLayout the documents' layout (document_layout.h); the writers
//                then make the documents of it (sync_pipeline.cpp)
//
// The passes are in sync_passes.cpp. The rooms: the audio table
// (audio_table.h); the plan, which knows what is placed, waiting, searched
// and owed and hands out what is ready (run_plan.h); a pass's reference and
// its searches (pass_reference.h, grown_search.h, drift_search.h), whose
// verdicts the match verifier gives (match_verifier.h); the refinement
// (clip_refiner.h); the recorder, which alone writes a clip's outcome and
// the run's remarks (outcomes.h); the pool that runs the work
// (base/parallel.h); and the observer that hears it (sync_observer.h).
#pragma once

#include <memory>
#include <optional>
#include <stop_token>
#include <vector>

#include "audio/correlator.h"
#include "base/memory.h"
#include "sync/audio_source.h"
#include "sync/audio_table.h"
#include "sync/drift_search.h"
#include "sync/outcomes.h"
#include "sync/pass_reference.h"
#include "sync/run_plan.h"
#include "sync/sync_observer.h"

namespace corvane {

class ItemWaits;

class Run {
 public:
  /// @brief A run over `project` against `reference` (one of its angles),
  /// analysing at `decim` times below the decoder's rate on `workers`
  /// threads, reading through `audio` and writing what becomes of each clip
  /// through `outcomes`. Everything it is given must outlive it.
  Run(FCPProject& project, const Angle& reference, const AudioSource& audio, std::stop_token stop, int decim,
      unsigned workers, SyncObserver& observer, Outcomes& outcomes);
  ~Run();
  Run(const Run&) = delete;
  Run& operator=(const Run&) = delete;

  /// @brief Holds the buffers of the matches in progress, together, within
  /// `matchBytes` (audio::BufferPool), and the samples of the clips being
  /// searched, as floats, within `clipBytes`.
  void limitMemory(uint64_t matchBytes, uint64_t clipBytes) {
    plans_.buffers().setLimit(matchBytes);
    searching_.setLimit(clipBytes);
  }

  void decodeAll();
  void placeAnchor();
  void placeAll();
  void refineAll();
  /// @brief Settles the layout every document shares; with `fixDrift`, the
  /// writers will retime each drifting clip they can.
  void settleLayout(bool fixDrift);

 private:
  struct Decoding;
  struct PassWork;

  // The order in which to hand clips to the threads: the longest first, so
  // that no thread is left alone with a long one at the end.
  static std::vector<size_t> longestFirst(const std::vector<TimelineClip*>& clips);

  // Ends the run with "Cancelled" once a stop was asked for; between two
  // such checks no step takes more than a fraction of a second.
  void checkStop() const;
  bool stopped() const { return stop_.stop_requested(); }
  TimelineClip& clip(size_t i) const { return *audio_.clips()[i]; }

  // decodeAll's items.
  Decoding readingPlan() const;
  void decodeItem(Decoding& d, size_t i, ItemWaits& waits);
  void searchAhead(Decoding& d, size_t k, ItemWaits& waits);
  void announceAhead(Decoding& d, size_t k) const;

  // The passes (sync_passes.cpp). Each true when it placed a clip.
  bool payOwedParts(int pass);
  bool searchAndPlace(int pass, std::vector<TimelineClip*> clips, bool owed);
  std::unique_ptr<PassReference> referenceOfPass();
  PassWork prepare(std::vector<TimelineClip*> clips, bool owed, const PassReference& reference);
  void search(PassWork& w, size_t k, const PassReference& reference) const;
  bool judge(int pass, TimelineClip& clip, const Verdict& verdict, const std::optional<ClipLine>& line,
             const PassReference& reference);
  bool placeDrifting(int pass);
  bool judgeDrifting(int pass, TimelineClip& clip, const std::optional<DriftFind>& found,
                     const ReferenceLayout& layout);
  double lineReach(size_t samples) const;

  FCPProject& project_;
  const Angle& reference_;
  const AudioSource& source_;
  std::stop_token stop_;
  unsigned workers_;
  SyncObserver& observer_;
  Outcomes& outcomes_;
  double rate_;
  // Every transform length's plans, made once for the run: a few megabytes
  // each, even the longest.
  mutable audio::PlanCache plans_;
  // The samples of the clips being searched, as floats: held for the
  // search, within the run's share for them (limitMemory).
  mutable ByteBudget searching_;

  AudioTable audio_;
  RunPlan plan_;
  // The first pass's reference and its searches, made while clips decode;
  // the plan takes the searches once the anchor is placed.
  std::unique_ptr<PassReference> ahead_;
  std::vector<std::optional<PastSearch>> aheadSearches_;  // as audio_.clips()

  // Clips at least this long have their clock measured along them as soon
  // as they are placed (a shorter one drifts too little to matter there).
  static constexpr double kLineSeconds = 60;
};

}  // namespace corvane
