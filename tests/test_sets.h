// The two families a sync decision must tell apart, drawn from seeds: pairs
// of recordings that share no sound (and must never be placed), and shoots
// whose cameras heard the recorder's scene through rooms and devices (and
// must all be placed, on their direct sound).
#pragma once

#include <cmath>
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
/// that many times longer; with `clipSeconds`, a clip that long (a camera
/// started late for a reaction, a phone's few seconds).
inline void unrelatedPair(Shoot& shoot, Unrelated kind, uint32_t seed, double scale = 1, double clipSeconds = 0) {
  Rng r(mix(seed, uint64_t(kind) + 100));
  const double refLength = std::round(scale * r.uniform(12, 180));
  double clipLength = std::round(scale * r.uniform(5, std::min(refLength / scale, 90.0)));
  if (clipSeconds > 0) clipLength = clipSeconds;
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

/// @brief A lavalier clipped to the speaker's chest, drawn from `seed`: the
/// direct sound alone, dry (no room reaches it above the voice), low notes
/// rolled off as a lavalier's capsule does.
inline Mic lavalierMic(uint32_t seed) {
  Rng r(mix(seed, 4444));
  Mic m = closeMic(seed);
  m.noise = r.uniform(0.001, 0.004);
  m.lowCut = r.uniform(60, 140);
  return m;
}

/// @brief A handheld recorder lying on the table in front of the speaker,
/// drawn from `seed`: the direct sound, the table's reflection right behind
/// it (under 2 ms, most of its height) and a little of the room.
inline Mic tableRecorderMic(uint32_t seed) {
  Rng r(mix(seed, 4545));
  Mic m = closeMic(seed);
  m.reflections = {{r.uniform(0.0003, 0.002), r.uniform(0.5, 0.9)}, {r.uniform(0.004, 0.012), r.uniform(0.05, 0.2)}};
  m.reverb = r.uniform(0.05, 0.2);
  m.rt60 = r.uniform(0.3, 0.7);
  m.noise = r.uniform(0.003, 0.008);
  return m;
}

/// @brief A recorder on a stand a few metres from the speaker, drawn from
/// `seed`: it hears the room, the floor's reflection 2–6 ms after the
/// direct sound at half to most of its height, the walls' 6–25 ms after at
/// a fifth to a half, and a tail about as loud as the direct sound.
inline Mic distantRecorderMic(uint32_t seed) {
  Rng r(mix(seed, 4646));
  Mic m = closeMic(seed);
  m.direct = r.uniform(0.5, 0.9);
  m.reflections.push_back({r.uniform(0.002, 0.006), m.direct * r.uniform(0.45, 0.8)});
  const int walls = 1 + int(r.next() % 3);
  for (int i = 0; i < walls; ++i)
    m.reflections.push_back({r.uniform(0.006, 0.025), m.direct * r.uniform(0.2, 0.5) * (r.uniform() < 0.5 ? -1 : 1)});
  m.reverb = r.uniform(0.15, 0.45);
  m.rt60 = r.uniform(0.35, 0.8);
  m.noise = r.uniform(0.003, 0.01);
  m.lowCut = r.uniform() < 0.5 ? r.uniform(60, 120) : 0;
  return m;
}

/// @brief A camera `metres` from the speaker in a room whose sound dies away
/// in `rt60` seconds, drawn from `seed`. Past the room's critical distance
/// (a little under a metre in a room of a few hundred cubic metres at one
/// second) its reverberant sound outweighs the direct sound as the square
/// of the distance: at 5 m some twenty times, in a diffuse tail (no single
/// echo of it near the direct sound's height). In a `hall` of thousands of
/// cubic metres, the camera at the back with the audience between it and
/// the speaker, the direct sound comes 6 to 10 dB weaker still and the
/// echoes stay sparse for longer. Its early reflections are laid out as a
/// room's: the floor's a few milliseconds behind the direct sound, the
/// walls' 5 to 40 ms behind, each as strong as its longer path and the
/// surface leave it. With a camera's band limits, noise and sometimes its
/// AAC.
inline Mic reverberantCameraMic(uint32_t seed, double rt60, double metres, bool hall = false) {
  Rng r(mix(seed, 4747));
  Mic m;
  m.noiseSeed = seed * 7 + 5;
  m.direct = 0.35;
  const double volume = r.uniform(150, 600);  // cubic metres: the room's, or what sets the hall's reverberant share
  const double critical = 0.057 * std::sqrt(volume / rt60);
  m.diffuse = (metres / critical) * (metres / critical);  // its energy over the direct sound's
  m.rt60 = rt60;
  m.roomVolume = volume;
  if (hall) {
    m.roomVolume = r.uniform(3000, 10000);
    m.diffuse *= std::pow(10.0, r.uniform(0.6, 1.0));
  }
  constexpr double kSound = 343;  // metres a second
  // A path `extra` metres longer than the direct one, off a surface that
  // keeps `kept` of the sound.
  auto reflection = [&](double extra, double kept) {
    m.reflections.push_back({extra / kSound, m.direct * kept * metres / (metres + extra)});
  };
  const double source = r.uniform(1.2, 1.7), camera = r.uniform(1.2, 1.8);  // heights above the floor
  reflection(std::hypot(metres, source + camera) - std::hypot(metres, source - camera), r.uniform(0.6, 0.9));
  const int walls = 2 + int(r.next() % 4);
  for (int i = 0; i < walls; ++i) reflection(kSound * r.uniform(0.005, 0.04), r.uniform(0.5, 0.9));
  m.lowCut = r.uniform() < 0.6 ? r.uniform(80, 200) : 0;
  m.highCut = r.uniform() < 0.6 ? r.uniform(2800, 3800) : 0;
  m.noise = r.uniform(0.003, 0.02);
  m.agc = r.uniform() < 0.4;
  m.codecKbps = r.uniform() < 0.5 ? int(r.uniform(16, 33)) : 0;
  return m;
}

/// How a recorder's takes are laid out on two lanes.
enum class SplitTakes {
  apart,   ///< stopped and started again: a few seconds to half a minute between them
  joined,  ///< one recording in two files, the second starting where the first ends
};

/// @brief A reverberant room in `shoot`, drawn from `seed`: a recorder on a
/// boom whose takes are split on two lanes, "Take 1" (lane -1, 100 to 160 s)
/// and "Take 2" (lane -2, 60 to 140 s) laid out as `split` says, and a camera
/// "Cam" (lane 1) of one to two minutes `metres` away in a room (or a `hall`)
/// whose sound dies away in `rt60` seconds, holding the end of the first
/// take and (`acrossSplit`) the start of the second, or lying within the
/// first. Each clip is dropped up to 2 s from where it belongs.
inline void reverberantShoot(Shoot& shoot, uint32_t seed, double rt60, double metres, SplitTakes split,
                             bool acrossSplit, bool hall = false) {
  Rng r(mix(seed, 99));
  Scene scene;
  scene.seed = seed * 3 + 1;
  scene.voice = seed % 9 + 1;
  const double a = std::round(r.uniform(100, 160)), b = std::round(r.uniform(60, 140));
  const double gap = split == SplitTakes::joined ? 0 : std::round(r.uniform(3, 30));
  shoot.files["take1.wav"] = {scene, boomMic(seed), 0, a + 1};
  shoot.files["take2.wav"] = {scene, boomMic(seed), a + gap, b + 1};
  const double camera = std::round(r.uniform(60, std::min(120.0, a - 10)));
  const double at = acrossSplit ? a - r.uniform(0.3, 0.7) * camera : r.uniform(5, a - camera - 5);
  shoot.files["cam.mov"] = {scene, reverberantCameraMic(seed, rt60, metres, hall), at, camera + 1};
  shoot.clips = {{"Take 1", -1, "take1.wav", 10, a, 0, false},
                 {"Take 2", -2, "take2.wav", 10 + a + gap + r.uniform(-2, 2), b, 0, false},
                 {"Cam", 1, "cam.mov", 10 + at + r.uniform(-2, 2), camera}};
}

/// The close microphones of an interview.
enum class CloseMic {
  lavalier,       ///< clipped to the speaker: dry
  tableRecorder,  ///< a handheld recorder on the table: dry but for the table
};

inline const char* closeMicName(CloseMic c) { return c == CloseMic::lavalier ? "lavalier" : "table recorder"; }

/// @brief An interview in `shoot`, drawn from `seed`: a recorder "Recorder"
/// on a stand a few metres away (lane -1, the reference; it hears the room)
/// of 2 to 4 minutes, a backup recorder "Backup" elsewhere in the room (lane
/// -2, shorter), a close microphone "Close" (lane -3) of `closeSeconds`
/// whose clock is `closePpm` off, and two cameras "Cam 1" and "Cam 2"
/// across the room (lanes 1 and 2) of one to two minutes, one of them over
/// the close microphone. Every clip is dropped up to 3 s from where it
/// belongs and lies within the recording.
inline void interviewShoot(Shoot& shoot, uint32_t seed, double closeSeconds, CloseMic kind, double closePpm = 0) {
  Rng r(mix(seed, 888));
  Scene scene;
  scene.seed = seed * 5 + 3;
  scene.voice = seed % 9 + 1;
  const double recorder = std::round(r.uniform(120, 240));
  shoot.files["rec.wav"] = {scene, distantRecorderMic(seed), 0, recorder + 1};
  const double backupFrom = std::round(r.uniform(1, 8)), backup = recorder - backupFrom - std::round(r.uniform(1, 8));
  shoot.files["backup.mp3"] = {scene, distantRecorderMic(seed + 1000), backupFrom, backup + 1};
  const double closeAt = r.uniform(5, recorder - closeSeconds - 5);
  Mic close = kind == CloseMic::lavalier ? lavalierMic(seed) : tableRecorderMic(seed);
  close.driftPpm = closePpm;
  shoot.files["close.flac"] = {scene, close, closeAt, closeSeconds + 1};
  shoot.clips = {{"Recorder", -1, "rec.wav", 10, recorder, 0, false},
                 {"Backup", -2, "backup.mp3", 10 + backupFrom + r.uniform(-3, 3), backup, 0, false},
                 {"Close", -3, "close.flac", 10 + closeAt + r.uniform(-3, 3), closeSeconds, 0, false}};
  for (int k = 1; k <= 2; ++k) {
    const double length = std::round(r.uniform(60, std::min(120.0, recorder - 10)));
    // The first camera holds the close microphone's stretch.
    const double at = k == 1 ? std::clamp(closeAt - r.uniform(0, length - closeSeconds), 1.0, recorder - length - 1)
                             : r.uniform(1, recorder - length - 1);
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

/// @brief Two microphones of one recording, the second cut into clips, in
/// `shoot`, drawn from `seed`: a recorder "Recorder" (lane -1, close to the
/// voice or on a boom, 3 minutes) and `count` clips "Clip 1"… of `seconds`
/// each (lane 1) from a camera across the room or a lavalier, spread along
/// the recording, each dropped up to 2 s from where it belongs.
inline void shortClipsShoot(Shoot& shoot, uint32_t seed, double seconds, int count) {
  Rng r(mix(seed, 1234));
  Scene scene;
  scene.seed = seed * 7 + 2;
  scene.voice = seed % 9 + 1;
  if (r.uniform() < 0.2) scene.sound = Sound::music;
  const double recorder = 180;
  shoot.files["rec.wav"] = {scene, r.uniform() < 0.5 ? boomMic(seed) : closeMic(seed), 0, recorder + 1};
  shoot.files["mic2.mov"] = {scene, r.uniform() < 0.6 ? roomMic(seed + 70) : lavalierMic(seed), 0, recorder + 1};
  shoot.clips = {{"Recorder", -1, "rec.wav", 10, recorder, 0, false}};
  const double step = (recorder - 10) / count;
  for (int k = 0; k < count; ++k) {
    const double at = 5 + step * k + r.uniform(0, step - seconds - 5);
    shoot.clips.push_back({"Clip " + std::to_string(k + 1), 1, "mic2.mov", 10 + at + r.uniform(-2, 2), seconds, at});
  }
}

}  // namespace corvane::test
