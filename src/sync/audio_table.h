// AudioTable: every clip's analysed audio, read once and kept for the whole
// run, keyed by the clip.
//
// Clips that play the same stretch of one file share it: the stretch is
// read by the first of them in the order the clips are read, and the others
// take it once it is read. A project may cut one file into thousands of
// clips.
#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "model/clock_drift.h"
#include "sync/audio_source.h"
#include "sync/kept_audio.h"
#include "sync/reference_layout.h"

namespace corvane {

class TimelineClip;

/// @brief For each item of a list, the first item that plays the same
/// stretch (`stretch`, as AudioTable::readerOf() names it): an item that
/// plays what an earlier one plays takes that one's outcome.
std::vector<size_t> firstOfEach(const std::vector<size_t>& stretch);

class AudioTable {
 public:
  /// @brief A table for `clips` (every clip of the run, lane by lane), read
  /// through `audio` at `decim` times below the decoder's rate. `audio` and
  /// the clips must outlive it.
  AudioTable(std::vector<TimelineClip*> clips, const AudioSource& audio, int decim);

  /// @brief Every clip of the run, lane by lane.
  const std::vector<TimelineClip*>& clips() const { return clips_; }
  /// @brief `clip`'s place among clips().
  size_t indexOf(const TimelineClip* clip) const { return index_.at(clip); }

  /// @brief Settles which clip reads each stretch: the first in `order` (a
  /// permutation of the clips' indices) of the clips that play it.
  void chooseReaders(const std::vector<size_t>& order);
  /// @brief The clip, as clips(), that reads the stretch clip `i` plays:
  /// `i` itself, or one before it in the order chooseReaders() was given.
  size_t readerOf(size_t i) const { return readBy_[i]; }
  size_t readerOf(const TimelineClip* clip) const { return readBy_[indexOf(clip)]; }

  /// @brief Reads clip `i`'s audio into its slot; nothing, or why it cannot
  /// be read. Slots of different clips may be read on different threads.
  std::optional<std::string> read(size_t i);
  /// @brief Clip `i` takes the audio its reader read.
  void share(size_t i);

  const KeptAudio& of(size_t i) const { return *samples_[i]; }
  const KeptAudio& of(const TimelineClip* clip) const { return *samples_[indexOf(clip)]; }
  /// @brief The same, as a reference layout asks for it.
  SamplesOf seam() const;

  /// @brief `clip`'s audio from now on as the reference's clock counts it,
  /// the clip's own running at `clock`.
  void toReferenceClock(const TimelineClip* clip, const ClockDrift& clock);

 private:
  std::vector<TimelineClip*> clips_;
  std::unordered_map<const TimelineClip*, size_t> index_;
  const AudioSource& audio_;
  int decim_;
  std::vector<std::shared_ptr<const KeptAudio>> samples_;  // as clips_
  std::vector<size_t> readBy_;                              // as clips_
};

}  // namespace corvane
