// How far placements can be trusted, measured on generated shoots.
//
//   precision_bench [unrelated-pairs] [genuine-shoots] [long] [short-pairs]
//   precision_bench 0 0 drift [long]
//   precision_bench 0 0 rooms
//   precision_bench 0 0 close [seam]
//   precision_bench 0 0 short-clips [pairs]
//   precision_bench 0 0 partly     (the hour-long camera the recorder covers in part)
//
// The unrelated set: pairs that share no sound, of every kind in
// tests/test_sets.h; none may be placed. The run prints what the decision
// saw for them (first-gate score and ratio, then the parts check) next to the
// same figures for the genuine set, with the margins between the two.
// The genuine set: shoots of a recorder and cameras across rooms at 23.976
// to 60 fps; every camera is compared with where its direct sound lines up,
// and the run prints the share within 1, 5 and 20 ms and within half a
// frame, and the worst error. With "long", a 4-hour and a 12-hour recorder
// are added, each with cameras up to 2 hours. Then the drift tables (clocks
// up to 1,000 ppm apart) and the echo rooms (reflections of up to 0.95 of
// the direct sound), which "drift" and "rooms" run alone.
//
// Then the families where a clip's place, drift or confidence is hardest to
// trust, each clip compared with its direct sound, its drift reported or
// not, and its confidence:
//   rooms        also cameras 3 to 8 m away in rooms of RT60 0.6 to 1.2 s
//                (and halls), against a recorder whose takes are split on
//                two lanes;
//   close        close microphones (lavaliers, a recorder on the table) of
//                10 to 60 s against a recorder that hears the room, a backup
//                and two cameras, clocks true or off, through the audio seam
//                and (unless "seam") as real files in mixed rates and
//                codecs, made by ffmpeg;
//   short-clips  clips of 1 to 5 s: an unrelated set of `pairs` in each band
//                of 1-1.5, 1.5-2 and 2-3 s (a third as many of 3-5 s) with
//                the highest score and ratio each reaches, and two
//                microphones of one recording cut into clips of those
//                lengths.
// Last, the confidence every family's clips were given: is every "high"
// within 5 ms?
#include <sched.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "bench_util.h"
#include "sync/clip_refiner.h"
#include "test_encoded.h"
#include "test_sets.h"

using namespace corvane;
using namespace corvane::test;

namespace {

// The last attempt for each clip, and whether it was placed.
struct Attempts : SyncObserver {
  void matchTried(const MatchAttempt& m) override { last[m.clip->name] = m; }
  std::map<std::string, MatchAttempt> last;
};

struct Figures {
  std::vector<double> score, ratio, agreeing, partScore, inPartsAgreeing;
  int gatePassed = 0, placed = 0, count = 0;
  void add(const MatchAttempt& m, bool wasPlaced) {
    ++count;
    placed += wasPlaced;
    score.push_back(m.score);  // a clip placed in short parts: its best part's
    ratio.push_back(m.ratio);
    if (m.inParts) {
      // The whole was below the gate: what its short parts saw.
      inPartsAgreeing.push_back(m.partsAgreeing);
      return;
    }
    if (m.partsTried > 0) {
      ++gatePassed;
      agreeing.push_back(m.partsAgreeing);
      partScore.push_back(m.partScore);
    }
  }
};

double quantile(std::vector<double> v, double q) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[std::min(v.size() - 1, size_t(q * double(v.size())))];
}

void printDistribution(const char* what, const std::vector<double>& v) {
  if (v.empty()) {
    std::printf("    %-26s (none)\n", what);
    return;
  }
  std::printf("    %-26s min %7.2f  p5 %7.2f  median %7.2f  p95 %7.2f  max %7.2f  (n=%zu)\n", what,
              quantile(v, 0), quantile(v, 0.05), quantile(v, 0.5), quantile(v, 0.95),
              *std::max_element(v.begin(), v.end()), v.size());
}

void printFigures(const char* family, const Figures& f) {
  std::printf("  %s: %d clips, %d past the first gate (score >= %.0f, ratio >= %.1f), %d placed\n", family, f.count,
              f.gatePassed, double(SyncPipeline::minScore), double(SyncPipeline::minRatio), f.placed);
  printDistribution("score", f.score);
  printDistribution("ratio", f.ratio);
  printDistribution("parts agreeing (gated)", f.agreeing);
  printDistribution("2nd agreeing part score", f.partScore);
  printDistribution("in short parts: lining up", f.inPartsAgreeing);
}

struct Errors {
  std::vector<double> ms;
  int beyondHalfFrame = 0, unplaced = 0, drifting = 0;
  double worst = 0;
  std::string worstName;
  int high = 0, highBeyond5 = 0;  // placed clips rated high, and those of them more than 5 ms off
  double worstHigh = 0;
  void print(const char* what) const {
    auto within = [&](double limit) {
      return 100.0 * double(std::count_if(ms.begin(), ms.end(), [&](double e) { return e <= limit; })) /
             double(std::max<size_t>(1, ms.size() + size_t(unplaced)));
    };
    std::printf("  %s: %zu placed, %d not placed; within 1 ms %.1f %%, 5 ms %.1f %%, 20 ms %.1f %%; "
                "beyond half a frame %d; worst %.2f ms (%s); reported drifting (none drift) %d\n",
                what, ms.size(), unplaced, within(1), within(5), within(20), beyondHalfFrame, worst,
                worstName.c_str(), drifting);
    std::printf("    confidence: high %d (worst %.2f ms, beyond 5 ms %d), medium %zu\n", high, worstHigh, highBeyond5,
                ms.size() - size_t(high));
  }
};

// What one family's clips came to.
struct Tally {
  explicit Tally(std::string name) : family(std::move(name)) {}
  std::string family;
  int count = 0, placed = 0, within5 = 0;
  double worst = 0;
  std::string worstName;
  int high = 0, medium = 0, highBeyond5 = 0;
  double worstHigh = 0;
  std::string worstHighName;
  // Drift reported on clips whose clock runs true, and on those whose
  // clock is off: the smallest true drift reported, and those whose drift
  // moves their end past the bar but was not reported.
  int invented = 0;
  double largestInvented = 0, largestInventedEnd = 0;
  int drifting = 0, reported = 0, missed = 0;
  double smallestReported = 0;

  // `clip` against `truth` (timeline seconds of its first sample's direct
  // sound), its clock `truePpm` off; `worth` the seconds its end must move
  // by for a drift to be worth reporting. Returns the error in ms.
  double add(const std::string& name, const TimelineClip& clip, double truth, double truePpm, double worth) {
    ++count;
    if (truePpm != 0) {
      ++drifting;
      if (clip.drift) {
        ++reported;
        if (smallestReported == 0 || std::fabs(truePpm) < smallestReported) smallestReported = std::fabs(truePpm);
      } else if (clip.synced && std::fabs(truePpm) * 1e-6 * clip.duration >= worth) {
        ++missed;
      }
    } else if (clip.drift) {
      ++invented;
      if (std::fabs(clip.drift->ppm()) > largestInvented) {
        largestInvented = std::fabs(clip.drift->ppm());
        largestInventedEnd = std::fabs(clip.drift->atEnd(clip.duration)) * 1000;
      }
    }
    if (!clip.synced) return NAN;
    ++placed;
    const double error = std::fabs(clip.position - truth) * 1000;
    within5 += error <= 5;
    if (error > worst) worst = error, worstName = name;
    if (clip.confidence == Confidence::high) {
      ++high;
      if (error > 5) ++highBeyond5;
      if (error > worstHigh) worstHigh = error, worstHighName = name;
    } else {
      ++medium;
    }
    return error;
  }

