// A shoot made of test scenes: media "files" that are recordings of scenes
// by mics, clips of them laid out in an FCPXML project, and the pipeline's
// audio seam that plays them, so a run sees what it would see from real
// files without any being written.
#pragma once

#include <unistd.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <tuple>
#include <vector>

#include "audio/decimate.h"
#include "sync/sync_pipeline.h"
#include "test_codec.h"
#include "test_scenes.h"

namespace corvane::test {

/// One media file: `mic` recording `scene`, its first sample at scene time
/// `sceneStart`, `length` seconds long on the device's own clock.
struct MediaFile {
  Scene scene;
  Mic mic;
  double sceneStart = 0;
  double length = 60;
};

/// One clip of the project.
struct ShootClip {
  std::string name;
  int lane;
  std::string file;
  double position;   ///< rough position on the input timeline, seconds (rounded to frames)
  double duration;   ///< seconds (rounded to frames)
  double fileStart = 0;
  bool video = true;
};

/// A frame rate as FCPXML writes its frame duration.
struct FrameRate {
  int64_t num, den;  ///< one frame is num/den seconds
  double seconds() const { return double(num) / double(den); }
};

class Shoot {
 public:
  /// @brief A shoot whose placeholder files live in a fresh folder named after `tag`.
  explicit Shoot(const std::string& tag, FrameRate rate = {1, 25}) : rate_(rate) {
    folder_ = std::filesystem::temp_directory_path() / ("corvane-shoot-" + std::to_string(::getpid()) + "-" + tag);
    std::filesystem::create_directories(folder_);
  }
  ~Shoot() {
    std::error_code ec;
    std::filesystem::remove_all(folder_, ec);
  }
  Shoot(const Shoot&) = delete;
  Shoot& operator=(const Shoot&) = delete;

  std::map<std::string, MediaFile> files;
  std::vector<ShootClip> clips;

  /// @brief The folder the project's media names are relative to.
  const std::filesystem::path& folder() const { return folder_; }

  /// @brief Seconds rounded to whole frames, as the project stores them.
  double frames(double seconds) const { return double(std::llround(seconds / rate_.seconds())) * rate_.seconds(); }
  double frame() const { return rate_.seconds(); }

  /// @brief Where `clip` belongs on the timeline when `anchor` stays where
  /// it is: its direct sound at its first sample lined up with the anchor's.
  double truth(const std::string& clip, const std::string& anchor) const {
    auto at = [&](const std::string& name) {
      for (const ShootClip& c : clips)
        if (c.name == name) {
          const MediaFile& f = files.at(c.file);
          return std::tuple{frames(c.position), f.sceneStart + frames(c.fileStart) / (1 + f.mic.driftPpm * 1e-6),
                            1 + f.mic.driftPpm * 1e-6};
        }
      return std::tuple{0.0, 0.0, 1.0};
    };
    // The anchor's timeline runs on its own clock: a fast one counts more
    // of its seconds between two moments of the scene.
    const auto [anchorPosition, anchorScene, anchorClock] = at(anchor);
    return anchorPosition + (std::get<1>(at(clip)) - anchorScene) * anchorClock;
  }

  std::string project() {
    auto t = [&](double s) {
      return std::to_string(std::llround(s / rate_.seconds()) * rate_.num) + "/" + std::to_string(rate_.den) + "s";
    };
    std::string resources = "<resources><format id=\"r1\" frameDuration=\"" + std::to_string(rate_.num) + "/" +
                            std::to_string(rate_.den) + "s\"/>";
    std::map<std::string, std::string> ids;
    for (const ShootClip& c : clips) {
      const std::string key = c.file + (c.video ? "v" : "a");
      if (ids.contains(key)) continue;
      const std::string id = "r" + std::to_string(ids.size() + 2);
      ids[key] = id;
      resources += "<asset id=\"" + id + "\" name=\"" + c.file + "\" start=\"0s\" hasAudio=\"1\"" +
                   (c.video ? " hasVideo=\"1\"" : "") + "><media-rep kind=\"original-media\" src=\"" + c.file +
                   "\"/></asset>";
      std::ofstream(folder_ / c.file) << "media";
    }
    resources += "</resources>";
    std::string spine = "<gap offset=\"0s\" duration=\"" + t(200000) + "\">";
    for (const ShootClip& c : clips)
      spine += "<asset-clip ref=\"" + ids[c.file + (c.video ? "v" : "a")] + "\" name=\"" + c.name + "\" lane=\"" +
               std::to_string(c.lane) + "\" offset=\"" + t(c.position) + "\" start=\"" + t(c.fileStart) +
               "\" duration=\"" + t(c.duration) + "\"/>";
    spine += "</gap>";
    return "<fcpxml version=\"1.11\">" + resources +
           "<library><event name=\"E\"><project name=\"Shoot\"><sequence format=\"r1\"><spine>" + spine +
           "</spine></sequence></project></event></library></fcpxml>";
  }

