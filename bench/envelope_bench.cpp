// What a waveform's envelope costs the decoder: the envelope of an hour of
// the decoder's 8 kHz mix, handed over in the pieces the reader delivers,
// beside the decimation the same samples go through on their way to the
// analysis (by 8, as a day's shoot is read). Each piece is fresh from the
// decoder, so in the cache: one piece is handed over again and again.
// Prints the median of several runs of each and their ratio.
//
//   build/bench/envelope_bench [runs]
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <span>
#include <vector>

#include "audio/decimate.h"
#include "audio/envelope.h"
#include "bench_util.h"

using namespace corvane;

int main(int argc, char** argv) {
  const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 7;
  constexpr size_t kPiece = 32768;  // the reader's delivery
  constexpr size_t kHour = 3600 * 8000;
  std::vector<float> mix(kPiece);
  uint32_t seed = 1;
  for (size_t i = 0; i < mix.size(); ++i) {
    seed = seed * 1664525 + 1013904223;
    mix[i] = float(std::sin(double(i) * 0.001)) * 0.3f * (float(seed >> 8) / float(1 << 24) - 0.5f);
  }
  std::vector<double> enveloping, decimating;
  size_t bins = 0, kept = 0;
  for (int r = 0; r < runs; ++r) {
    enveloping.push_back(bench::seconds([&] {
      audio::EnvelopeMaker maker(8000);
      maker.reserve(kHour);
      for (size_t at = 0; at < kHour; at += kPiece) maker.add(std::span(mix).first(std::min(kPiece, kHour - at)));
      bins = maker.finish().size();
    }));
    decimating.push_back(bench::seconds([&] {
      audio::Decimator decimator(8, kHour);
      for (size_t at = 0; at < kHour; at += kPiece) decimator.add(std::span(mix).first(std::min(kPiece, kHour - at)));
      kept = decimator.finish().size();
    }));
  }
  const double e = bench::median(enveloping), d = bench::median(decimating);
  std::printf("an hour at 8 kHz, %d runs, medians:\n", runs);
  std::printf("  envelope    %7.1f ms  (%zu bins, %.2f ns a sample)\n", e * 1e3, bins, e * 1e9 / double(kHour));
  std::printf("  decimation  %7.1f ms  (%zu samples kept)\n", d * 1e3, kept);
  std::printf("  envelope / decimation: %.3f\n", e / d);
}