  void print() const {
    std::printf("  %s: %d clips, %d placed, %d within 5 ms of their direct sound (worst %.2f ms: %s)\n", family.c_str(),
                count, placed, within5, worst, worstName.c_str());
    std::printf("    drift: reported on %d of the %d clips whose clock runs true (largest %.0f ppm, %.1f ms by its end); "
                "%d of %d drifting clocks reported (smallest true drift reported %.0f ppm), %d past the bar not reported\n",
                invented, count - drifting, largestInvented, largestInventedEnd, reported, drifting, smallestReported,
                missed);
    std::printf("    confidence: high %d (beyond 5 ms %d, worst %.2f ms%s%s), medium %d, low %d; every high within 5 ms: %s\n",
                high, highBeyond5, worstHigh, worstHighName.empty() ? "" : ": ", worstHighName.c_str(), medium,
                count - placed, highBeyond5 == 0 ? "yes" : "NO");
  }
};

// Every family's confidence, for the summary at the end.
std::vector<Tally> confidenceRows;

void keep(const Tally& t) { confidenceRows.push_back(t); }

// A family's confidence row from its counts.
Tally row(const std::string& family, int placed, int high, int highBeyond5, double worstHigh) {
  Tally t(family);
  t.count = t.placed = placed;
  t.high = high;
  t.medium = placed - high;
  t.highBeyond5 = highBeyond5;
  t.worstHigh = worstHigh;
  return t;
}

// One genuine shoot; camera k's clock is off by drift[k - 1] ppm when given.
void genuine(uint32_t seed, double recorderSeconds, int cameras, double cameraSeconds, Figures& figures,
             Errors& errors, Errors& all, const std::vector<double>& drift = {}) {
  Shoot shoot("precision-" + std::to_string(seed), kFrameRates[seed % kFrameRates.size()]);
  genuineShoot(shoot, seed, recorderSeconds, cameras, cameraSeconds);
  for (size_t k = 0; k < drift.size(); ++k) shoot.files["cam" + std::to_string(k + 1) + ".mov"].mic.driftPpm = drift[k];
  Attempts seen;
  const SyncResult r = shoot.run(&seen);
  for (const ShootClip& c : shoot.clips) {
    if (c.name == "Recorder") continue;
    const TimelineClip& clip = Shoot::clip(r, c.name);
    if (seen.last.contains(c.name)) figures.add(seen.last[c.name], clip.synced);
    const double trueDrift = shoot.files.at(c.file).mic.driftPpm;
    if (trueDrift != 0)
      std::printf("  seed %u %s (%.0f s): drift %+.0f ppm, measured %s%s\n", seed, c.name.c_str(), c.duration, trueDrift,
                  clip.drift ? std::to_string(int(std::lround(clip.drift->ppm()))).c_str() : "none",
                  seen.last.contains(c.name) && seen.last[c.name].inParts ? ", placed by short parts" : "");
    else if (clip.drift) {
      ++errors.drifting;
      ++all.drifting;
    }
    if (!clip.synced && seen.last.contains(c.name)) {
      const MatchAttempt& m = seen.last[c.name];
      std::printf("  NOT PLACED: seed %u %s (%.0f s): score %.1f ratio %.2f, %d of %d parts agree\n", seed,
                  c.name.c_str(), c.duration, double(m.score), double(m.ratio), m.partsAgreeing, m.partsTried);
    }
    for (Errors* e : {&errors, &all}) {
      if (!clip.synced) {
        ++e->unplaced;
        continue;
      }
      const double error = std::fabs(clip.position - shoot.truth(c.name, "Recorder")) * 1000;
      if (e == &errors && error > 5)
        std::printf("  beyond 5 ms: seed %u %s (%.0f s): %.2f ms\n", seed, c.name.c_str(), c.duration, error);
      e->ms.push_back(error);
      if (clip.confidence == Confidence::high) {
        ++e->high;
        e->worstHigh = std::max(e->worstHigh, error);
        if (error > 5) ++e->highBeyond5;
      }
      if (error > shoot.frame() * 500) ++e->beyondHalfFrame;
      if (error > e->worst) {
        e->worst = error;
        e->worstName = "seed " + std::to_string(seed) + " " + c.name + " " + std::to_string(int(c.duration)) + " s";
      }
    }
  }
}

// Counts what the decision saw of the unrelated clip "Other" in `figures`,
// and names it, as `what`, when it got past the first gate, when its short
// parts lined up, or when it was placed.
void reportUnrelated(const std::string& what, Attempts& seen, bool placed, Figures& figures) {
  if (seen.last.contains("Other")) {
    const MatchAttempt& m = seen.last["Other"];
    figures.add(m, placed);
    if (m.inParts && m.partsAgreeing > 0)
      std::printf("  in short parts: %s: %d of %d parts line up\n", what.c_str(), m.partsAgreeing, m.partsTried);
    else if (!m.inParts && m.partsTried > 0)
      std::printf("  past the first gate: %s: score %.1f ratio %.2f, %d of %d parts agree\n", what.c_str(),
                  double(m.score), double(m.ratio), m.partsAgreeing, m.partsTried);
  }
  if (placed) std::printf("  PLACED: %s\n", what.c_str());
}

// An unrelated clip called a repeat (its sound at two places) is as wrong
// as one placed: it says the reference holds its sound.
int repeatsCalled = 0;
void countRepeat(const std::string& what, const TimelineClip& other) {
  if (other.candidates.size() < 2) return;
  ++repeatsCalled;
  std::printf("  CALLED A REPEAT: %s\n", what.c_str());
}

