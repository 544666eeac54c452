// Bytes read: how much of a camera file the decoder reads to get its whole
// audio, as a share of the file's size (goal: under 10 % for a file whose
// video carries 20 Mbit/s or more). Counted twice: by FFmpeg's reader, and
// by the kernel's count of bytes this process read (/proc/self/io).
//
// Usage: audio_read_bench <media file>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "audio/decoding_steps.h"
#include "audio/media_reader.h"

namespace {

// Bytes this process has read through read() and its kin so far.
long long bytesReadByProcess() {
  std::ifstream io("/proc/self/io");
  std::string key;
  long long value = -1;
  while (io >> key >> value)
    if (key == "rchar:") return value;
  return -1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s <media file>\n", argv[0]);
    return 2;
  }
  const std::filesystem::path file = std::filesystem::absolute(argv[1]);
  std::vector<float> mix;
  corvane::audio::ReadStats stats;
  const long long before = bytesReadByProcess();
  const corvane::audio::AudioStatus status =
      corvane::audio::readMixedAudio(file, 0, corvane::audio::expectedCount(1e7), mix, &stats);
  const long long after = bytesReadByProcess();
  if (!status.ok()) {
    std::fprintf(stderr, "read failed: %s\n", status.message().c_str());
    return 1;
  }
  const double size = double(std::filesystem::file_size(file));
  std::printf("%s: %.1f MB, %.1f s of audio\n", file.filename().c_str(), size / 1e6, double(mix.size()) / 8000);
  std::printf("read by FFmpeg: %.2f MB = %.2f %% of the file (goal < 10 %%)\n", double(stats.bytesRead) / 1e6,
              100.0 * double(stats.bytesRead) / size);
  if (before >= 0 && after >= 0)
    std::printf("read by the process: %.2f MB = %.2f %% of the file\n", double(after - before) / 1e6,
                100.0 * double(after - before) / size);
  return 0;
}
