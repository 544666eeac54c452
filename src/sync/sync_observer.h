// SyncObserver: everything a run tells whoever started it.
//
// The engine never prints. The command line turns what an observer hears
// into its progress line and verbose lines, the window into its progress
// bar, and the benchmark into the time of each stage. Calls arrive in order,
// on the thread that called SyncPipeline::run. Every method does nothing by
// default, so an observer overrides only what it wants.
#pragma once

#include <string>

namespace corvane {

class TimelineClip;

/// The parts of a run whose time is reported.
enum class SyncStage {
  reading,    ///< parsing the project
  decoding,   ///< reading every clip's audio
  reference,  ///< one pass: laying out the reference signal and transforming it
  matching,   ///< one pass: matching every pending clip against it
  refining,   ///< lining every placed clip up again at full rate, and measuring its drift
  writing,    ///< writing the multicam document
};

/// @brief The stage's name in English, for logs and benchmarks ("decoding").
const char* stageName(SyncStage stage);

/// One clip matched against the reference of one pass.
struct MatchAttempt {
  int pass = 0;                       ///< 1 for the first pass
  const TimelineClip* clip = nullptr; ///< the clip; valid for the run's project
  double lag = 0;                     ///< seconds from the reference signal's start to the clip's start
  float score = 0;                    ///< see Match::score
  float ratio = 0;                    ///< see Match::ratio
  bool accepted = false;              ///< the match placed the clip
  /// Parts of the clip correlated on their own to check a match that passed
  /// the first gate (0 when it did not, or when the clip is too short to
  /// split), how many of them found the same lag, and the score of the
  /// weaker of the two best that did (0 when fewer than two did).
  int partsTried = 0;
  int partsAgreeing = 0;
  float partScore = 0;
  /// The whole clip did not pass the first gate, as a drifting clock's long
  /// clip may not: the parts above are short parts spread along it, matched
  /// against the whole reference, and the lag is where they line up.
  bool inParts = false;
  /// Nothing else placed the clip: it was tried at every speed a clock can
  /// have, and the figures above are those of the clip brought to the
  /// reference's clock.
  bool driftSearched = false;
};

class SyncObserver {
 public:
  virtual ~SyncObserver() = default;

  /// @brief What the run is doing, in the user's language, and how far it
  /// has got, 0 to 1.
  virtual void progress(const std::string& message, double fraction);

  /// @brief A correlation gave a best lag for a clip, whether or not it was
  /// good enough to place it.
  virtual void matchTried(const MatchAttempt& attempt);

  /// @brief A stage ended after `seconds`; `pass` is 0 for the stages that
  /// happen once.
  virtual void stageFinished(SyncStage stage, int pass, double seconds);
};

}  // namespace corvane