// A harder "same voice, other words" family than the scenes' voice model:
// espeak-ng, which builds every word of one voice from the same phoneme
// recordings, says one text for the reference and another for the clip,
// with nothing in between (no room, no noise to tell them apart). The files
// are real WAVs read by the pipeline's own decoder. Skipped when espeak-ng
// is not installed (scripts/bootstrap installs it).
void synthesizedVoicePairs(int count, Figures& figures) {
  if (count <= 0) return;
  if (std::system("command -v espeak-ng >/dev/null 2>&1") != 0) {
    std::printf("  same voice, other words (espeak-ng): skipped, espeak-ng is not installed\n");
    return;
  }
  static const char* const kWords[] = {
      "the", "camera", "is", "rolling", "we", "need", "more", "light", "on", "her", "face", "please", "move",
      "the", "table", "a", "little", "left", "where", "did", "you", "put", "script", "pages", "from", "this",
      "morning", "I", "think", "they", "are", "in", "blue", "folder", "next", "to", "window", "can", "someone",
      "bring", "coffee", "for", "crew", "let", "us", "go", "again", "top", "slower", "time", "sound", "speed",
      "quiet", "set", "thank", "everybody", "that", "was", "good", "one", "more", "take", "just", "safety",
      "check", "focus", "lens", "change", "lunch", "break", "after", "scene", "four", "reset", "positions"};
  static const char* const kVoices[] = {"en-gb+m3", "en-us+f3", "en-gb-scotland+m1", "en-029+f2", "en+m1", "en-us+m4"};
  const std::filesystem::path work = std::filesystem::temp_directory_path() / "corvane-precision-espeak";
  std::filesystem::create_directories(work);
  int placed = 0;
  for (int i = 0; i < count; ++i) {
    Rng r(mix(uint64_t(i), 4711));
    const std::string voice = kVoices[size_t(i) % std::size(kVoices)];
    const int speed = int(r.uniform(160, 200)), pitch = int(r.uniform(35, 65));
    // Text of about `seconds` at this speed, drawn from `seed`.
    auto say = [&](const std::string& name, double seconds, uint64_t seed) {
      Rng words(seed);
      std::string text;
      for (int w = 0; w < int(seconds * speed / 60); ++w)
        text += std::string(kWords[words.next() % std::size(kWords)]) + (words.uniform() < 0.12 ? ". " : " ");
      std::ofstream(work / (name + ".txt")) << text;
      const std::string command = "espeak-ng -v " + voice + " -s " + std::to_string(speed) + " -p " +
                                  std::to_string(pitch) + " -w '" + (work / (name + ".wav")).string() + "' -f '" +
                                  (work / (name + ".txt")).string() + "'";
      if (std::system(command.c_str()) != 0) throw std::runtime_error("espeak-ng failed");
      // espeak-ng writes 16-bit mono WAV at 22,050 Hz after a 44-byte header.
      return double(std::filesystem::file_size(work / (name + ".wav")) - 44) / 2 / 22050;
    };
    const double refLength = std::floor(say("ref", r.uniform(60, 180), mix(uint64_t(i), 1)));
    const double clipLength = std::floor(say("other", r.uniform(20, 60), mix(uint64_t(i), 2)));
    Shoot shoot("espeak-" + std::to_string(i));
    shoot.clips = {{"Recorder", -1, "ref.wav", 0, refLength, 0, false},
                   {"Other", 1, "other.wav", std::round(r.uniform(0, refLength - clipLength)), clipLength}};
    const std::string project = shoot.project();  // writes placeholders, replaced by the speech
    for (const char* name : {"ref.wav", "other.wav"})
      std::filesystem::copy_file(work / name, shoot.folder() / name, std::filesystem::copy_options::overwrite_existing);
    Attempts seen;
    const SyncResult result = SyncPipeline({}, &seen).run(project, Url::fromPath(shoot.folder(), true));
    const bool wasPlaced = Shoot::clip(result, "Other").synced;
    placed += wasPlaced;
    countRepeat("same voice, other words (espeak-ng " + voice + "), pair " + std::to_string(i), Shoot::clip(result, "Other"));
    reportUnrelated("same voice, other words (espeak-ng " + voice + "), pair " + std::to_string(i), seen, wasPlaced,
                    figures);
  }
  std::filesystem::remove_all(work);
  std::printf("  same voice, other words (espeak-ng): %d pairs, %d placed\n", count, placed);
}

// Drift: one camera of `cameraSeconds` across a room against a recorder two
// minutes longer, one of the two clocks off by each amount (the camera's,
// or with `recorderDrifts` the recorder's); where the camera's start and
// its end land, with and without the drift's correction, and how far the
// measured rate is from the true one.
struct DriftFigures {
  int count = 0, unplaced = 0, startBeyond5 = 0, fixedBeyond5 = 0, rateBeyond2 = 0;
  double worstStart = 0, worstFixed = 0, worstRate = 0;
  int high = 0, highBeyond5 = 0;  // placed clips rated high, and those of them starting more than 5 ms off
  double worstHigh = 0;
  void rate(const TimelineClip& clip, double startMs) {
    if (clip.confidence != Confidence::high) return;
    ++high;
    highBeyond5 += std::fabs(startMs) > 5;
    worstHigh = std::max(worstHigh, std::fabs(startMs));
  }
};

void driftTable(double cameraSeconds, const std::vector<double>& ppms, bool recorderDrifts, DriftFigures& figures) {
  std::printf("\nDrift (%.0f-s camera, %.0f-s recorder, the %s's clock off)\n", cameraSeconds, cameraSeconds + 120,
              recorderDrifts ? "recorder" : "camera");
  std::printf("  %8s %10s %12s %14s %14s  %-13s %s\n", "true ppm", "measured", "start (ms)", "end kept (ms)",
              "end fixed (ms)", "placed by", "confidence");
  for (double ppm : ppms) {
    Shoot shoot("drift-" + std::to_string(int(ppm)));
    genuineShoot(shoot, 77 + uint32_t(ppm + 1000), cameraSeconds + 120, 1, cameraSeconds);
    shoot.files[recorderDrifts ? "rec.wav" : "cam1.mov"].mic.driftPpm = ppm;
    Attempts seen;
    const SyncResult r = shoot.run(&seen);
    const TimelineClip& clip = Shoot::clip(r, "Cam 1");
    const MatchAttempt& m = seen.last["Cam 1"];
    ++figures.count;
    if (!clip.synced) {
      ++figures.unplaced;
      std::printf("  %8.0f NOT PLACED: score %.1f ratio %.2f, %d of %d parts agree\n", ppm, double(m.score),
                  double(m.ratio), m.partsAgreeing, m.partsTried);
      continue;
    }
    // The camera's rate against the recorder's clock: its own drift, or the
    // recorder's seen the other way.
    const double camera = recorderDrifts ? 0 : ppm, recorder = recorderDrifts ? ppm : 0;
    const double slope = (1 + recorder * 1e-6) / (1 + camera * 1e-6);  // recorder seconds per camera second
    const double truePpm = (1 - slope) * 1e6;
    const double truth = shoot.truth("Cam 1", "Recorder");
    const double u = clip.duration;
    const double trueEnd = truth + u * slope;
    const double kept = clip.position + u;
    const double fixed = clip.position + u * (clip.drift ? clip.drift->slope() : 1.0);
    const double start = (clip.position - truth) * 1000, fixedEnd = (fixed - trueEnd) * 1000;
    const double rateError = std::fabs(clip.clock.ppm() - truePpm);
    figures.startBeyond5 += std::fabs(start) > 5;
    figures.fixedBeyond5 += std::fabs(fixedEnd) > 5;
    // Within 2 ppm, or on a clip under ten minutes within what keeps its end within 0.5 ms.
    figures.rateBeyond2 += rateError > (u < 600 ? std::max(2.0, 500 / u) : 2.0);
    figures.worstStart = std::max(figures.worstStart, std::fabs(start));
    figures.worstFixed = std::max(figures.worstFixed, std::fabs(fixedEnd));
    figures.worstRate = std::max(figures.worstRate, rateError);
    figures.rate(clip, start);
    std::printf("  %8.0f %10.1f %12.2f %14.2f %14.2f  %-13s %s%s\n", ppm, clip.clock.ppm(), start, (kept - trueEnd) * 1000,
                fixedEnd, m.driftSearched ? "drift search" : m.inParts ? "short parts" : "whole", confidenceWord(clip),
                clip.drift ? "" : " (drift not kept)");
  }
}

