// How far placements can be trusted, measured on generated shoots.
//
//   precision_bench [unrelated-pairs] [genuine-shoots] [long]
//   precision_bench 0 0 drift [long]
//   precision_bench 0 0 rooms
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
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

#include "bench_util.h"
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
};

void driftTable(double cameraSeconds, const std::vector<double>& ppms, bool recorderDrifts, DriftFigures& figures) {
  std::printf("\nDrift (%.0f-s camera, %.0f-s recorder, the %s's clock off)\n", cameraSeconds, cameraSeconds + 120,
              recorderDrifts ? "recorder" : "camera");
  std::printf("  %8s %10s %12s %14s %14s  %s\n", "true ppm", "measured", "start (ms)", "end kept (ms)",
              "end fixed (ms)", "placed by");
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
    std::printf("  %8.0f %10.1f %12.2f %14.2f %14.2f  %s%s\n", ppm, clip.clock.ppm(), start, (kept - trueEnd) * 1000,
                fixedEnd, m.driftSearched ? "drift search" : m.inParts ? "short parts" : "whole",
                clip.drift ? "" : " (drift not kept)");
  }
}

void printDrift(const DriftFigures& f) {
  std::printf("\nDrift in all: %d clips, %d unplaced; start beyond 5 ms %d (worst %.2f ms); end with the correction "
              "beyond 5 ms %d (worst %.2f ms); rate beyond 2 ppm (0.5 ms at the end of a clip under 10 minutes) %d (worst %.2f ppm)\n",
              f.count, f.unplaced, f.startBeyond5, f.worstStart, f.fixedBeyond5, f.worstFixed, f.rateBeyond2,
              f.worstRate);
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
  std::printf("  placed by %s: start %.2f ms, drift measured %.1f ppm\n",
              m.driftSearched ? "the drift search" : m.inParts ? "short parts" : "the whole", start, clip.clock.ppm());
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
}

// Echo rooms: a camera across a room whose early reflections reach 0.7 to
// 0.95 of its direct sound, three of them at once at growing distances,
// against a boom whose floor and ceiling send back up to a third of its own.
// A reflection is a later copy of the same moment, never another place: each
// camera must land within 5 ms of its direct sound.
void echoTable() {
  std::printf("\nEcho rooms (2-minute cameras, reflections of the camera's sound at 0.7 to 0.95 of its direct sound)\n");
  std::printf("  %-28s %12s %8s %8s  %s\n", "reflections (ms: share)", "start (ms)", "score", "ratio", "confidence");
  int beyond = 0, unplaced = 0, count = 0;
  double worst = 0;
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
      std::printf("  %-28s %12.2f %8.1f %8.2f  %s\n", label.c_str(), error, double(clip.score), double(clip.ratio),
                  confidenceWord(clip));
    }
  std::printf("  echo rooms: %d cameras, %d unplaced, beyond 5 ms %d, worst %.2f ms\n", count, unplaced, beyond, worst);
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
    return 0;
  }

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
  std::printf("\nTime: unrelated %.1f s, genuine %.1f s, long %.1f s\n", unrelatedSeconds, genuineSeconds, longSeconds);
  return 0;
}