  /// @brief The audio seam: the file's recording from file time `start`,
  /// decoded at kSceneRate and decimated as the decoder does, made in
  /// stretches so that hours of sound never sit whole at the scene rate.
  std::vector<float> audio(const Url& url, double start, double duration, int decim) const {
    const MediaFile& f = files.at(url.lastPathComponent());
    const double clock = kSceneRate * (1 + f.mic.driftPpm * 1e-6);
    start = std::max(0.0, start);
    const size_t total = size_t(std::llround(std::min(duration, f.length - start) * kSceneRate));
    auto stretch = [&](size_t from, size_t count) {
      // File sample i lies at scene time sceneStart + i / clock.
      const double first = start * kSceneRate + double(from);
      if (f.mic.codecKbps == 0) return record(f.scene, f.mic, f.sceneStart + first / clock, count);
      // Through the codec from two frames before, in step with the file's
      // own frames, so that every read of a sample gives it alike.
      const size_t lead = std::min(size_t(first), size_t(first) % kAacFrame + 2 * kAacFrame);
      std::vector<float> coded = aacRoundTrip(
          record(f.scene, f.mic, f.sceneStart + (first - double(lead)) / clock, lead + count), int(kSceneRate),
          f.mic.codecKbps * 1000);
      coded.erase(coded.begin(), coded.begin() + int64_t(lead));
      return coded;
    };
    if (decim < 2) return stretch(0, total);
    const size_t d = size_t(decim), taps = 16 * d + 1;
    if (total <= taps) return {};
    const size_t outputs = (total - taps) / d + 1;
    std::vector<float> out;
    out.reserve(outputs);
    const size_t chunk = 1 << 16;
    for (size_t k0 = 0; k0 < outputs; k0 += chunk) {
      const size_t k = std::min(chunk, outputs - k0);
      const std::vector<float> part = audio::decimate(stretch(k0 * d, (k - 1) * d + taps), int(d));
      out.insert(out.end(), part.begin(), part.end());
    }
    return out;
  }

  SyncPipeline::Options options(SyncPipeline::Options o = {}) const {
    o.audio = [this](const Url& u, double s, double d, int decim) { return audio(u, s, d, decim); };
    return o;
  }

  /// @brief Runs the pipeline over the shoot.
  SyncResult run(SyncObserver* observer = nullptr, SyncPipeline::Options o = {}) {
    return SyncPipeline(options(std::move(o)), observer).run(project(), Url::fromPath(folder_, true));
  }

  static const TimelineClip& clip(const SyncResult& r, const std::string& name) {
    for (const auto& a : r.project->angles)
      for (const auto& c : a->clips)
        if (c->name == name) return *c;
    throw std::runtime_error("no clip " + name);
  }

 private:
  FrameRate rate_;
  std::filesystem::path folder_;
};

/// A close microphone: the direct sound and a little noise.
inline Mic closeMic(uint32_t seed) {
  Mic m;
  m.noise = 0.003;
  m.noiseSeed = seed;
  return m;
}

/// @brief A recorder's boom over the speaker, drawn from `seed`: the direct
/// sound well above the floor's and the ceiling's reflections (3–25 ms
/// later, a fifth of it at most). Against a camera, a recorder's reflection
/// lines up past the camera's direct sound, on the side where the
/// refinement looks for it.
inline Mic boomMic(uint32_t seed) {
  Rng r(mix(seed, 4343));
  Mic m = closeMic(seed);
  const int reflections = 1 + int(r.next() % 3);
  for (int i = 0; i < reflections; ++i)
    m.reflections.push_back({r.uniform(0.003, 0.025), r.uniform(0.05, 0.2) * (r.uniform() < 0.5 ? -1 : 1)});
  m.reverb = r.uniform(0, 0.15);
  m.rt60 = r.uniform(0.3, 0.8);
  return m;
}

/// @brief A camera across a room, drawn from `seed`: its first early
/// reflection often outweighs the direct sound in the analysis band, with a long tail,
/// band limits, noise, and sometimes automatic gain, clipping, coarse
/// quantisation and an AAC codec at a camera's bit rates.
inline Mic roomMic(uint32_t seed) {
  Rng r(mix(seed, 4242));
  Mic m;
  m.noiseSeed = seed * 7 + 3;
  m.direct = r.uniform(0.4, 0.9);
  const int reflections = 2 + int(r.next() % 5);
  for (int i = 0; i < reflections; ++i) {
    // The strongest comes 8–22 ms after the direct sound and, for about half
    // the cameras, outweighs it (up to 1.8 times).
    const double delay = i == 0 ? r.uniform(0.008, 0.022) : r.uniform(0.002, 0.06);
    const double gain = i == 0 ? m.direct * r.uniform(0.5, 1.8) : r.uniform(0.1, 0.5) * (r.uniform() < 0.5 ? -1 : 1);
    m.reflections.push_back({delay, gain});
  }
  m.reverb = r.uniform(0.1, 0.7);
  m.rt60 = r.uniform(0.3, 1.5);
  m.lowCut = r.uniform() < 0.6 ? r.uniform(80, 300) : 0;
  m.highCut = r.uniform() < 0.6 ? r.uniform(2500, 3800) : 0;
  m.noise = r.uniform(0.003, 0.04);
  m.hum = r.uniform() < 0.2 ? r.uniform(0.002, 0.02) : 0;
  m.agc = r.uniform() < 0.4;
  m.gain = r.uniform(0.7, 2.5);
  m.clip = r.uniform() < 0.3 ? r.uniform(0.2, 0.5) : 0;
  m.bits = r.uniform() < 0.3 ? 8 : 0;
  m.codecKbps = r.uniform() < 0.5 ? int(r.uniform(16, 33)) : 0;
  return m;
}

}  // namespace corvane::test