void printDrift(const DriftFigures& f) {
  std::printf("\nDrift in all: %d clips, %d unplaced; start beyond 5 ms %d (worst %.2f ms); end with the correction "
              "beyond 5 ms %d (worst %.2f ms); rate beyond 2 ppm (0.5 ms at the end of a clip under 10 minutes) %d (worst %.2f ppm)\n",
              f.count, f.unplaced, f.startBeyond5, f.worstStart, f.fixedBeyond5, f.worstFixed, f.rateBeyond2,
              f.worstRate);
  std::printf("  confidence: high %d (beyond 5 ms %d, worst %.2f ms), medium %d\n", f.high, f.highBeyond5, f.worstHigh,
              f.count - f.unplaced - f.high);
}

// A camera of `cameraSeconds` whose clock is off by `ppm`, against a
// recorder that holds only its middle half: the parts at either end of the
// camera lie on no audio the reference has.
void partlyCovered(double cameraSeconds, double ppm, DriftFigures& figures) {
  Shoot shoot("partly-" + std::to_string(int(cameraSeconds)));
  Scene scene;
  scene.seed = 808;
  scene.voice = 3;
  shoot.files["rec.wav"] = {scene, closeMic(8), cameraSeconds / 4, cameraSeconds / 2 + 1};
  Mic room = roomMic(81);
  room.driftPpm = ppm;
  shoot.files["cam1.mov"] = {scene, room, 0, cameraSeconds + 1};
  shoot.clips = {{"Recorder", -1, "rec.wav", 10 + cameraSeconds / 4, cameraSeconds / 2, 0, false},
                 {"Cam 1", 1, "cam1.mov", 14, cameraSeconds}};
  Attempts seen;
  const SyncResult r = shoot.run(&seen);
  const TimelineClip& clip = Shoot::clip(r, "Cam 1");
  const MatchAttempt& m = seen.last["Cam 1"];
  ++figures.count;
  std::printf("\nA %.0f-s camera %+.0f ppm off, the recorder holding only its middle half\n", cameraSeconds, ppm);
  if (!clip.synced) {
    ++figures.unplaced;
    std::printf("  NOT PLACED: score %.1f ratio %.2f, %d of %d parts agree\n", double(m.score), double(m.ratio),
                m.partsAgreeing, m.partsTried);
    return;
  }
  const double start = (clip.position - shoot.truth("Cam 1", "Recorder")) * 1000;
  figures.startBeyond5 += std::fabs(start) > 5;
  figures.worstStart = std::max(figures.worstStart, std::fabs(start));
  figures.rate(clip, start);
  std::printf("  placed by %s: start %.2f ms, drift measured %.1f ppm, %s confidence\n",
              m.driftSearched ? "the drift search" : m.inParts ? "short parts" : "the whole", start, clip.clock.ppm(),
              confidenceWord(clip));
}

// Every drift table: cameras off by up to 1,000 ppm either way, of one and
// ten minutes (and an hour with `longShoots`), then a recorder 1,000 ppm
// fast (a 48.048 kHz pull-up played at 48 kHz) against cameras on time.
void driftTables(bool longShoots) {
  const std::vector<double> ppms = {-1000, -500, -300, -150, -40, 0, 40, 150, 300, 500, 1000};
  DriftFigures figures;
  for (double seconds : {60.0, 600.0}) driftTable(seconds, ppms, false, figures);
  if (longShoots) driftTable(3600, ppms, false, figures);
  driftTable(600, {1000, -1000}, true, figures);
  if (longShoots) driftTable(3600, {1000}, true, figures);
  partlyCovered(600, 31, figures);
  if (longShoots) partlyCovered(3600, 31, figures);
  printDrift(figures);
  keep(row("drift tables", figures.count - figures.unplaced, figures.high, figures.highBeyond5, figures.worstHigh));
}

// Echo rooms: a camera across a room whose early reflections reach 0.7 to
// 0.95 of its direct sound, three of them at once at growing distances,
// against a boom whose floor and ceiling send back up to a third of its own.
// A reflection is a later copy of the same moment, never another place: each
// camera must land within 5 ms of its direct sound.
void echoTable() {
  std::printf("\nEcho rooms (2-minute cameras, reflections of the camera's sound at 0.7 to 0.95 of its direct sound)\n");
  std::printf("  %-28s %12s %8s %8s  %s\n", "reflections (ms: share)", "start (ms)", "score", "ratio", "confidence");
  int beyond = 0, unplaced = 0, count = 0, high = 0, highBeyond = 0;
  double worst = 0, worstHigh = 0;
  const std::vector<std::vector<double>> distances = {{2, 5, 9}, {4, 11, 20}, {8, 17, 30}, {15, 32, 55}, {25, 45, 60}};
  for (double share : {0.7, 0.85, 0.95})
    for (size_t d = 0; d < distances.size(); ++d) {
      ++count;
      const uint32_t seed = 500 + uint32_t(d) * 7 + uint32_t(share * 100);
      Shoot shoot("echo-" + std::to_string(seed));
      genuineShoot(shoot, seed, 240, 1, 120);
      Mic& camera = shoot.files["cam1.mov"].mic;
      camera.reflections.clear();
      std::string label;
      for (double ms : distances[d]) {
        camera.reflections.push_back({ms / 1000, camera.direct * share});
        label += (label.empty() ? "" : ", ") + std::to_string(int(ms));
      }
      label += ": " + std::to_string(share).substr(0, 4);
      Mic& boom = shoot.files["rec.wav"].mic;
      boom.reflections = {{0.004, 0.35}, {0.009, -0.25}, {0.016, 0.2}};
      Attempts seen;
      const SyncResult r = shoot.run(&seen);
      const TimelineClip& clip = Shoot::clip(r, "Cam 1");
      if (!clip.synced) {
        ++unplaced;
        const MatchAttempt& m = seen.last["Cam 1"];
        std::printf("  %-28s NOT PLACED: score %.1f ratio %.2f, %d of %d parts agree\n", label.c_str(),
                    double(m.score), double(m.ratio), m.partsAgreeing, m.partsTried);
        continue;
      }
      const double error = (clip.position - shoot.truth("Cam 1", "Recorder")) * 1000;
      worst = std::max(worst, std::fabs(error));
      beyond += std::fabs(error) > 5;
      if (clip.confidence == Confidence::high) {
        ++high;
        highBeyond += std::fabs(error) > 5;
        worstHigh = std::max(worstHigh, std::fabs(error));
      }
      std::printf("  %-28s %12.2f %8.1f %8.2f  %s\n", label.c_str(), error, double(clip.score), double(clip.ratio),
                  confidenceWord(clip));
    }
  std::printf("  echo rooms: %d cameras, %d unplaced, beyond 5 ms %d, worst %.2f ms; high %d (beyond 5 ms %d, worst "
              "%.2f ms)\n", count, unplaced, beyond, worst, high, highBeyond, worstHigh);
  keep(row("echo rooms", count - unplaced, high, highBeyond, worstHigh));
}

