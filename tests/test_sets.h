// The two families a sync decision must tell apart, drawn from seeds: pairs
// of recordings that share no sound (and must never be placed), and shoots
// whose cameras heard the recorder's scene through rooms and devices (and
// must all be placed, on their direct sound).
#pragma once

#include <string>
#include <vector>

#include "test_shoot.h"

namespace corvane::test {

/// The kinds of unrelated pairs.
enum class Unrelated {
  sameVoice,      ///< one voice saying other words
  music,          ///< two pieces of music at one tempo
  speechMusic,    ///< speech against music
  humSpeech,      ///< room tone and mains hum against speech
  clicks,         ///< two click tracks at one tempo, other sounds
  disjointTakes,  ///< two stretches of one recording that share no moment
};
inline constexpr int kUnrelatedKinds = 6;

inline const char* unrelatedName(Unrelated u) {
  switch (u) {
    case Unrelated::sameVoice: return "same voice, other words";
    case Unrelated::music: return "two pieces of music";
    case Unrelated::speechMusic: return "speech against music";
    case Unrelated::humSpeech: return "hum and room tone against speech";
    case Unrelated::clicks: return "two click tracks";
    case Unrelated::disjointTakes: return "recorder takes sharing no audio";
  }
  return "?";
}

/// @brief Lays out in `shoot` a reference "Recorder" (lane -1) and a clip
/// "Other" (lane 1) that share no sound, of kind `kind`, drawn from `seed`:
/// a reference of 12 s to 3 min and a clip of 5 s to 90 s, or with `scale`
/// that many times longer.
inline void unrelatedPair(Shoot& shoot, Unrelated kind, uint32_t seed, double scale = 1) {
  Rng r(mix(seed, uint64_t(kind) + 100));
  const double refLength = std::round(scale * r.uniform(12, 180));
  const double clipLength = std::round(scale * r.uniform(5, std::min(refLength / scale, 90.0)));
  Scene a, b;
  a.seed = seed * 2 + 1;
  b.seed = seed * 2 + 2;
  a.voice = b.voice = seed % 7 + 1;
  a.tempo = b.tempo = r.uniform(80, 140);
  double bStart = r.uniform(0, refLength - clipLength);
  switch (kind) {
    case Unrelated::sameVoice: break;
    case Unrelated::music: a.sound = b.sound = Sound::music, b.voice = a.voice + 1; break;
    case Unrelated::speechMusic: b.sound = Sound::music; break;
    case Unrelated::humSpeech: a.sound = Sound::hum; break;
    case Unrelated::clicks: a.sound = b.sound = Sound::clicks; break;
    case Unrelated::disjointTakes:
      // The same scene, later: the clip starts after the reference ends.
      b = a;
      bStart = refLength + r.uniform(0.5, 60);
      break;
  }
  if (r.uniform() < 0.5) std::swap(a, b);
  const bool roomy = r.uniform() < 0.5;
  shoot.files["ref.wav"] = {a, closeMic(seed), 0, refLength + 1};
  shoot.files["other.mov"] = {b, roomy ? roomMic(seed) : closeMic(seed + 1), bStart, clipLength + 1};
  shoot.clips = {{"Recorder", -1, "ref.wav", 0, refLength, 0, false},
                 {"Other", 1, "other.mov", std::round(r.uniform(0, refLength - clipLength)), clipLength}};
}

/// Frame rates of the genuine set: 23.976 to 60 fps.
inline constexpr std::array<FrameRate, 7> kFrameRates = {
    {{1001, 24000}, {1, 24}, {1, 25}, {1001, 30000}, {1, 30}, {1, 50}, {1001, 60000}}};

/// @brief A shoot in `shoot`: a recorder "Recorder" of `recorderSeconds`
/// (lane -1, close to the voice, or on a boom for some seeds) and `cameras`
/// cameras "Cam 1"… across a room, each on its own lane, `cameraSeconds`
/// long (or drawn from 5 s to 10 min when 0), dropped up to 3 s from where
/// they belong. Every camera lies within the recording. The scene is a
/// voice, over music for some seeds.
inline void genuineShoot(Shoot& shoot, uint32_t seed, double recorderSeconds, int cameras, double cameraSeconds = 0) {
  Rng r(mix(seed, 555));
  Scene scene;
  scene.seed = seed * 3 + 7;
  scene.voice = seed % 9 + 1;
  if (r.uniform() < 0.25) scene.sound = Sound::music;
  const bool boom = Rng(mix(seed, 556)).uniform() < 0.4;
  shoot.files["rec.wav"] = {scene, boom ? boomMic(seed) : closeMic(seed), 0, recorderSeconds + 1};
  shoot.clips = {{"Recorder", -1, "rec.wav", 10, recorderSeconds, 0, false}};
  for (int k = 1; k <= cameras; ++k) {
    const double length =
        cameraSeconds > 0 ? cameraSeconds : std::round(std::exp(r.uniform(std::log(5.0), std::log(600.0))));
    const double at = r.uniform(0, recorderSeconds - length);
    const std::string file = "cam" + std::to_string(k) + ".mov";
    shoot.files[file] = {scene, roomMic(seed * 10 + uint32_t(k)), at, length + 1};
    shoot.clips.push_back({"Cam " + std::to_string(k), k, file, 10 + at + r.uniform(-3, 3), length});
  }
}

/// @brief Adds to `shoot` a camera `name` on `lane` that recorded another
/// scene (`sceneSeed`) through a room (`micSeed`): `seconds` long, lying at
/// `position`, where no audio can place it.
inline void shotElsewhere(Shoot& shoot, const std::string& name, int lane, double position, double seconds,
                          uint32_t sceneSeed, uint32_t micSeed) {
  Scene elsewhere;
  elsewhere.seed = sceneSeed;
  const std::string file = name + ".mov";
  shoot.files[file] = {elsewhere, roomMic(micSeed), 0, seconds + 1};
  shoot.clips.push_back({name, lane, file, position, seconds});
}

}  // namespace corvane::test
