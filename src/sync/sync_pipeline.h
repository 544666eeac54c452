// SyncPipeline: a project in, the synced project and its documents out.
//
// One blocking call on the caller's thread: choose the reference lane and
// the analysis rate, make sure the machine can hold the run, then hand it to
// a Run (sync_run.h), which decodes, places, refines and lays the documents
// out; then each writer asked for makes its document, and says what it did
// with every drift. The front ends reach it through the entry (entry.h). Decoding and matching run on a few threads of the run's own;
// everything else, and every report to the observer, happens on the
// caller's thread, in the order of the clips. Everything the run has to say
// goes to its SyncObserver.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <stop_token>
#include <string_view>
#include <vector>

#include "model/drift_correction.h"
#include "model/fcp_project.h"
#include "model/url.h"
#include "sync/input_loader.h"
#include "sync/audio_source.h"
#include "sync/match_verifier.h"
#include "sync/sync_observer.h"
#include "sync/sync_result.h"

namespace corvane {

/// @brief The document of `project`, synced against `reference` and laid out
/// for documents (document_layout.h), in `format`; with `fixDrift`, the
/// writer corrects every drift it can. Throws SyncError when it cannot be
/// held whole in memory.
Document makeDocument(const FCPProject& project, const Angle& reference, DocumentFormat format, bool fixDrift);

class SyncPipeline {
 public:
  /// Lowest score and peak ratio of a match that places a clip.
  static constexpr float minScore = MatchVerifier::kMinScore;
  static constexpr float minRatio = MatchVerifier::kMinRatio;

  /// Where audio comes from (see audio_source.h).
  using AudioSource = corvane::AudioSource;

  struct Options {
    /// The lane to sync against; chosen automatically when absent, or when
    /// unknown and `requireReferenceLane` is false.
    std::optional<int> referenceLane;
    /// The lane to sync against by its angle's name (a device's, for
    /// footage); taken before `referenceLane`.
    std::optional<std::string> referenceName;
    /// A `referenceLane` that names no lane of the project ends the run with
    /// a SyncError naming the lanes there are, instead of falling back to the
    /// automatic choice: for callers where someone asked for that lane.
    bool requireReferenceLane = false;
    /// Where the audio is read; empty for the media files themselves
    /// (tests feed signals through it).
    AudioSource audio;
    /// Asks the run to end: it then throws SyncError("Cancelled") at its
    /// next step or clip, and a decode in progress is interrupted.
    std::stop_token stop;
    /// The bytes the machine can give the run; empty for what the system
    /// says (availableMemory()). A run whose estimate exceeds it is refused
    /// before any audio is read.
    std::function<std::optional<uint64_t>()> availableMemory;
    /// Write every clip whose clock drifts with the speed change that
    /// cancels the drift, so that it stays in sync to its end.
    bool fixDrift = false;
    /// Threads that decode and match clips at once; 0 for one per core.
    /// Fewer are used when the memory cannot hold that many at once. The
    /// result is the same for any number.
    unsigned workers = 0;
    /// The files the documents will be written to, as the user named them.
    /// Once the project is read, before any audio, the run refuses one that
    /// is a media file of the project, or a file of any kind but an empty
    /// one or a document Corvane writes (checkOutputsAgainst,
    /// output_files.h).
    std::vector<std::string> outputs;
    /// The documents to make once the run is done, in this order (each
    /// writer's answer goes with its document: SyncResult::documents). The
    /// FCPXML alone when not said.
    std::vector<DocumentFormat> documents{DocumentFormat::fcpxml};
  };

  /// @brief What a run on `project` against `reference` with `workers`
  /// threads will hold at its peak, in bytes: every clip's analysed audio,
  /// and the correlator's transforms with the working buffers of each
  /// thread.
  static uint64_t estimateMemory(const FCPProject& project, const Angle& reference, unsigned workers = 1);

  /// @brief A pipeline that reports to `observer` (may be null; when not, it
  /// must outlive every run).
  explicit SyncPipeline(Options options, SyncObserver* observer = nullptr);
  /// @brief A pipeline with the default options that reports to nobody.
  SyncPipeline();

  /// @brief Runs a sync of `data`; `baseURL` is the folder that relative
  /// media paths resolve against. Throws SyncError when the project cannot be
  /// read, its reference lane has no readable audio or (when required) does
  /// not exist, the analysis cannot get its memory, or the run was stopped;
  /// every other failure stays with its clip.
  SyncResult run(std::string_view data, const std::optional<Url>& baseURL) const;
  /// @brief Runs a sync of `project` (as loadInput() read it: its notes
  /// first among the result's warnings, what it left out kept in it), which
  /// the run writes its outcomes into and the result then holds. Throws
  /// SyncError as above.
  SyncResult run(std::shared_ptr<FCPProject> project) const;

 private:

  Options options_;
  SyncObserver* observer_;
};

}  // namespace corvane