// ---------------------------------------------------------------------------
// Trust on every clip: the families where a clip's place, its drift or its
// confidence can go wrong although its whole matched well. Each clip is
// compared with where its direct sound lines up; the tallies say how many
// were placed, how far off they start, what drift was reported on clips
// with none (and the smallest true drift reported), and what each
// confidence level held.

// The clip of `r` that is the anchor: every truth is measured from it.
std::string anchorName(const SyncResult& r) {
  for (const auto& a : r.project->angles)
    for (const auto& c : a->clips)
      if (c->isReference) return c->name;
  return "";
}

const char* routeOf(const Attempts& seen, const std::string& name) {
  const auto it = seen.last.find(name);
  if (it == seen.last.end()) return "-";
  return it->second.driftSearched ? "drift search" : it->second.inParts ? "short parts" : "whole";
}

// One line for a clip of a family.
void printClip(const std::string& what, const TimelineClip& clip, double error, double truePpm) {
  char drift[64];
  if (clip.drift)
    std::snprintf(drift, sizeof drift, "drifts %+.0f ppm (%.1f ms by its end)", clip.drift->ppm(),
                  clip.drift->atEnd(clip.duration) * 1000);
  else
    std::snprintf(drift, sizeof drift, "no drift (measured %+.0f ppm)", clip.clock.ppm());
  if (!clip.synced) {
    std::printf("    %-46s NOT PLACED (score %.1f ratio %.2f): %s\n", what.c_str(), double(clip.score),
                double(clip.ratio), clip.refusal ? clip.refusal->c_str() : clip.problem ? clip.problem->c_str() : "");
    return;
  }
  std::printf("    %-46s start %+8.2f ms  %-38s true %+5.0f ppm  score %6.1f ratio %6.2f  %s\n", what.c_str(), error,
              drift, truePpm, double(clip.score), double(clip.ratio), confidenceWord(clip));
}

// Close microphones: a lavalier or a handheld recorder on the table (dry,
// close) of 10 to 60 s, in an interview whose reference recorder hears the
// room, beside a backup recorder and two cameras (interviewShoot). Through
// the audio seam: the reference a distant recorder, sometimes lossy (AAC),
// or a camera (the reference lane chosen), clocks true or off. As real
// files (with `encoded`): every device in its own format and rate, read by
// the decoder: a 96 kHz 24-bit or 48 kHz WAV reference, a 44.1 kHz MP3 or
// AAC backup, a 48 kHz FLAC or 44.1 kHz WAV or MP3 close microphone, the
// cameras' AAC beside their pictures, so that the resampling and each
// codec's delay are the decoder's own.
struct CloseCase {
  uint32_t seed;
  double seconds;
  CloseMic kind;
  double ppm = 0;
  bool lossyReference = false;  // the recorder's sound through AAC
  bool cameraReference = false;  // synced against "Cam 1", which holds the close microphone
  int formats = -1;              // real files: which set of formats (below); -1 for the seam
};

const char* const kFormatNames[] = {"96k/24 WAV ref, 44.1k MP3 backup, 48k FLAC close",
                                    "48k WAV ref, 44.1k AAC backup, 44.1k WAV close",
                                    "96k/24 WAV ref, 48k MP3 backup, 44.1k MP3 close",
                                    "44.1k MP3 ref, 48k WAV backup, 48k FLAC close"};

// The files of formats set `set`, by the names interviewShoot gives them,
// and the name each takes for its container.
struct Format {
  const char* file;
  const char* name;
  Encoding encoding;
};

std::vector<Format> formatsOf(int set) {
  switch (set) {
    case 0: return {{"rec.wav", "rec.wav", kWav96k24}, {"backup.mp3", "backup.mp3", kMp3At44k}, {"close.flac", "close.flac", kFlac48k}};
    case 1: return {{"rec.wav", "rec.wav", kWav48k}, {"backup.mp3", "backup.m4a", kAacAt44k}, {"close.flac", "close.wav", kWav44k}};
    case 2: return {{"rec.wav", "rec.wav", kWav96k24}, {"backup.mp3", "backup.mp3", kMp3At48k}, {"close.flac", "close.mp3", kMp3At44k}};
    default: return {{"rec.wav", "rec.mp3", kMp3At44k}, {"backup.mp3", "backup.wav", kWav48k}, {"close.flac", "close.flac", kFlac48k}};
  }
}

void closeCase(const CloseCase& c, Tally& close, Tally& partners) {
  Shoot shoot("close-" + std::to_string(c.seed) + "-" + std::to_string(int(c.seconds)) + "-" +
                  std::to_string(int(c.ppm)) + (c.formats >= 0 ? "-f" + std::to_string(c.formats) : ""),
              kFrameRates[c.seed % kFrameRates.size()]);
  interviewShoot(shoot, c.seed, c.seconds, c.kind, c.ppm);
  if (c.lossyReference) shoot.files["rec.wav"].mic.codecKbps = 24;
  SyncPipeline::Options options;
  if (c.cameraReference) options.referenceLane = 1;
  Attempts seen;
  std::optional<SyncResult> r;
  if (c.formats < 0) {
    r = shoot.run(&seen, options);
  } else {
    std::map<std::string, Encoding> formats = {{"cam1.mov", kCameraAac}, {"cam2.mov", kCameraAac}};
    for (const Format& f : formatsOf(c.formats)) {
      renameMedia(shoot, f.file, f.name);
      formats[f.name] = f.encoding;
    }
    const std::string project = shoot.project();
    if (!encodeShoot(shoot, formats)) {
      std::printf("    seed %u: ffmpeg could not write the files\n", c.seed);
      return;
    }
    r = SyncPipeline(options, &seen).run(project, Url::fromPath(shoot.folder(), true));
  }
  const std::string anchor = anchorName(*r);
  const double worth = ClockDrift::worthSeconds(shoot.frame());
  char label[160];
  std::snprintf(label, sizeof label, "seed %u %s %.0f s%s%s%s", c.seed, closeMicName(c.kind), c.seconds,
                c.lossyReference ? ", AAC reference" : "", c.cameraReference ? ", against Cam 1" : "",
                c.formats >= 0 ? ", files" : "");
  std::vector<ShootClip> clips = shoot.clips;  // the close microphone first
  std::stable_partition(clips.begin(), clips.end(), [](const ShootClip& sc) { return sc.name == "Close"; });
  for (const ShootClip& sc : clips) {
    if (sc.name == anchor) continue;
    const TimelineClip& clip = Shoot::clip(*r, sc.name);
    const double truePpm = shoot.files.at(sc.file).mic.driftPpm;
    const bool isClose = sc.name == "Close";
    const double error = (isClose ? close : partners)
                             .add(std::string(label) + " " + sc.name, clip, shoot.truth(sc.name, anchor), truePpm, worth);
    if (isClose) printClip(label, clip, clip.synced ? (clip.position - shoot.truth(sc.name, anchor)) * 1000 : error, truePpm);
    else if (clip.synced && (error > 5 || clip.drift))
      printClip("  its " + sc.name + (clip.synced ? std::string(" (") + routeOf(seen, sc.name) + ")" : ""), clip,
                (clip.position - shoot.truth(sc.name, anchor)) * 1000, truePpm);
  }
}

