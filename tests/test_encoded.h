// A shoot's files written as real media, so that a run reads them through
// the decoder as it reads a card: each device's recording is made at the
// scenes' rate, then encoded by the ffmpeg tool at the device's own rate and
// in its own format (a recorder's 96 kHz 24-bit WAV, a backup's 44.1 kHz
// MP3, a lavalier's 48 kHz FLAC, a camera's AAC beside its picture). What
// the audio seam cannot show then shows: the resampling from each rate, and
// each codec's delay and priming as its container states them.
#pragma once

#include <cstdio>
#include <filesystem>
#include <map>
#include <string>

#include "test_footage.h"
#include "test_media.h"
#include "test_shoot.h"

namespace corvane::test {

/// How one file of a shoot is written.
struct Encoding {
  std::string audio;   ///< ffmpeg's output arguments for the sound ("-ar 96000 -c:a pcm_s24le")
  bool video = false;  ///< a small grey picture beside it, as a camera's file has
};

inline const Encoding kWav96k24{"-ar 96000 -c:a pcm_s24le"};
inline const Encoding kWav48k{"-ar 48000 -c:a pcm_s16le"};
inline const Encoding kWav44k{"-ar 44100 -c:a pcm_s16le"};
inline const Encoding kMp3At44k{"-ar 44100 -c:a libmp3lame -b:a 128k"};
inline const Encoding kMp3At48k{"-ar 48000 -c:a libmp3lame -b:a 192k"};
inline const Encoding kAacAt44k{"-ar 44100 -c:a aac -b:a 128k"};
inline const Encoding kFlac48k{"-ar 48000 -c:a flac"};
inline const Encoding kCameraAac{"-ar 48000 -c:a aac -b:a 192k", true};

/// @brief Gives the file `from` of `shoot` the name `to` (another container:
/// "close.flac" to "close.wav"), in its files and its clips.
inline void renameMedia(Shoot& shoot, const std::string& from, const std::string& to) {
  auto node = shoot.files.extract(from);
  node.key() = to;
  shoot.files.insert(std::move(node));
  for (ShootClip& c : shoot.clips)
    if (c.file == from) c.file = to;
}

/// @brief Writes every file of `shoot` named in `encodings` into its folder
/// as real media, over the placeholder that Shoot::project() leaves there
/// (so call it after that). A file's recording is its MediaFile's, made
/// whole at kSceneRate on the device's clock; a camera's codec in the Mic
/// (codecKbps) is left to ffmpeg's encoder. False when ffmpeg failed.
inline bool encodeShoot(const Shoot& shoot, const std::map<std::string, Encoding>& encodings) {
  namespace fs = std::filesystem;
  bool ok = true;
  for (const auto& [name, encoding] : encodings) {
    const MediaFile& f = shoot.files.at(name);
    Mic mic = f.mic;
    mic.codecKbps = 0;
    const fs::path source = shoot.folder() / (".source-" + name + ".wav");
    writeWav(source, record(f.scene, mic, f.sceneStart, size_t(f.length * kSceneRate)),
             {.rate = int(kSceneRate), .bits = 24});
    char length[32];
    std::snprintf(length, sizeof length, "%.6f", f.length);
    std::string command = "ffmpeg -nostdin -v error -y ";
    if (encoding.video) command += "-f lavfi -i color=c=gray:s=64x36:r=25 ";
    command += "-i '" + source.string() + "' ";
    if (encoding.video) command += "-map 0:v -map 1:a -t " + std::string(length) + " -c:v mpeg4 -q:v 10 ";
    command += "-ac 1 " + encoding.audio + " '" + (shoot.folder() / name).string() + "'";
    ok = ok && std::system(command.c_str()) == 0;
    fs::remove(source);
  }
  return ok;
}

}  // namespace corvane::test
