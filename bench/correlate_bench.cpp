// Correlation speed: one Correlator::match at a transform length of 2^k
// against one FFTW forward plus one inverse transform of that length, in the
// same run (goal: at most 1.5), and the peak memory of the correlator.
//
// Usage: correlate_bench [log2 of the length, default 25] [runs, default 3]
#include <fftw3.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "audio/correlator.h"

#include "bench_util.h"

namespace {

using corvane::bench::median;
using corvane::bench::seconds;

// A field of /proc/self/status in kB ("VmRSS:", "VmHWM:").
long statusKb(const char* key) {
  std::ifstream status("/proc/self/status");
  std::string word;
  while (status >> word)
    if (word == key) {
      long kb = 0;
      status >> kb;
      return kb;
    }
  return -1;
}

// Makes VmHWM start again from the current resident size.
void resetPeak() { std::ofstream("/proc/self/clear_refs") << "5"; }

}  // namespace

int main(int argc, char** argv) {
  const int log2n = argc > 1 ? std::atoi(argv[1]) : 25;
  const int runs = argc > 2 ? std::atoi(argv[2]) : 3;
  const size_t n = size_t(1) << log2n;
  const double rate = 4000;

  std::mt19937 random(1);
  std::normal_distribution<float> normal;
  std::vector<float> reference(n / 2), clip(n / 2);
  for (float& s : reference) s = normal(random);
  for (size_t i = 0; i < clip.size(); ++i) clip[i] = i < clip.size() / 2 ? reference[i + n / 4] : normal(random);

  // The correlator, with its peak memory over construction and one match.
  const long rssBefore = statusKb("VmRSS:");
  resetPeak();
  std::vector<double> matches;
  double build = 0;
  {
    std::optional<corvane::audio::Correlator> correlator;
    build = seconds([&] { correlator.emplace(reference, clip.size(), rate); });
    if (correlator->transformLength() != n) std::printf("unexpected length %zu\n", correlator->transformLength());
    for (int r = 0; r < runs; ++r) {
      std::optional<corvane::audio::Match> match;
      matches.push_back(seconds([&] { match = correlator->match(clip); }));
      if (!match || match->lag != int64_t(n / 4)) std::printf("wrong match\n");
    }
  }
  const long peak = statusKb("VmHWM:") - rssBefore;

  // The baseline: FFTW alone, one forward and one inverse in place.
  std::vector<double> transforms;
  {
    float* buffer = fftwf_alloc_real(n + 2);
    fftwf_plan forward = fftwf_plan_dft_r2c_1d(int(n), buffer, reinterpret_cast<fftwf_complex*>(buffer), FFTW_ESTIMATE);
    fftwf_plan inverse = fftwf_plan_dft_c2r_1d(int(n), reinterpret_cast<fftwf_complex*>(buffer), buffer, FFTW_ESTIMATE);
    for (int r = 0; r < runs; ++r) {
      std::copy(clip.begin(), clip.end(), buffer);
      std::fill(buffer + clip.size(), buffer + n + 2, 0.0f);
      transforms.push_back(seconds([&] {
        fftwf_execute(forward);
        fftwf_execute(inverse);
      }));
    }
    fftwf_destroy_plan(forward);
    fftwf_destroy_plan(inverse);
    fftwf_free(buffer);
  }

  std::printf("n = 2^%d: build %.3f s, match %.3f s, forward+inverse %.3f s, ratio %.2f (goal <= 1.5)\n", log2n, build,
              median(matches), median(transforms), median(matches) / median(transforms));
  std::printf("correlator peak memory: %.1f MB (two buffers of n + 2 floats: %.1f MB)\n", double(peak) / 1024,
              2.0 * double(n + 2) * 4 / 1048576);
  return 0;
}