void closeMics(bool encoded) {
  std::printf("\nClose microphones (a lavalier, a handheld recorder on the table) against a recorder that hears the "
              "room, a backup and two cameras\n");
  Tally close("close microphones"), partners("their recorders and cameras");
  std::vector<CloseCase> cases;
  uint32_t seed = 1;
  for (CloseMic kind : {CloseMic::lavalier, CloseMic::tableRecorder})
    for (double seconds : {10.0, 18.0, 30.0, 45.0, 60.0})
      for (int k = 0; k < 3; ++k) cases.push_back({seed++, seconds, kind});
  // Clocks off, on either side of the bar (60 ppm moves an 18-s clip's end by 1.1 ms, 300 ppm by 5.4).
  for (CloseMic kind : {CloseMic::lavalier, CloseMic::tableRecorder})
    for (double seconds : {18.0, 30.0, 60.0})
      for (double ppm : {-300.0, -60.0, 60.0, 300.0}) cases.push_back({seed++, seconds, kind, ppm});
  // A lossy reference, and a camera as the reference.
  for (double seconds : {12.0, 18.0, 25.0, 40.0, 60.0}) {
    cases.push_back({seed++, seconds, CloseMic::lavalier, 0, true});
    cases.push_back({seed++, seconds, CloseMic::tableRecorder, 0, false, true});
  }
  std::printf("  through the audio seam: %zu shoots\n", cases.size());
  for (const CloseCase& c : cases) closeCase(c, close, partners);
  if (encoded) {
    if (!haveFfmpegTool()) {
      std::printf("  as real files: skipped, the ffmpeg tool is not installed\n");
    } else {
      std::printf("  as real files, each device in its own rate and codec:\n");
      for (int set = 0; set < 4; ++set) std::printf("    formats %d: %s, the cameras' AAC at 48k\n", set, kFormatNames[set]);
      for (int k = 0; k < 12; ++k) {
        const double seconds = std::array{10.0, 18.0, 30.0, 60.0}[size_t(k % 4)];
        const double ppm = k >= 8 ? (k % 2 ? 250.0 : -250.0) : 0;
        closeCase({seed++, seconds, k % 3 == 2 ? CloseMic::tableRecorder : CloseMic::lavalier, ppm, false, false,
                   (k % 4 + k / 4 * 3) % 4},
                  close, partners);
      }
    }
  }
  close.print();
  partners.print();
  keep(close);
  keep(partners);
}

// Short clips. The unrelated set: pairs that share no sound, of every kind,
// whose clip lasts 1 to 5 s, `pairs` in each band of 1-1.5, 1.5-2 and 2-3 s
// and a third as many of 3-5 s: none may be placed, and the highest score
// and ratio each band reaches sets the bar a clip too short to be checked
// in parts would have to clear (25 % above). The genuine set: two
// microphones of one recording cut into clips of those lengths
// (shortClipsShoot).
struct Band {
  Band(double a, double b) : from(a), to(b) {}
  double from, to;
  int pairs = 0, placed = 0, repeats = 0;
  double maxScore = 0, maxRatio = 0, maxScoreGated = 0, maxRatioGated = 0;
  double maxRatioScore = 0;  // the score of the pair with the highest ratio
  std::string maxScoreName, maxRatioName;
};

// Runs body(i) for every i below `count` on as many threads as the bench
// may use processors, each run with one worker of its own.
template <class Body>
void inParallel(int count, Body body) {
  cpu_set_t set;
  CPU_ZERO(&set);
  const int threads = sched_getaffinity(0, sizeof set, &set) == 0 ? std::max(1, CPU_COUNT(&set)) : 1;
  std::atomic<int> next = 0;
  std::vector<std::thread> pool;
  for (int t = 0; t < threads; ++t)
    pool.emplace_back([&] {
      for (int i; (i = next++) < count;) body(i);
    });
  for (std::thread& t : pool) t.join();
}

