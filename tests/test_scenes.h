// Scenes the tests and benchmarks make for themselves: sound that behaves
// like a shoot's, heard through rooms and devices, at any length.
//
// A scene is what happens in front of the microphones: a voice speaking
// (syllables from one source-filter model, so the same voice saying other
// words sounds alike), music, a click track, mains hum over room tone. A
// Mic is how one device hears it: the direct sound, early reflections that
// may outweigh it, a reverberant tail, band limits, noise, automatic gain,
// clipping, coarse quantisation, and a clock that may run fast or slow.
//
// Everything is computed from seeds and times, never from earlier output, so
// any stretch of a 12-hour recording can be made on its own in the time it
// takes to make that stretch: a recording is seekable, like a file.
#pragma once

#include <fftw3.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <complex>
#include <cstdint>
#include <numbers>
#include <stdexcept>
#include <utility>
#include <vector>

#include "audio/fft_ptr.h"

namespace corvane::test {

/// The rate scenes are made at: the decoder's own rate.
inline constexpr double kSceneRate = 8000.0;

/// @brief A well-mixed 64-bit hash of two values.
inline uint64_t mix(uint64_t a, uint64_t b) {
  uint64_t z = a * 0x9E3779B97F4A7C15ull + b + 0x632BE59BD9B4E019ull;
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
  return z ^ (z >> 31);
}

/// A small deterministic generator.
struct Rng {
  uint64_t state;
  explicit Rng(uint64_t seed) : state(mix(seed, 0x5EED)) {}
  uint64_t next() { return state = mix(state, 1); }
  /// @brief Uniform in [0, 1).
  double uniform() { return double(next() >> 11) * (1.0 / 9007199254740992.0); }
  double uniform(double lo, double hi) { return lo + (hi - lo) * uniform(); }
  /// @brief Standard normal (Box-Muller).
  double normal() {
    const double u = std::max(1e-300, uniform()), v = uniform();
    return std::sqrt(-2 * std::log(u)) * std::cos(2 * std::numbers::pi * v);
  }
};

/// @brief White noise value of sample `i` of stream `seed`, in [-1, 1): the
/// same for the same pair whatever else was made.
inline float hashNoise(uint64_t seed, int64_t i) {
  return float(double(mix(seed, uint64_t(i)) >> 11) * (2.0 / 9007199254740992.0) - 1.0);
}

/// A second-order filter (RBJ cookbook), run sample by sample.
struct Biquad {
  double b0 = 1, b1 = 0, b2 = 0, a1 = 0, a2 = 0, x1 = 0, x2 = 0, y1 = 0, y2 = 0;
  static Biquad make(int kind, double f, double q, double rate = kSceneRate) {
    // kind 0: low-pass, 1: high-pass, 2: band-pass (peak gain 1)
    const double w = 2 * std::numbers::pi * std::min(f, 0.49 * rate) / rate;
    const double alpha = std::sin(w) / (2 * q), c = std::cos(w), a0 = 1 + alpha;
    Biquad b;
    if (kind == 0) b.b0 = b.b2 = (1 - c) / 2 / a0, b.b1 = (1 - c) / a0;
    if (kind == 1) b.b0 = b.b2 = (1 + c) / 2 / a0, b.b1 = -(1 + c) / a0;
    if (kind == 2) b.b0 = alpha / a0, b.b1 = 0, b.b2 = -alpha / a0;
    b.a1 = -2 * c / a0;
    b.a2 = (1 - alpha) / a0;
    return b;
  }
  float operator()(float x) {
    const double y = b0 * x + b1 * x1 + b2 * x2 - a1 * y1 - a2 * y2;
    x2 = x1, x1 = x, y2 = y1, y1 = y;
    return float(y);
  }
};

/// What a scene is made of.
enum class Sound {
  speech,  ///< one voice saying syllables, with pauses
  music,   ///< notes of one instrument on a beat, with a drum
  clicks,  ///< a click track: one short sound on every beat
  hum,     ///< mains hum (50 Hz and its harmonics) over room tone
};

/// What happens in front of the microphones.
struct Scene {
  Sound sound = Sound::speech;
  uint32_t seed = 1;   ///< what is said or played: another seed is other words, another piece
  uint32_t voice = 1;  ///< who says it or what instrument plays it: pitch, formants, timbre
  double tempo = 120;  ///< beats per minute of music and clicks
  double level = 0.3;  ///< loudness of the events
};

namespace detail {

// One sound event: it starts at scene time `start` and is made whole by
// render(); it lasts at most kLongestEvent seconds.
constexpr double kLongestEvent = 0.6;

struct VoiceModel {
  double f0;
  std::array<std::array<double, 3>, 6> vowels;  // formant frequencies
  double breath;
};

inline VoiceModel voiceModel(uint32_t voice) {
  Rng r(mix(voice, 77));
  VoiceModel v;
  v.f0 = r.uniform(95, 230);
  const double scale = r.uniform(0.85, 1.2);
  const std::array<std::array<double, 3>, 6> base = {
      {{730, 1090, 2440}, {530, 1840, 2480}, {270, 2290, 3010}, {570, 840, 2410}, {300, 870, 2240}, {660, 1720, 2410}}};
  for (size_t i = 0; i < base.size(); ++i)
    for (size_t k = 0; k < 3; ++k) v.vowels[i][k] = base[i][k] * scale * r.uniform(0.93, 1.07);
  v.breath = r.uniform(0.02, 0.1);
  return v;
}

// A syllable: an optional consonant burst, then a voiced vowel gliding in
// pitch, shaped by an envelope.
inline std::vector<float> syllable(const VoiceModel& v, Rng& r, double level) {
  const double dur = r.uniform(0.09, 0.32);
  const size_t n = size_t(dur * kSceneRate);
  std::vector<float> out(n, 0.0f);
  size_t voicedFrom = 0;
  if (r.uniform() < 0.65) {
    const size_t burst = size_t(r.uniform(0.015, 0.07) * kSceneRate);
    Biquad shape = Biquad::make(2, r.uniform(1800, 3700), 2.0);
    const uint64_t seed = r.next();
    for (size_t i = 0; i < std::min(burst, n); ++i) {
      const double env = std::sin(std::numbers::pi * double(i) / double(burst));
      out[i] = float(0.8 * level * env) * shape(hashNoise(seed, int64_t(i)));
    }
    voicedFrom = burst / 2;
  }
  const auto& vowel = v.vowels[size_t(r.next() % v.vowels.size())];
  std::array<Biquad, 3> formants;
  for (size_t k = 0; k < 3; ++k) formants[k] = Biquad::make(2, vowel[k] * r.uniform(0.95, 1.05), 6.0 + 3.0 * k);
  const double f0a = v.f0 * r.uniform(0.85, 1.2), f0b = f0a * r.uniform(0.85, 1.15);
  const uint64_t seed = r.next();
  double phase = 0;
  const size_t voiced = n - voicedFrom;
  for (size_t i = 0; i < voiced; ++i) {
    const double u = double(i) / double(voiced);
    const double f0 = f0a + (f0b - f0a) * u;
    phase += f0 / kSceneRate;
    float excitation = 0;
    if (phase >= 1) {
      phase -= 1;
      excitation = 1.0f;
    }
    excitation += float(v.breath) * hashNoise(seed, int64_t(i));
    const double env = std::min(1.0, u * 12) * std::pow(1 - u, 0.6);
    const float y = formants[0](excitation) + 0.6f * formants[1](excitation) + 0.3f * formants[2](excitation);
    out[voicedFrom + i] += float(level * 3.0 * env) * y;
  }
  return out;
}

// A note: a few harmonics of the instrument's timbre under a plucked envelope.
inline std::vector<float> note(uint32_t voice, Rng& r, double level, double beat) {
  Rng timbre(mix(voice, 99));
  std::array<double, 8> harmonics;
  for (double& h : harmonics) h = timbre.uniform(0.05, 1.0);
  static constexpr std::array<int, 7> scale = {0, 2, 4, 5, 7, 9, 11};
  const int semitone = scale[size_t(r.next() % 7)] + 12 * int(r.next() % 2);
  const double f = 196.0 * std::pow(2.0, semitone / 12.0);
  const double dur = std::min(kLongestEvent, beat * r.uniform(0.5, 1.0));
  const size_t n = size_t(dur * kSceneRate);
  const double decay = r.uniform(3, 9);
  std::vector<float> out(n);
  for (size_t i = 0; i < n; ++i) {
    const double t = double(i) / kSceneRate;
    double s = 0;
    for (size_t h = 0; h < harmonics.size() && f * double(h + 1) < 3800; ++h)
      s += harmonics[h] * std::sin(2 * std::numbers::pi * f * double(h + 1) * t);
    out[i] = float(level * 0.4 * s * std::min(1.0, t * 200) * std::exp(-decay * t));
  }
  return out;
}

inline std::vector<float> drumOrClick(uint64_t seed, double freq, double decay, double noisy, double level) {
  const size_t n = size_t(std::min(kLongestEvent, 6.0 / decay) * kSceneRate);
  std::vector<float> out(n);
  for (size_t i = 0; i < n; ++i) {
    const double t = double(i) / kSceneRate;
    const double tone = std::sin(2 * std::numbers::pi * freq * t);
    out[i] = float(level * std::exp(-decay * t) * ((1 - noisy) * tone + noisy * hashNoise(seed, int64_t(i))));
  }
  return out;
}

struct Event {
  double start;
  std::vector<float> samples;
};

// The events that start in scene second `block`.
inline std::vector<Event> eventsOf(const Scene& scene, int64_t block) {
  std::vector<Event> events;
  Rng r(mix(mix(scene.seed, uint64_t(block)), uint64_t(scene.sound)));
  const double beat = 60.0 / scene.tempo;
  switch (scene.sound) {
    case Sound::speech: {
      const VoiceModel v = voiceModel(scene.voice);
      // Phrases of a few seconds with pauses between them: whether a second
      // is a pause depends on the seed, so other words pause elsewhere.
      if (r.uniform() < 0.18) break;
      double t = double(block) + r.uniform(0, 0.15);
      while (t < double(block + 1)) {
        events.push_back({t, syllable(v, r, scene.level * r.uniform(0.5, 1.2))});
        t += r.uniform(0.12, 0.32);
      }
      break;
    }
    case Sound::music:
    case Sound::clicks: {
      // Beats are counted from scene time 0, so two pieces at one tempo share
      // their beat grid, as two songs of one tempo would.
      Rng click(mix(scene.seed, 5));
      const double clickFreq = click.uniform(700, 3000), clickDecay = click.uniform(150, 600);
      const double clickNoise = click.uniform(0, 0.8);
      for (int64_t k = int64_t(std::ceil(double(block) / beat)); double(k) * beat < double(block + 1); ++k) {
        Rng br(mix(mix(scene.seed, uint64_t(k)), 11));
        if (scene.sound == Sound::clicks) {
          events.push_back({double(k) * beat, drumOrClick(scene.seed, clickFreq, clickDecay, clickNoise, scene.level)});
          continue;
        }
        events.push_back({double(k) * beat, note(scene.voice, br, scene.level, beat)});
        if (br.uniform() < 0.5)
          events.push_back({double(k) * beat + beat / 2, note(scene.voice, br, scene.level * 0.7, beat / 2)});
        if (k % 2 == 0) events.push_back({double(k) * beat, drumOrClick(br.next(), 90, 30, 0.7, scene.level)});
      }
      break;
    }
    case Sound::hum:
      break;
  }
  return events;
}

}  // namespace detail

/// @brief `n` samples of the scene's dry sound. Sample j stands for scene
/// time t0 + j / clockRate: a clock faster than kSceneRate makes more samples
/// for the same scene time, as a fast device does.
inline std::vector<float> dry(const Scene& scene, double t0, size_t n, double clockRate = kSceneRate) {
  std::vector<float> out(n, 0.0f);
  const double t1 = t0 + double(n) / clockRate;
  if (scene.sound == Sound::hum) {
    Rng r(mix(scene.seed, 3));
    std::array<double, 8> amp, phase;
    for (size_t k = 0; k < amp.size(); ++k) amp[k] = r.uniform(0.1, 1.0) / double(k + 1), phase[k] = r.uniform(0, 6.3);
    const double mains = r.uniform() < 0.5 ? 50.0 : 60.0;
    float low = 0;
    for (size_t j = 0; j < n; ++j) {
      const double t = t0 + double(j) / clockRate;
      double s = 0;
      for (size_t k = 0; k < amp.size(); ++k) s += amp[k] * std::sin(2 * std::numbers::pi * mains * double(k + 1) * t + phase[k]);
      // Room tone: noise of the scene's own, tied to scene time.
      const float w = hashNoise(scene.seed, int64_t(std::floor(t * kSceneRate)));
      low = 0.9f * low + 0.1f * w;
      out[j] = float(scene.level * (0.6 * s)) + float(scene.level) * (0.3f * w + 1.5f * low);
    }
    return out;
  }
  for (int64_t block = int64_t(std::floor(t0 - detail::kLongestEvent)) - 1; double(block) < t1; ++block)
    for (const detail::Event& e : detail::eventsOf(scene, block)) {
      const double at = (e.start - t0) * clockRate;
      const int64_t first = int64_t(std::floor(at));
      if (first >= int64_t(n) || first + int64_t(e.samples.size()) < 0) continue;
      for (size_t i = 0; i < e.samples.size(); ++i) {
        const int64_t j = first + int64_t(i);
        if (j >= 0 && j < int64_t(n)) out[size_t(j)] += e.samples[i];
      }
    }
  return out;
}

/// How one device hears a scene.
struct Mic {
  double direct = 1;                                 ///< gain of the direct sound
  std::vector<std::pair<double, double>> reflections;  ///< (delay after the direct sound in seconds, gain)
  double reverb = 0;    ///< level of the reverberant tail (four combs: a few strong echoes, then a tail)
  double rt60 = 0.5;    ///< its decay time, seconds, and the diffuse tail's
  /// Energy of a diffuse tail over the direct sound's (0: none): a room's
  /// reverberation as it builds up, the reflections sparse at first and
  /// ever denser, none of them strong on its own, dying away in rt60.
  double diffuse = 0;
  /// The room's volume in cubic metres: how soon its echoes grow thick
  /// (the larger, the later), one in every sample after
  /// sqrt(kSceneRate × volume / (4π × 343³)) seconds, 70 ms at 300.
  double roomVolume = 300;
  double lowCut = 0;    ///< high-pass corner, Hz (0: none)
  double highCut = 0;   ///< low-pass corner, Hz (0: none)
  double noise = 0.002; ///< level of the device's own noise
  uint32_t noiseSeed = 1;
  double hum = 0;       ///< mains hum picked up by the device
  bool agc = false;     ///< automatic gain control
  double gain = 1;      ///< gain before clipping
  double clip = 0;      ///< clips at ±clip (0: never)
  int bits = 0;         ///< quantises to this many bits (0: not at all)
  double driftPpm = 0;  ///< the device's clock: positive runs long (more samples per real second)
  int codecKbps = 0;    ///< AAC at this bit rate at kSceneRate (0: none); applied where files are played
};

namespace detail {

// The diffuse tail of `mic` at `clock` samples a second, as a room's
// reverberation builds up: one reflection at most in each sample from 3 ms
// on, each there with a chance that grows as the square of its time (as a
// room's echo density does, 4π c³ t² / V a second) until every sample holds
// one, of either sign, decaying by 60 dB in rt60, cut off
// 40 dB down; scaled so that their energy is `diffuse` times the direct
// sound's. The energy each millisecond brings stays even while the echoes
// thicken, but no single echo comes above kLoudestEcho of the direct sound
// (the first few are sparse, not loud), and none stands out later.
inline std::vector<float> diffuseTail(const Mic& mic, double clock) {
  constexpr double kLoudestEcho = 0.5, kSound = 343;
  const double fullAt = std::sqrt(kSceneRate * mic.roomVolume / (4 * std::numbers::pi * kSound * kSound * kSound));
  const size_t first = size_t(0.003 * clock), last = size_t(mic.rt60 * 40 / 60 * clock);
  std::vector<float> h(last, 0.0f);
  Rng r(mix(mic.noiseSeed, 0xD1FF));
  double energy = 0;
  for (size_t k = first; k < last; ++k) {
    const double t = double(k) / clock, chance = std::min(1.0, (t / fullAt) * (t / fullAt));
    const double u = r.uniform(), sign = r.uniform() < 0.5 ? -1 : 1;
    if (u >= chance) continue;
    h[k] = float(std::pow(10.0, -3 * t / mic.rt60) / std::sqrt(chance) * sign);
    energy += double(h[k]) * h[k];
  }
  // Scaled to the energy asked, the loudest held down, and the others
  // raised for what those lost, until the energy is made up.
  const double target = mic.diffuse * mic.direct * mic.direct, loudest = kLoudestEcho * mic.direct;
  double scale = energy > 0 ? std::sqrt(target / energy) : 0;
  for (float& g : h) g = float(g * scale);
  for (int round = 0; round < 6; ++round) {
    double held = 0, free = 0;
    for (float& g : h) {
      g = std::clamp(g, -float(loudest), float(loudest));
      (std::fabs(g) >= float(loudest) ? held : free) += double(g) * g;
    }
    scale = free > 0 ? std::sqrt(std::max(0.0, target - held) / free) : 1;
    for (float& g : h)
      if (std::fabs(g) < float(loudest)) g = float(g * scale);
  }
  for (float& g : h) g = std::clamp(g, -float(loudest), float(loudest));
  return h;
}

// `x` convolved with `h`, added into `y` (as long as `x`), by overlap-add
// through FFTW: a tail of thousands of echoes over hours of sound.
inline void addConvolved(const std::vector<float>& x, const std::vector<float>& h, std::vector<float>& y) {
  if (h.empty() || x.empty()) return;
  const size_t n = std::max<size_t>(8192, std::bit_ceil(2 * h.size())), block = n - h.size() + 1;
  audio::FftwBuffer hf = audio::allocFloats(n + 2), buf = audio::allocFloats(n + 2);
  if (!hf || !buf) throw std::bad_alloc();
  const audio::PlanPtr forward = audio::planForward(int(n), buf.get()), inverse = audio::planInverse(int(n), buf.get());
  if (!forward || !inverse) throw std::runtime_error("FFTW cannot plan the tail's convolution");
  std::fill(hf.get(), hf.get() + n + 2, 0.0f);
  std::copy(h.begin(), h.end(), hf.get());
  fftwf_execute_dft_r2c(forward.get(), hf.get(), reinterpret_cast<fftwf_complex*>(hf.get()));
  auto* H = reinterpret_cast<std::complex<float>*>(hf.get());
  auto* X = reinterpret_cast<std::complex<float>*>(buf.get());
  for (size_t from = 0; from < x.size(); from += block) {
    const size_t count = std::min(block, x.size() - from);
    std::fill(buf.get(), buf.get() + n + 2, 0.0f);
    std::copy(x.begin() + int64_t(from), x.begin() + int64_t(from + count), buf.get());
    fftwf_execute_dft_r2c(forward.get(), buf.get(), reinterpret_cast<fftwf_complex*>(buf.get()));
    for (size_t k = 0; k <= n / 2; ++k) X[k] *= H[k] / float(n);
    fftwf_execute_dft_c2r(inverse.get(), reinterpret_cast<fftwf_complex*>(buf.get()), buf.get());
    for (size_t j = 0; j < n && from + j < y.size(); ++j) y[from + j] += buf[j];
  }
}

}  // namespace detail

/// @brief `n` samples of `scene` as `mic` records it, the first at scene
/// time t0 (the direct sound's arrival), at kSceneRate on the device's clock.
/// Any stretch comes out the same, to far below the noise, as if cut from
/// one long recording: filters and the tail start 2 s early.
inline std::vector<float> record(const Scene& scene, const Mic& mic, double t0, size_t n) {
  const double clock = kSceneRate * (1 + mic.driftPpm * 1e-6);
  double longest = 0;
  for (auto [d, g] : mic.reflections) longest = std::max(longest, d);
  if (mic.diffuse > 0) longest = std::max(longest, mic.rt60);
  const bool stateful = mic.reverb > 0 || mic.lowCut > 0 || mic.highCut > 0 || mic.agc;
  const size_t warm = size_t(std::ceil((stateful ? 2.0 : 0.0) * clock + longest * clock)) + 1;
  const std::vector<float> x = dry(scene, t0 - double(warm) / clock, n + warm, clock);
  std::vector<float> y(x.size());
  for (size_t j = 0; j < x.size(); ++j) y[j] = float(mic.direct) * x[j];
  for (auto [d, g] : mic.reflections) {
    const size_t k = size_t(std::lround(d * clock));
    for (size_t j = k; j < x.size(); ++j) y[j] += float(g) * x[j - k];
  }
  if (mic.diffuse > 0) detail::addConvolved(x, detail::diffuseTail(mic, clock), y);
  if (mic.reverb > 0) {
    // Schroeder: four combs in parallel, two all-passes in series.
    const std::array<double, 4> combs = {0.0297, 0.0371, 0.0411, 0.0437};
    std::vector<float> tail(x.size(), 0.0f);
    for (double c : combs) {
      const size_t d = size_t(c * clock);
      const float g = float(std::pow(10.0, -3.0 * c / mic.rt60));
      std::vector<float> buf(x.size(), 0.0f);
      for (size_t j = d; j < x.size(); ++j) buf[j] = x[j - d] + g * buf[j - d];
      for (size_t j = 0; j < x.size(); ++j) tail[j] += buf[j];
    }
    for (double a : {0.005, 0.0017}) {
      const size_t d = size_t(a * clock);
      std::vector<float> in = tail;
      for (size_t j = 0; j < x.size(); ++j)
        tail[j] = -0.7f * in[j] + (j >= d ? in[j - d] + 0.7f * tail[j - d] : 0.0f);
    }
    for (size_t j = 0; j < x.size(); ++j) y[j] += float(mic.reverb * 0.25) * tail[j];
  }
  if (mic.lowCut > 0) {
    Biquad a = Biquad::make(1, mic.lowCut, 0.707), b = Biquad::make(1, mic.lowCut, 0.707);
    for (float& v : y) v = b(a(v));
  }
  if (mic.highCut > 0) {
    Biquad a = Biquad::make(0, mic.highCut, 0.707), b = Biquad::make(0, mic.highCut, 0.707);
    for (float& v : y) v = b(a(v));
  }
  // The device's own noise and hum follow its own clock.
  const int64_t origin = int64_t(std::floor(t0 * clock)) - int64_t(warm);
  float low = 0;
  for (size_t j = 0; j < y.size(); ++j) {
    const int64_t i = origin + int64_t(j);
    const float w = hashNoise(mic.noiseSeed, i);
    low = 0.8f * low + 0.2f * w;
    y[j] += float(mic.noise) * (w + 2.0f * low);
    if (mic.hum > 0) y[j] += float(mic.hum * std::sin(2 * std::numbers::pi * 50.0 * double(i) / clock));
  }
  if (mic.agc) {
    double env = 0.05;
    for (float& v : y) {
      const double a = std::fabs(v);
      env += (a > env ? 0.01 : 0.00025) * (a - env);
      v = float(v * std::clamp(0.15 / std::max(env, 1e-4), 0.25, 8.0));
    }
  }
  for (float& v : y) {
    v = float(v * mic.gain);
    if (mic.clip > 0) v = std::clamp(v, -float(mic.clip), float(mic.clip));
    if (mic.bits > 0) {
      const float q = float(1 << (mic.bits - 1));
      v = std::round(v * q) / q;
    }
  }
  return {y.begin() + int64_t(warm), y.end()};
}

}  // namespace corvane::test
