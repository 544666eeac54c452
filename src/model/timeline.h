// The records of a parsed project: Asset (one media file), TimelineClip (one
// clip on one lane) and Angle (one lane, which becomes one multicam angle).
//
// The reader creates them and fills their fixed fields; the sync run writes
// its results into a clip's variable fields; the writer and the report only
// read them. Clips and angles are owned by their FCPProject; everyone else
// holds plain pointers or references, valid while the project lives.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <pugixml.hpp>

#include "model/clock_drift.h"
#include "model/rtime.h"
#include "model/url.h"

namespace corvane {

namespace audio {
class Envelope;
}

/// A picture's size and scanning.
struct Picture {
  int64_t width = 1920, height = 1080;
  bool progressive = true;
};

/// One media file of the project's resources. A plain value.
struct Asset {
  std::string id;              ///< the asset's "id" in the resources
  std::string name;            ///< its "name", else its id
  double start = 0;            ///< media time of the asset's first frame, seconds
  bool hasVideo = false;       ///< declares a video track
  bool hasAudio = false;       ///< declares an audio track
  std::optional<Url> url;      ///< absolute location of the media, when the document names one

  /// What the media says of itself, for a project made of media files (a
  /// folder of footage), which no document describes: what a writer
  /// describes the asset by. Zero for an asset read from a document.
  RTime duration;              ///< its length
  RTime startTime{0, 1};       ///< `start` exactly: the file's timecode, counted in its frames
  bool dropFrame = false;      ///< that timecode is counted in drop frame
  RTime frame;                 ///< with video: one frame of its own
  int width = 0, height = 0;   ///< with video: its own picture
  int audioStreams = 0;        ///< with audio
  int audioChannels = 0;       ///< of the widest audio stream
  int audioRate = 0;           ///< of the first audio stream, Hz
};

/// How sure the run is of a clip's place. High: the whole clip stood well
/// clear of the gate, every part of it found the same place, and the windows
/// of its refinement agreed on it. Medium: placed, with less to go on. Low:
/// not placed.
enum class Confidence { low, medium, high };

/// Why a placed clip is sure of its place at medium confidence only: what
/// it was decided on that a clip rated high has more of.
enum class ConfidenceReason {
  none,            ///< high, or not placed
  shortClip,       ///< too short to be cut into parts: its whole alone placed it
  amongEchoes,     ///< both it and its partner hear the room: its direct sound is one path among several
  rival,           ///< another place matched almost as well; its parts found this one, not that
  driftUnsure,     ///< its windows suggested a drift they could not establish: placed as on time
  windowsDisagree, ///< its refinement's windows did not all line up on one path
  nearGate,        ///< its match stands only a little clear of chance
  partsDisagree,   ///< not all of its parts found it where its whole did
  shortParts,      ///< placed by short parts along it (a drifting clock), its whole smeared
  throughMedium,   ///< lined up against a clip itself only of medium confidence
};

/// One clip on one lane of the timeline.
class TimelineClip {
 public:
  TimelineClip(pugi::xml_node element, std::string name, Asset asset, double fileStart,
               double duration, double position, int lane)
      : element(element), name(std::move(name)), asset(std::move(asset)), fileStart(fileStart),
        duration(duration), originalPosition(position), lane(lane), position(position) {}
  TimelineClip(const TimelineClip&) = delete;
  TimelineClip& operator=(const TimelineClip&) = delete;

  // Fixed once read.
  const pugi::xml_node element;   ///< the clip's element in the input document; the writer copies it
  const std::string name;         ///< display name
  const Asset asset;              ///< the media the clip plays
  const double fileStart;         ///< where the clip starts in its file, from the asset's first frame; ≥ 0
  const double duration;          ///< length on the timeline, seconds; > 0
  const double originalPosition;  ///< where the clip started on the input timeline, seconds
  const int lane;                 ///< 0 for the primary storyline, positive above, negative below

  // Set by the sync run.
  double position;                     ///< where the clip starts in the output, seconds
  bool synced = false;                 ///< placed by the run, or the anchor clip
  bool isReference = false;            ///< the anchor clip the run places the others against
  float score = 0;                     ///< score of the accepted (or last tried) match
  float ratio = 0;                     ///< peak ratio of that match
  Confidence confidence = Confidence::low;  ///< of its place, once placed
  ConfidenceReason confidenceReason = ConfidenceReason::none;  ///< why medium, when it is
  /// Its clock against the reference's as last measured (along the clip
  /// when it was placed, then by its refinement), whether or not it is
  /// worth keeping; the reference's own speed until measured.
  ClockDrift clock;
  /// That clock as its refinement measured it, when worth keeping
  /// (ClockDrift::worthKeeping); `position` then puts the clip's start in
  /// sync. What a document does about it is its writer's answer
  /// (drift_correction.h), not part of the measurement.
  std::optional<ClockDrift> drift;
  std::optional<std::string> problem;  ///< why the clip was not aligned, in the user's words
  /// The outline of its sound as the run read it, for drawing its
  /// waveform, in its own time from its start; null when it was not read.
  /// Clips that play one stretch share it.
  std::shared_ptr<const audio::Envelope> envelope;
  /// For a clip its audio did not place: where it matched, in timeline
  /// seconds. Every place its sound occurs when it occurs more than once;
  /// else its best place, with why that was not taken (`refusal`).
  std::vector<double> candidates;
  std::optional<std::string> refusal;
  /// False when the run left the clip out of the written documents: its
  /// media is not a local file that an editor could open without hanging
  /// on it (a network address, a pipe, a device). It is still reported.
  bool inDocuments = true;
  /// True when the editor placed the clip where the run had left it (at a
  /// place its sound matched, or anywhere): `position` is theirs, `synced`
  /// is set so that no document marks it not aligned, and what the run
  /// found (`problem`, `candidates`, `refusal`) is kept.
  bool placedByHand = false;
  /// True when the project already plays the clip at another speed (an
  /// FCPXML "timeMap"): no writer corrects its drift, since its document
  /// would not say which speed the drift is measured against.
  bool retimed = false;
};

/// One stacked lane, which becomes one angle of the multicam clip.
class Angle {
 public:
  explicit Angle(int lane) : lane(lane) {}
  Angle(const Angle&) = delete;
  Angle& operator=(const Angle&) = delete;

  const int lane;                                     ///< the lane this angle gathers
  std::vector<std::unique_ptr<TimelineClip>> clips;   ///< owned; sorted by input position once read
  std::string name;                                   ///< the "mc-angle" name
  std::string placeName;                              ///< "Camera 2", "Audio 3": by its place, for --reference
  std::string id;                                     ///< the "angleID"
  /// The lane of the project whose clips overlapped once synced, some of
  /// which this one holds (a lane of their device's of its own, made by the
  /// run); null for a lane of the project.
  const Angle* splitFrom = nullptr;

  /// @brief At least one clip's asset has video; false without clips.
  bool hasVideo() const {
    for (const auto& c : clips)
      if (c->asset.hasVideo) return true;
    return false;
  }
  /// @brief The clips' durations added in list order.
  double totalDuration() const {
    double total = 0;
    for (const auto& c : clips) total += c->duration;
    return total;
  }
};

}  // namespace corvane