void shortClips(int pairs) {
  std::printf("\nShort clips: unrelated pairs of 1 to 5 s (%d in each band to 3 s, %d of 3-5 s)\n", pairs, pairs / 3);
  std::vector<Band> bands = {{1.0, 1.5}, {1.5, 2.0}, {2.0, 3.0}, {3.0, 5.0}};
  struct Outcome {
    size_t band;
    std::string what;
    bool placed = false, repeat = false, tried = false;
    float score = 0, ratio = 0;
  };
  std::vector<Outcome> outcomes;
  for (size_t b = 0; b < bands.size(); ++b)
    for (int k = 0; k < (bands[b].from >= 3 ? pairs / 3 : pairs); ++k) outcomes.emplace_back().band = b;
  const double seconds = bench::seconds([&] {
    inParallel(int(outcomes.size()), [&](int i) {
      Outcome& o = outcomes[size_t(i)];
      const auto kind = Unrelated(i % kUnrelatedKinds);
      const uint32_t seed = uint32_t(i / kUnrelatedKinds + 5000);
      Rng r(mix(uint64_t(i), 31));
      Shoot shoot("short-unrelated-" + std::to_string(i));
      unrelatedPair(shoot, kind, seed, 1, r.uniform(bands[o.band].from, bands[o.band].to));
      SyncPipeline::Options options;
      options.workers = 1;
      Attempts seen;
      const SyncResult res = shoot.run(&seen, options);
      const TimelineClip& other = Shoot::clip(res, "Other");
      char length[16];
      std::snprintf(length, sizeof length, "%.2f s", other.duration);
      o.what = std::string(unrelatedName(kind)) + ", seed " + std::to_string(seed) + ", " + length;
      o.placed = other.synced;
      o.repeat = other.candidates.size() >= 2;
      if (const auto m = seen.last.find("Other"); m != seen.last.end())
        o.tried = true, o.score = m->second.score, o.ratio = m->second.ratio;
    });
  });
  for (const Outcome& o : outcomes) {
    Band& b = bands[o.band];
    ++b.pairs;
    if (o.placed) ++b.placed, std::printf("  PLACED: %s\n", o.what.c_str());
    if (o.repeat) ++b.repeats, std::printf("  CALLED A REPEAT: %s\n", o.what.c_str());
    if (!o.tried) continue;
    if (o.score > b.maxScore) b.maxScore = o.score, b.maxScoreName = o.what;
    if (o.ratio > b.maxRatio) b.maxRatio = o.ratio, b.maxRatioScore = o.score, b.maxRatioName = o.what;
    if (o.ratio >= SyncPipeline::minRatio) b.maxScoreGated = std::max(b.maxScoreGated, double(o.score));
    if (o.score >= SyncPipeline::minScore) b.maxRatioGated = std::max(b.maxRatioGated, double(o.ratio));
  }
  std::printf("  %zu pairs in %.0f s\n", outcomes.size(), seconds);
  std::printf("  %-9s %6s %6s %7s %22s %22s %12s %12s %18s\n", "band (s)", "pairs", "placed", "repeats",
              "highest score", "highest ratio (score)", "score, ratio", "ratio, score", "bar (+25 %)");
  std::printf("  %-9s %6s %6s %7s %22s %22s %12s %12s %18s\n", "", "", "", "", "", "", ">= 1.2", ">= 12", "score, ratio");
  for (const Band& b : bands)
    std::printf("  %3.1f-%-5.1f %6d %6d %7d %22.1f %14.2f (%5.1f) %12.1f %12.2f %9.1f, %6.2f\n", b.from, b.to, b.pairs,
                b.placed, b.repeats, b.maxScore, b.maxRatio, b.maxRatioScore, b.maxScoreGated, b.maxRatioGated,
                1.25 * b.maxScore, 1.25 * b.maxRatio);
  for (const Band& b : bands)
    std::printf("    %.1f-%.1f s: highest score %s; highest ratio %s\n", b.from, b.to, b.maxScoreName.c_str(),
                b.maxRatioName.c_str());

  std::printf("\nShort clips: two microphones of one recording cut into clips\n");
  // Two bars a clip placed on its whole alone might have to clear: 25 %
  // above the highest unrelated score and the highest ratio of its band,
  // each on its own; or 25 % above the highest ratio and the score of the
  // pair that reached it (an unrelated pair never comes within 25 % on both).
  std::printf("  %-9s %6s %6s %8s %6s %6s %8s %8s %8s %8s %11s %11s\n", "length", "clips", "placed", "within 5", "high",
              "medium", "worst ms", "lowest", "lowest", "median", "clear both", "clear the");
  std::printf("  %-9s %6s %6s %8s %6s %6s %8s %8s %8s %8s %11s %11s\n", "", "", "", "", "", "", "", "score", "ratio",
              "score", "highest", "pair above");
  Tally all("short clips, 1 to 5 s");
  for (double seconds : {1.0, 1.2, 1.5, 1.8, 2.0, 2.5, 2.9, 2.94, 3.0, 3.1, 4.0, 5.0}) {
    // Its band: the last holds its upper end too.
    const auto in = std::find_if(bands.begin(), bands.end(), [&](const Band& b) { return seconds < b.to; });
    const Band& band = in == bands.end() ? bands.back() : *in;
    Tally t("short");
    std::vector<double> scores, ratios;
    int clear = 0, clearPair = 0;
    for (uint32_t seed = 1; seed <= 6; ++seed) {
      Shoot shoot("short-" + std::to_string(seed) + "-" + std::to_string(int(seconds * 100)));
      shortClipsShoot(shoot, seed, seconds, 8);
      Attempts seen;
      const SyncResult res = shoot.run(&seen);
      for (const ShootClip& c : shoot.clips) {
        if (c.name == "Recorder") continue;
        const TimelineClip& clip = Shoot::clip(res, c.name);
        const std::string what = "seed " + std::to_string(seed) + " " + c.name + " (" + std::to_string(seconds).substr(0, 4) + " s)";
        t.add(what, clip, shoot.truth(c.name, "Recorder"), 0, ClockDrift::worthSeconds(shoot.frame()));
        all.add(what, clip, shoot.truth(c.name, "Recorder"), 0, ClockDrift::worthSeconds(shoot.frame()));
        if (!seen.last.contains(c.name)) continue;
        const MatchAttempt& m = seen.last[c.name];
        scores.push_back(m.score);
        ratios.push_back(m.ratio);
        clear += m.score >= 1.25 * band.maxScore && m.ratio >= 1.25 * band.maxRatio;
        clearPair += m.score >= std::max(double(SyncPipeline::minScore), 1.25 * band.maxRatioScore) &&
                     m.ratio >= 1.25 * band.maxRatio;
      }
    }
    std::printf("  %5.2f s   %6d %6d %8d %6d %6d %8.2f %8.1f %8.2f %8.1f %11d %11d\n", seconds, t.count, t.placed,
                t.within5, t.high, t.medium, t.worst, scores.empty() ? 0 : *std::min_element(scores.begin(), scores.end()),
                ratios.empty() ? 0 : *std::min_element(ratios.begin(), ratios.end()), bench::median(scores), clear,
                clearPair);
  }
  all.print();
  keep(all);
}

// Reverberant rooms: a camera 3 to 8 m away in a room whose sound dies away
// in 0.6 to 1.2 s (its reverberant sound up to eighty times its direct
// sound), or at the back of a hall, against a boom whose takes are split on
// two lanes (reverberantShoot): apart or one recording in two files, the
// camera across the split or within the first take.
void reverberantRooms() {
  std::printf("\nReverberant rooms: a camera 3 to 8 m away, RT60 0.6 to 1.2 s, against a recorder whose takes are split "
              "on two lanes\n");
  std::printf("  %-44s %9s %6s %6s %10s  %-10s %s\n", "room, distance, takes", "start ms", "score", "ratio",
              "take 2 ms", "confidence", "");
  Tally cameras("reverberant cameras"), takes("the recorder's other take");
  uint32_t seed = 1;
  for (bool hall : {false, true})
    for (double rt60 : {0.6, 0.8, 1.0, 1.2})
      for (double metres : {3.0, 5.0, 8.0})
        for (int k = 0; k < (hall ? 1 : 2); ++k, ++seed) {
          const SplitTakes split = (seed % 2) ? SplitTakes::joined : SplitTakes::apart;
          const bool across = seed % 3 != 0;
          Shoot shoot("reverberant-" + std::to_string(seed));
          reverberantShoot(shoot, seed, rt60, metres, split, across, hall);
          Attempts seen;
          const SyncResult r = shoot.run(&seen);
          const std::string anchor = anchorName(r);
          const std::string other = anchor == "Take 1" ? "Take 2" : "Take 1";
          const TimelineClip& cam = Shoot::clip(r, "Cam");
          const TimelineClip& take = Shoot::clip(r, other);
          char label[120];
          std::snprintf(label, sizeof label, "seed %u %s RT60 %.1f s, %.0f m, takes %s, %s", seed, hall ? "hall" : "room",
                        rt60, metres, split == SplitTakes::joined ? "joined" : "apart", across ? "across" : "within");
          const double worth = ClockDrift::worthSeconds(shoot.frame());
          cameras.add(label, cam, shoot.truth("Cam", anchor), 0, worth);
          takes.add(std::string(label) + " " + other, take, shoot.truth(other, anchor), 0, worth);
          char takeError[32] = "-";
          if (take.synced) std::snprintf(takeError, sizeof takeError, "%+.2f", (take.position - shoot.truth(other, anchor)) * 1000);
          if (cam.synced)
            std::printf("  %-44s %+9.2f %6.1f %6.2f %10s  %-10s %s\n", label, (cam.position - shoot.truth("Cam", anchor)) * 1000,
                        double(cam.score), double(cam.ratio), takeError, confidenceWord(cam),
                        cam.drift ? "drift reported" : "");
          else
            std::printf("  %-44s NOT PLACED (score %.1f ratio %.2f: %s) %10s\n", label, double(cam.score),
                        double(cam.ratio), cam.refusal ? cam.refusal->c_str() : "", takeError);
        }
  cameras.print();
  takes.print();
  keep(cameras);
  keep(takes);
}

