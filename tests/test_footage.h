// Folders of footage as cards leave them, made by the ffmpeg tool from one
// recorded scene: each file a stretch of it, so that where each clip
// belongs is known.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "audio/probe.h"
#include "model/media_probe.h"
#include "test_media.h"

namespace corvane::test {

/// @brief The probe footage is read with: the media files' own.
inline const ProbeFunction& probe() {
  static const ProbeFunction probeFiles = [](const std::filesystem::path& path, const std::stop_token* stop) {
    return probeMedia(path, stop);
  };
  return probeFiles;
}

inline bool haveFfmpegTool() { return std::system("ffmpeg -version > /dev/null 2>&1") == 0; }

/// One file on a card: the scene from `sceneStart` for `length` seconds.
struct CardFile {
  std::string path;        ///< relative to the footage folder ("CAM_A/DCIM/A001.MP4")
  double sceneStart = 0;   ///< seconds into the scene
  double length = 10;      ///< seconds
  std::string fps;         ///< the picture's rate as ffmpeg takes it ("30000/1001"); "" for sound alone
  int channels = 2;        ///< 6 for 5.1, 0 for a picture without sound
  std::string created;     ///< "2024-05-01T10:00:00Z", or "" for none
  std::string size = "160x90";
  std::string timecode = "";  ///< the start timecode the file carries ("10:00:06:00"), or "" for none
  std::string timeReference = "";  ///< a WAV's broadcast start, samples since midnight, or "" for none
};

/// @brief A camera's file: picture at `fps`, sound on `channels`.
inline CardFile camera(std::string path, double sceneStart, double length, std::string fps, std::string created = "",
                       int channels = 2, std::string size = "160x90") {
  return {std::move(path), sceneStart, length, std::move(fps), channels, std::move(created), std::move(size)};
}

/// @brief A recorder's file: sound alone.
inline CardFile recorder(std::string path, double sceneStart, double length, int channels = 1) {
  return {std::move(path), sceneStart, length, "", channels, "", ""};
}

/// The scene every card recorded: a minute of room sound at 48 kHz (the
/// test noise repeats faintly after about 70 s, so no longer).
inline constexpr double kFootageSceneSeconds = 60;

/// @brief Writes `files` under `folder`, each cut from one scene with
/// ffmpeg's own encoders: video files as small grey pictures with AAC
/// sound, ".wav" as PCM, ".mp3" through LAME. False when ffmpeg failed.
inline bool makeFootage(const std::filesystem::path& folder, const std::vector<CardFile>& files, uint32_t seed = 7) {
  namespace fs = std::filesystem;
  fs::create_directories(folder);
  const fs::path scene = folder / ".scene.wav";
  writeWav(scene, roomNoise(size_t(kFootageSceneSeconds * 48000), seed));
  bool ok = true;
  for (const CardFile& f : files) {
    const fs::path out = folder / f.path;
    fs::create_directories(out.parent_path());
    char cut[96];
    std::snprintf(cut, sizeof cut, "-ss %.6f -t %.6f", f.sceneStart, f.length);
    const bool sound = f.channels > 0;
    std::string command = "ffmpeg -nostdin -v error -y ";
    if (!f.fps.empty()) command += "-f lavfi -i color=c=gray:s=" + f.size + ":r=" + f.fps + " ";
    if (sound) command += std::string(cut) + " -i '" + scene.string() + "' ";
    const std::string ext = out.extension().string();
    if (!f.fps.empty()) {
      char length[32];
      std::snprintf(length, sizeof length, "%.6f", f.length);
      command += "-map 0:v " + std::string(sound ? "-map 1:a " : "-an ") + "-t " + length + " -c:v mpeg4 -q:v 10 ";
    }
    if (sound) command += "-ac " + std::to_string(f.channels) + " -ar 48000 ";
    if (sound && !f.fps.empty()) command += "-c:a aac -b:a 192k ";
    if (ext == ".mp3") command += "-c:a libmp3lame -b:a 192k ";
    if (!f.created.empty()) command += "-metadata creation_time=" + f.created + " ";
    if (!f.timecode.empty()) command += "-timecode '" + f.timecode + "' ";
    if (!f.timeReference.empty()) command += "-write_bext 1 -metadata time_reference=" + f.timeReference + " ";
    command += "'" + out.string() + "'";
    ok = ok && std::system(command.c_str()) == 0;
  }
  fs::remove(scene);
  return ok;
}

/// @brief Makes the MP4 or MOV at `path` claim in its movie header ("mvhd")
/// to last `seconds`, as a damaged or hostile file does; its tracks keep
/// their own lengths. False when it has no such header.
inline bool claimInMovieHeader(const std::filesystem::path& path, uint32_t seconds) {
  std::fstream file(path, std::ios::in | std::ios::out | std::ios::binary);
  std::string bytes((std::istreambuf_iterator<char>(file)), {});
  const size_t at = bytes.find("mvhd");
  if (at == std::string::npos || bytes[at + 4] != 0) return false;  // version 0: 32-bit times
  auto u32 = [&](size_t i) {
    uint32_t v = 0;
    for (int k = 0; k < 4; ++k) v = (v << 8) | uint8_t(bytes[i + size_t(k)]);
    return v;
  };
  const uint64_t duration = uint64_t(u32(at + 16)) * seconds;  // in the header's timescale
  if (duration > 0xFFFFFFFFu) return false;
  for (int k = 0; k < 4; ++k) bytes[at + 20 + size_t(k)] = char(uint8_t(duration >> (24 - 8 * k)));
  file.seekp(0);
  file.write(bytes.data(), std::streamsize(bytes.size()));
  return bool(file);
}

/// @brief Rewrites the PCM WAV at `path` as an RF64 file whose ds64 chunk
/// claims `seconds` of sound, more than is there.
inline bool claimInRf64(const std::filesystem::path& path, uint64_t seconds) {
  std::string bytes;
  {
    std::ifstream in(path, std::ios::binary);
    bytes.assign((std::istreambuf_iterator<char>(in)), {});
  }
  const size_t fmt = bytes.find("fmt "), data = bytes.find("data");
  if (fmt == std::string::npos || data == std::string::npos) return false;
  const std::string format = bytes.substr(fmt, 24);  // "fmt ", its size (16) and the 16 bytes
  uint32_t byteRate = 0;
  for (int k = 3; k >= 0; --k) byteRate = (byteRate << 8) | uint8_t(format[16 + size_t(k)]);
  const uint32_t blockAlign = uint8_t(format[20]) | uint32_t(uint8_t(format[21])) << 8;
  const std::string samples = bytes.substr(data + 8);
  const uint64_t claimed = seconds * byteRate;
  if (blockAlign == 0) return false;
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  auto u32 = [&](uint32_t v) { out.write(reinterpret_cast<const char*>(&v), 4); };
  auto u64 = [&](uint64_t v) { out.write(reinterpret_cast<const char*>(&v), 8); };
  out.write("RF64", 4), u32(0xFFFFFFFF), out.write("WAVE", 4);
  out.write("ds64", 4), u32(28), u64(claimed + 72), u64(claimed), u64(claimed / blockAlign), u32(0);
  out << format;
  out.write("data", 4), u32(0xFFFFFFFF);
  out << samples;
  return bool(out);
}

}  // namespace corvane::test
