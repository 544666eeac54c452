// SyncPipeline: FCPXML bytes in, a synced multicam document out.
//
// One blocking call on the caller's thread, made of steps: read the project
// and choose the reference lane, decode every clip's audio once, then pass by
// pass lay out a reference signal from the clips placed so far and place
// what matches it, and finally have the writer lay out the multicam document.
// Everything the run has to say goes to its SyncObserver.
#pragma once

#include <functional>
#include <optional>
#include <string_view>
#include <vector>

#include "model/url.h"
#include "sync/sync_observer.h"
#include "sync/sync_result.h"

namespace corvane {

class SyncPipeline {
 public:
  /// Lowest score and peak ratio of a match that places a clip.
  static constexpr float minScore = 12.0f;
  static constexpr float minRatio = 1.2f;

  /// Where audio comes from: the samples of `duration` seconds from `start`
  /// of a media file, decimated by `decim`. Throws SyncError on failure.
  using AudioSource = std::function<std::vector<float>(const Url& url, double start, double duration, int decim)>;

  struct Options {
    /// The lane to sync against; chosen automatically when absent or unknown.
    std::optional<int> referenceLane;
    /// Where the audio is read; empty for the media files themselves
    /// (tests feed signals through it).
    AudioSource audio;
    /// Write every clip whose clock drifts with the speed change that
    /// cancels the drift, so that it stays in sync to its end.
    bool fixDrift = false;
  };

  /// @brief A pipeline that reports to `observer` (may be null; when not, it
  /// must outlive every run).
  explicit SyncPipeline(Options options, SyncObserver* observer = nullptr);
  /// @brief A pipeline with the default options that reports to nobody.
  SyncPipeline();

  /// @brief Runs a sync of `data`; `baseURL` is the folder that relative
  /// media paths resolve against. Throws SyncError when the project cannot be
  /// read, its reference lane has no readable audio, or the analysis cannot
  /// get its memory; every other failure stays with its clip.
  SyncResult run(std::string_view data, const std::optional<Url>& baseURL) const;

 private:
  Options options_;
  SyncObserver* observer_;
};

}  // namespace corvane