// The confidence every family's placed clips were given, and how far off
// each level's clips start.
void printConfidence() {
  std::printf("\nConfidence across the families\n");
  std::printf("  %-44s %7s %6s %8s %10s %7s  %s\n", "family", "placed", "high", "high >5", "worst high", "medium",
              "every high within 5 ms");
  int beyond = 0;
  double worst = 0;
  std::string worstName;
  for (const Tally& t : confidenceRows) {
    std::printf("  %-44s %7d %6d %8d %10.2f %7d  %s\n", t.family.c_str(), t.placed, t.high, t.highBeyond5, t.worstHigh,
                t.medium, t.highBeyond5 == 0 ? "yes" : "NO");
    beyond += t.highBeyond5;
    if (t.worstHigh > worst) worst = t.worstHigh, worstName = t.worstHighName;
  }
  std::printf("  in all: %d clips rated high beyond 5 ms; the worst high %.2f ms (%s)\n", beyond, worst, worstName.c_str());
}

}  // namespace

int main(int argc, char** argv) {
  const int pairs = argc > 1 ? std::atoi(argv[1]) : 180;
  const int shoots = argc > 2 ? std::atoi(argv[2]) : 40;
  const bool longShoots = argc > 3 && std::strcmp(argv[3], "long") == 0;
  if (argc > 3 && std::strcmp(argv[3], "drift") == 0) {
    driftTables(argc > 4 && std::strcmp(argv[4], "long") == 0);
    return 0;
  }
  if (argc > 3 && std::strcmp(argv[3], "partly") == 0) {
    DriftFigures figures;
    partlyCovered(3600, 31, figures);
    return 0;
  }
  if (argc > 3 && std::strcmp(argv[3], "rooms") == 0) {
    echoTable();
    reverberantRooms();
    printConfidence();
    return 0;
  }
  if (argc > 3 && std::strcmp(argv[3], "close") == 0) {
    closeMics(!(argc > 4 && std::strcmp(argv[4], "seam") == 0));
    printConfidence();
    return 0;
  }
  if (argc > 3 && std::strcmp(argv[3], "short-clips") == 0) {
    shortClips(argc > 4 ? std::atoi(argv[4]) : 1000);
    printConfidence();
    return 0;
  }
  const int shortPairs = argc > 4 ? std::atoi(argv[4]) : 1000;

  std::printf("Unrelated pairs: %d, %d of each kind, and %d six times as long; %d of espeak-ng's voices\n", pairs,
              pairs / kUnrelatedKinds, pairs / 3, pairs / kUnrelatedKinds);
  Figures unrelatedFigures;
  const double unrelatedSeconds = bench::seconds([&] {
    for (int i = 0; i < pairs + pairs / 3; ++i) {
      const bool longer = i >= pairs;
      const auto kind = Unrelated(i % kUnrelatedKinds);
      const uint32_t seed = uint32_t((longer ? i - pairs + 1000 * kUnrelatedKinds : i) / kUnrelatedKinds + 1);
      Shoot shoot("unrelated-" + std::to_string(i));
      unrelatedPair(shoot, kind, seed, longer ? 6 : 1);
      Attempts seen;
      const SyncResult r = shoot.run(&seen);
      const bool placed = Shoot::clip(r, "Other").synced;
      const std::string what = std::string(unrelatedName(kind)) + ", seed " + std::to_string(seed);
      reportUnrelated(what, seen, placed, unrelatedFigures);
      countRepeat(what, Shoot::clip(r, "Other"));
    }
    synthesizedVoicePairs(pairs / kUnrelatedKinds, unrelatedFigures);
  });

  std::printf("Genuine shoots: %d, 3 cameras each (5 s to 10 min), recorders of 11 to 20 min\n", shoots);
  Figures genuineFigures;
  Errors shortErrors, all;
  const double genuineSeconds = bench::seconds([&] {
    for (int i = 0; i < shoots; ++i) {
      Rng r(uint64_t(i) + 900);
      genuine(uint32_t(i + 1), std::round(r.uniform(660, 1200)), 3, 0, genuineFigures, shortErrors, all);
    }
  });
  Errors hourErrors, fourErrors, twelveErrors;
  double longSeconds = 0;
  if (longShoots)
    longSeconds = bench::seconds([&] {
      // Cameras' clocks as they come, a few to a few tens of ppm off.
      genuine(1001, 7300, 2, 3600, genuineFigures, hourErrors, all, {-12, 25});
      genuine(1002, 4 * 3600, 3, 7200, genuineFigures, fourErrors, all, {8, 0, -30});
      genuine(1003, 12 * 3600, 2, 7200, genuineFigures, twelveErrors, all, {18, -6});
    });

  driftTables(longShoots);
  echoTable();
  reverberantRooms();
  closeMics(true);
  shortClips(shortPairs);

  std::printf("\nWhat the decision saw\n");
  printFigures("unrelated", unrelatedFigures);
  printFigures("genuine", genuineFigures);
  auto maxOf = [](const std::vector<double>& v) { return v.empty() ? 0.0 : *std::max_element(v.begin(), v.end()); };
  auto minOf = [](const std::vector<double>& v) { return v.empty() ? 0.0 : *std::min_element(v.begin(), v.end()); };
  std::printf("  margins (genuine lowest / unrelated highest): score %.1f / %.1f, ratio %.2f / %.2f, "
              "parts agreeing %.0f / %.0f, short parts lining up %.0f / %.0f\n",
              minOf(genuineFigures.score), maxOf(unrelatedFigures.score), minOf(genuineFigures.ratio),
              maxOf(unrelatedFigures.ratio), minOf(genuineFigures.agreeing), maxOf(unrelatedFigures.agreeing),
              minOf(genuineFigures.inPartsAgreeing), maxOf(unrelatedFigures.inPartsAgreeing));
  std::printf("  unrelated placed (and so rated above low): %d of %d; called a repeat: %d\n", unrelatedFigures.placed,
              unrelatedFigures.count, repeatsCalled);

  std::printf("\nPrecision against the direct sound\n");
  shortErrors.print("shoots up to 20 min");
  if (longShoots) {
    hourErrors.print("2-hour recorder, 1-hour cameras (drifting)");
    fourErrors.print("4-hour recorder, 2-hour cameras (drifting)");
    twelveErrors.print("12-hour recorder, 2-hour cameras (drifting)");
    all.print("all");
  }
  keep(row("genuine shoots up to 20 min", int(shortErrors.ms.size()), shortErrors.high, shortErrors.highBeyond5,
           shortErrors.worstHigh));
  if (longShoots) keep(row("long shoots (2 to 12 hours)", int(hourErrors.ms.size() + fourErrors.ms.size() + twelveErrors.ms.size()),
                           hourErrors.high + fourErrors.high + twelveErrors.high,
                           hourErrors.highBeyond5 + fourErrors.highBeyond5 + twelveErrors.highBeyond5,
                           std::max({hourErrors.worstHigh, fourErrors.worstHigh, twelveErrors.worstHigh})));
  printConfidence();
  std::printf("\nTime: unrelated %.1f s, genuine %.1f s, long %.1f s\n", unrelatedSeconds, genuineSeconds, longSeconds);
  return 0;
}
