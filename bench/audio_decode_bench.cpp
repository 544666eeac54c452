// Decoding speed: audio::decode on a whole file, decimated by 2,
// against the ffmpeg tool decoding the same file to 8000 Hz mono float into
// /dev/null, alternating in one run. Prints the median of each and their
// ratio (goal: at most 1.0).
//
// Usage: audio_decode_bench <media file> <seconds> [runs]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "audio/audio_decoder.h"
#include "base/sync_error.h"

#include "bench_util.h"

namespace {

using corvane::bench::median;
using corvane::bench::seconds;

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: %s <media file> <seconds> [runs]\n", argv[0]);
    return 2;
  }
  const std::filesystem::path file = std::filesystem::absolute(argv[1]);
  const double duration = std::atof(argv[2]);
  const int runs = argc > 3 ? std::atoi(argv[3]) : 5;
  const corvane::Url url = corvane::Url::fromPath(file);
  const std::string command =
      "ffmpeg -nostdin -v error -i '" + file.string() + "' -vn -ac 1 -ar 8000 -f f32le -y /dev/null";

  std::vector<double> ours, tool;
  size_t count = 0;
  try {
    for (int r = 0; r < runs; ++r) {
      ours.push_back(seconds([&] { count = corvane::audio::decode(url, 0, duration, 2).size(); }));
      tool.push_back(seconds([&] {
        if (std::system(command.c_str()) != 0) std::fprintf(stderr, "ffmpeg failed\n");
      }));
      std::printf("run %d: decode %.3f s, ffmpeg %.3f s\n", r + 1, ours.back(), tool.back());
    }
  } catch (const corvane::SyncError& e) {
    std::fprintf(stderr, "decode failed: %s\n", e.what());
    return 1;
  }
  std::printf("decode: %zu samples at 4000 Hz from %s\n", count, file.filename().c_str());
  std::printf("median decode %.3f s, median ffmpeg %.3f s, ratio %.3f (goal <= 1.0)\n", median(ours), median(tool),
              median(ours) / median(tool));
  return 0;
}
