// Decoding speed: audio::decode on a whole file, decimated by 2,
// against the ffmpeg tool decoding the same file to 8000 Hz mono float into
// /dev/null, alternating in one run. Prints the median of each and their
// ratio (goal: at most 1.0). With `threads` above 1, the decode on that
// many threads too (a long PCM or FLAC file is read in pieces at once),
// its ratio to the decode on one, and whether the samples are the same.
//
// Usage: audio_decode_bench <media file> <seconds> [runs] [threads]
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
  const unsigned threads = argc > 4 ? unsigned(std::max(1, std::atoi(argv[4]))) : 1;
  const corvane::Url url = corvane::Url::fromPath(file);
  const std::string command =
      "ffmpeg -nostdin -v error -i '" + file.string() + "' -vn -ac 1 -ar 8000 -f f32le -y /dev/null";

  std::vector<double> ours, tool, spread;
  size_t count = 0;
  bool same = true;
  try {
    for (int r = 0; r < runs; ++r) {
      std::vector<float> one;
      ours.push_back(seconds([&] { one = corvane::audio::decode(url, 0, duration, 2); }));
      count = one.size();
      if (threads > 1) {
        std::vector<float> many;
        spread.push_back(seconds([&] { many = corvane::audio::decode(url, 0, duration, 2, nullptr, {}, threads); }));
        same = same && many == one;
        std::printf("run %d: decode on %u threads %.3f s\n", r + 1, threads, spread.back());
      }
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
  if (threads > 1)
    std::printf("median decode on %u threads %.3f s, %.3f of one thread's; samples %s\n", threads, median(spread),
                median(spread) / median(ours), same ? "the same" : "DIFFERENT");
  return 0;
}
