// Sound the tests make for themselves: noise that correlates like a recorded
// scene, and PCM WAV files written by hand.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <vector>

namespace corvane::test {

/// @brief White noise in [-level, level), the same for the same seed. Two
/// seeds give unrelated sound; a stretch of one is found again in the whole.
inline std::vector<float> noise(size_t count, uint32_t seed, float level = 1.0f) {
  std::vector<float> out(count);
  uint32_t state = seed;
  for (float& v : out) {
    state = state * 1664525u + 1013904223u;
    v = level * float(int32_t(state >> 8) - (1 << 23)) / float(1 << 23);
  }
  return out;
}

/// @brief Noise with some colour, like a room: more energy low than high.
inline std::vector<float> roomNoise(size_t count, uint32_t seed) {
  std::vector<float> out = noise(count, seed);
  float low = 0;
  for (float& v : out) {
    low = 0.7f * low + 0.3f * v;
    v = 0.3f * (v + low);
  }
  return out;
}

/// @brief `seconds` of `signal` (at `rate`) from `from`, as a clock `ppm`
/// fast hears it (ClockDrift's sense): it takes 1 + ppm of its samples for
/// each of the signal's, interpolated.
inline std::vector<float> drifting(const std::vector<float>& signal, double rate, double from, double seconds,
                                   double ppm) {
  std::vector<float> out(size_t(seconds * rate));
  for (size_t j = 0; j < out.size(); ++j) {
    const double at = from * rate + double(j) / (1 + ppm * 1e-6);
    const size_t i = size_t(at);
    const double f = at - double(i);
    out[j] = float((1 - f) * signal[i] + f * signal[i + 1]);
  }
  return out;
}

struct WavFormat {
  int rate = 48000;
  int channels = 1;
  int bits = 16;       // 16 or 24
  int formatTag = 1;   // 1 is PCM; anything else names a codec
};

/// @brief Writes `mono` as a WAV file; every channel carries the same samples.
inline void writeWav(const std::filesystem::path& path, const std::vector<float>& mono, const WavFormat& w = {}) {
  const int bytes = w.bits / 8;
  const int64_t dataSize = int64_t(mono.size()) * w.channels * bytes;
  std::ofstream out(path, std::ios::binary);
  auto u32 = [&](uint32_t v) { out.write(reinterpret_cast<const char*>(&v), 4); };
  auto u16 = [&](uint16_t v) { out.write(reinterpret_cast<const char*>(&v), 2); };
  out.write("RIFF", 4);
  u32(uint32_t(36 + dataSize));
  out.write("WAVEfmt ", 8);
  u32(16);
  u16(uint16_t(w.formatTag));
  u16(uint16_t(w.channels));
  u32(uint32_t(w.rate));
  u32(uint32_t(w.rate * w.channels * bytes));
  u16(uint16_t(w.channels * bytes));
  u16(uint16_t(w.bits));
  out.write("data", 4);
  u32(uint32_t(dataSize));
  for (float s : mono) {
    const int32_t v = int32_t(std::lround(double(std::clamp(s, -1.0f, 1.0f)) * ((1 << (w.bits - 1)) - 1)));
    for (int c = 0; c < w.channels; ++c) out.write(reinterpret_cast<const char*>(&v), bytes);
  }
}

}  // namespace corvane::test
